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

// Whether an entry name stays inside the folder it is unpacked into, and names the
// same file on every system: no NUL, no colon (a drive or an NTFS stream), no UNC or
// device prefix, no root, never a ".." above the start, and no component that
// Windows would rewrite: one ending in a dot or a space, or a reserved device name
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9 and COM/LPT with a superscript 1-3, CONIN$,
// CONOUT$), whatever its extension, letter case or trailing spaces.
bool safe_relative_path(std::string_view name);
