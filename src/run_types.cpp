/*
 * Maps each enum to two sets of fixed strings, a lower-case key or command and a name for display;
 * all the views point at string literals, so they never dangle.
 */
#include "run_types.h"

std::string_view manifest_key(PluginTarget target) {
    switch (target) {
    case PluginTarget::AfterEffects: return "after-effects";
    case PluginTarget::Blender: return "blender";
    case PluginTarget::PremierePro: return "premiere-pro";
    }
    // Reached only by a value outside the enumerators, such as a cast from 3; the caller then gets
    // an empty view.
    return {};
}

std::string_view target_name(PluginTarget target) {
    switch (target) {
    case PluginTarget::AfterEffects: return "After Effects";
    case PluginTarget::Blender: return "Blender";
    case PluginTarget::PremierePro: return "Premiere Pro (preview)";
    }
    return {};
}

std::string_view command_name(AgentChoice agent) {
    switch (agent) {
    case AgentChoice::ClaudeCode: return "claude";
    case AgentChoice::Codex: return "codex";
    case AgentChoice::Cursor: return "cursor";
    }
    return {};
}

std::string_view agent_name(AgentChoice agent) {
    switch (agent) {
    case AgentChoice::ClaudeCode: return "Claude Code";
    case AgentChoice::Codex: return "Codex";
    case AgentChoice::Cursor: return "Cursor";
    }
    return {};
}
