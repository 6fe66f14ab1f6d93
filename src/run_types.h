#pragma once
// What the window hands to an install run, and what each phase hands back.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class PluginTarget : std::uint8_t { AfterEffects = 0, Blender = 1, PremierePro = 2 };
enum class AgentChoice : std::uint8_t { ClaudeCode = 0, Codex = 1, Cursor = 2 };

// "after-effects", "blender", "premiere-pro"
std::string_view manifest_key(PluginTarget target);
// "After Effects", "Blender", "Premiere Pro (preview)"
std::string_view target_name(PluginTarget target);
// "claude", "codex", "cursor"
std::string_view command_name(AgentChoice agent);
// "Claude Code", "Codex", "Cursor"
std::string_view agent_name(AgentChoice agent);

// Success with the manual steps the user still has to do, or failure with one
// message for the user. A phase never sends its own Fail line: the run does.
struct PhaseResult {
    bool succeeded = true;
    std::vector<std::string> manual_steps;
    std::string failure;

    static PhaseResult success(std::vector<std::string> steps = {}) { return {true, std::move(steps), {}}; }
    static PhaseResult failed(std::string message) { return {false, {}, std::move(message)}; }
};
