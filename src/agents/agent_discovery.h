#pragma once
// Where an agent's command-line tool is on this machine, if anywhere.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

// The tool's program for the lookup key "claude", "codex" or "cursor": the first
// line of the system's `where` for each of the tool's names in turn, if that path
// exists, else the first of the places the tool's own installer puts it that
// exists. Nothing for any other key, and nothing when every candidate fails; the
// search path is the one this program inherited. Runs no agent, remembers nothing,
// and may be called from several threads at once.
std::optional<std::string> find_agent(std::string_view key);

// The same with another `where` in place of the system's (tests script its answers).
using WhereCommand = std::function<platform::HiddenRun(const std::string& name)>;
std::optional<std::string> find_agent(std::string_view key, const WhereCommand& where);
