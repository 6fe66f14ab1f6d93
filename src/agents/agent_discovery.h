#pragma once
// Where an agent's command-line tool is on this machine, if anywhere.

#include <optional>
#include <string>
#include <string_view>

#include "agents/program_search.h"

// The tool's program for the lookup key "claude", "codex" or "cursor": the first
// of the tool's names in turn found on the search path this program inherited
// (find_on_search_path), else the first of the places the tool's own installer puts
// it that exists. Nothing for any other key, and nothing when every candidate fails.
// Starts no program, remembers nothing, and may be called from several threads at
// once.
std::optional<std::string> find_agent(std::string_view key);

// The same over other places than the inherited ones (tests make their own).
std::optional<std::string> find_agent(std::string_view key, const SearchPlaces& places);
