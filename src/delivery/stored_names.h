#pragma once
// The entry names of a zip archive exactly as its central directory stores them.
// The zip reader hands names over as C strings with every NUL turned into a
// space, so a name that holds one can only be seen here.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct StoredName {
    std::string_view bytes;  // the name field, NULs included
    bool has_nul = false;    // in the name field, or in an Info-ZIP Unicode Path field's name
    std::uint32_t crc = 0;   // the entry's CRC-32, to match the entry with the zip reader's
};

// The central directory, read entry by entry where it lies in the archive: a
// directory of thousands of names costs nothing beside the archive itself.
class StoredNames {
public:
    StoredNames(std::span<const std::uint8_t> archive, std::uint64_t offset, std::uint64_t size, std::uint64_t count)
        : archive_(archive), at_(offset), end_(offset + size), count_(count) {}

    std::uint64_t count() const { return count_; }
    // The next entry in directory order; nothing after the last.
    std::optional<StoredName> next();

private:
    std::span<const std::uint8_t> archive_;
    std::uint64_t at_;
    std::uint64_t end_;
    std::uint64_t count_;
};

// Nothing when the archive has no single end record whose comment reaches the
// end of the buffer, or when the directory it points to cannot be walked to its end.
std::optional<StoredNames> stored_names(std::span<const std::uint8_t> archive);
