#pragma once
// The entry names of a zip archive exactly as its central directory stores them.
// The zip reader hands names over as C strings with every NUL turned into a
// space, so a name that holds one can only be seen here.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct StoredName {
    std::string_view bytes;  // the name field, NULs included
    bool has_nul = false;    // in the name field, or in an Info-ZIP Unicode Path field's name
    std::uint32_t crc = 0;   // the entry's CRC-32, to match the entry with the zip reader's
};

// One per central-directory entry, in order. Nothing when the archive has no
// single end record whose comment reaches the end of the buffer, or when the
// directory it points to cannot be walked to its end.
std::optional<std::vector<StoredName>> stored_names(std::span<const std::uint8_t> archive);
