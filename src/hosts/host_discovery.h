#pragma once
// What of the host applications is on this machine: the Blender versions that have
// a configuration folder for this user, and whether After Effects is installed.
// Read-only look-ups that never fail loudly: what cannot be read is not there.

#include <string>
#include <string_view>
#include <vector>

// The full paths of the parent's subfolders whose names start with `prefix` (byte
// for byte, case-sensitive; empty keeps all), sorted by name in plain byte order
// (10.0 before 2.93, 4.10 before 4.2). Links and junctions to folders count as
// folders. The prefix is compared on the name as text (U+FFFD for what does not
// convert); the paths keep the names as listed.
std::vector<std::string> sorted_subfolders(std::string_view parent, std::string_view prefix);

// Each Blender version's configuration folder under the roaming application data.
std::vector<std::string> find_blender_versions();

// True when Program Files holds an Adobe After Effects folder.
bool find_after_effects();
