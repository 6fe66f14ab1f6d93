#pragma once
// Writes a zip archive held in memory into a folder, refusing any entry whose
// name could reach outside that folder.

#include <cstdint>
#include <span>
#include <string_view>

#include "outcome.h"

// The number of regular files written, or the text that stopped the unpacking.
// Entries before the one that failed stay on disk.
Outcome<std::uint64_t> unpack_zip(std::span<const std::uint8_t> archive, std::string_view destination);

// Whether an entry name stays inside the folder it is unpacked into: no NUL, no
// drive, UNC or device prefix, no root, and never a ".." above the start.
bool safe_relative_path(std::string_view name);
