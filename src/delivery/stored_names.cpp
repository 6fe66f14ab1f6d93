#include "delivery/stored_names.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t entry_signature = 0x02014b50;
constexpr std::uint16_t unicode_path_field = 0x7075;
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t entry_size = 46;

class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}

    bool has(std::uint64_t at, std::uint64_t length) const { return at <= data_.size() && length <= data_.size() - at; }
    std::uint64_t get(std::uint64_t at, int length) const {
        std::uint64_t value = 0;
        for (int i = length - 1; i >= 0; --i) value = (value << 8) | data_[at + static_cast<std::uint64_t>(i)];
        return value;
    }
    std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }
    std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
    std::uint64_t u64(std::uint64_t at) const { return get(at, 8); }
    std::string_view text(std::uint64_t at, std::uint64_t length) const {
        return {reinterpret_cast<const char*>(data_.data() + at), static_cast<std::size_t>(length)};
    }
    std::uint64_t size() const { return data_.size(); }

private:
    std::span<const std::uint8_t> data_;
};

bool holds_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

// Whether an Info-ZIP Unicode Path field (version, CRC-32, then the name) holds a
// NUL. The zip reader takes its name in place of the entry's when the CRC-32
// matches; a NUL in either is refused whichever is used.
bool unicode_path_holds_nul(const Bytes& bytes, std::uint64_t at, std::uint64_t end) {
    while (bytes.has(at, 4) && at + 4 <= end) {
        const std::uint16_t id = bytes.u16(at);
        const std::uint16_t length = bytes.u16(at + 2);
        at += 4;
        if (at + length > end) return false;  // the zip reader refuses a field that overruns
        if (id == unicode_path_field && length > 5 && holds_nul(bytes.text(at + 5, length - 5u))) return true;
        at += length;
    }
    return false;
}

// The entry at `at`, and where the one after it begins; nothing when the entry
// does not fit before `end`.
std::optional<std::pair<StoredName, std::uint64_t>> entry_at(const Bytes& bytes, std::uint64_t at, std::uint64_t end) {
    if (end - at < entry_size || bytes.u32(at) != entry_signature) return std::nullopt;
    const std::uint64_t name_length = bytes.u16(at + 28);
    const std::uint64_t extra_length = bytes.u16(at + 30);
    const std::uint64_t comment_length = bytes.u16(at + 32);
    const std::uint64_t next = at + entry_size + name_length + extra_length + comment_length;
    if (next > end) return std::nullopt;
    StoredName name;
    name.bytes = bytes.text(at + entry_size, name_length);
    name.crc = bytes.u32(at + 16);
    const std::uint64_t extra = at + entry_size + name_length;
    name.has_nul = holds_nul(name.bytes) || unicode_path_holds_nul(bytes, extra, extra + extra_length);
    return std::pair{name, next};
}

// How many entries the directory at [offset, offset + size) holds, walked to its end.
std::optional<std::uint64_t> count_entries(const Bytes& bytes, std::uint64_t offset, std::uint64_t size) {
    if (!bytes.has(offset, size)) return std::nullopt;
    std::uint64_t count = 0;
    for (std::uint64_t at = offset; at < offset + size; ++count) {
        const auto entry = entry_at(bytes, at, offset + size);
        if (!entry) return std::nullopt;
        at = entry->second;
    }
    return count;
}

// The directory an end record at `at` points to, read the way the zip reader
// reads it: through the Zip64 end record when a locator stands just before.
std::optional<StoredNames> directory_of(std::span<const std::uint8_t> archive, std::uint64_t at) {
    const Bytes bytes(archive);
    std::uint64_t offset = bytes.u32(at + 16);
    std::uint64_t size = bytes.u32(at + 12);
    if (at >= zip64_locator_size && bytes.u32(at - zip64_locator_size) == zip64_locator_signature) {
        const std::uint64_t zip64_end = bytes.u64(at - zip64_locator_size + 8);
        if (!bytes.has(zip64_end, zip64_end_size) || bytes.u32(zip64_end) != zip64_end_signature) return std::nullopt;
        size = bytes.u64(zip64_end + 40);
        offset = bytes.u64(zip64_end + 48);
    }
    if (offset > at || size > at - offset) return std::nullopt;  // the directory runs past its end record
    const std::optional<std::uint64_t> count = count_entries(bytes, offset, size);
    if (!count) return std::nullopt;
    return StoredNames(archive, offset, size, *count);
}

}  // namespace

std::optional<StoredName> StoredNames::next() {
    if (at_ >= end_) return std::nullopt;
    const auto entry = entry_at(Bytes(archive_), at_, end_);
    if (!entry) return std::nullopt;  // only a buffer changed since the count gets here
    at_ = entry->second;
    return entry->first;
}

std::optional<StoredNames> stored_names(std::span<const std::uint8_t> archive) {
    const Bytes bytes(archive);
    if (bytes.size() < end_size) return std::nullopt;
    // Every end record whose comment ends exactly at the end of the buffer, as a
    // consistency-checking reader demands; a directory only one of them leads to.
    std::optional<StoredNames> found;
    const std::uint64_t lowest = bytes.size() - std::min<std::uint64_t>(bytes.size(), end_size + 0xFFFF);
    for (std::uint64_t at = bytes.size() - end_size + 1; at-- > lowest;) {
        if (bytes.u32(at) != end_signature || bytes.u16(at + 20) != bytes.size() - at - end_size) continue;
        auto names = directory_of(archive, at);
        if (!names) continue;
        if (found) return std::nullopt;  // two readings of one archive
        found = names;
    }
    return found;
}
