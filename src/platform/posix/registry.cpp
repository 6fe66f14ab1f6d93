// The current user's registry, stood in for by one small file of keys and typed
// values under the roaming configuration folder. Every change rewrites the file
// through a temporary file and a rename, so a reader never sees half of it.
//
// The answers follow Windows: a missing key or value is ERROR_FILE_NOT_FOUND, a
// small buffer ERROR_MORE_DATA with the size needed, a malformed key path
// ERROR_BAD_PATHNAME and an unreadable store ERROR_BADDB. Failures of the store
// file itself are errno values, which error_description words as the system does.
// Key and value names compare without regard to ASCII case, as Windows compares them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_files.h"
#include "platform/unicode.h"

namespace platform {

namespace {

// Registry calls work on a fresh copy of the store: load parses the whole text file into a Store,
// the call searches or edits it in memory, and save writes the whole of it back if something
// changed. Keys form a flat list of full paths, so the tree exists only in the backslashes of
// those paths. An open handle carries just a path and no data, which is why reads and writes
// through it look the key up again and can find it gone.
constexpr std::string_view store_header = "quarn-setup registry 1";

struct StoredValue {
    std::string name;
    RegistryValue value;
};

struct StoredKey {
    std::string path;  // components joined by backslashes; "" is HKEY_CURRENT_USER itself
    std::vector<StoredValue> values;
};

struct Store {
    std::vector<StoredKey> keys;
};

// What a RegistryKey's handle points to in the stand-in.
struct OpenKey {
    // The key's path as the store spells it, without a trailing backslash.
    std::string path;
};

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> store_folder() {
    const auto roaming = known_folder(KnownFolder::RoamingAppData);
    if (!roaming) {
        return std::nullopt;
    }
    return join_path(*roaming, "quarn-setup-registry");
}

// ---- The file format: a header line, then "key <name>" lines each followed by
// its "value <name> <type> <hex bytes>" lines. Names are %-escaped.

std::string escape(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        // Unsigned first: a negative char would pass the control-character test below and index
        // hex out of range.
        const auto byte = static_cast<unsigned char>(c);
        // Spaces separate fields and line feeds end lines, so neither may appear raw in a name; "a
        // b" becomes "a%20b". Bytes from 0x80 up pass through unchanged, so UTF-8 names stay as
        // they are.
        if (byte <= 0x20 || byte == 0x7F || c == '%') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out.empty() ? "%" : out;  // a lone % stands for the empty name
}

// Takes lower case only, which is all that escape and serialise write; an upper-case digit makes
// the store count as corrupt.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescape(std::string_view text, std::string& out) {
    out.clear();
    // A name that really is one percent sign is written "%25", so a bare "%" can only mean the
    // empty name.
    if (text == "%") {
        return true;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" has size 3 and passes with i at 0, "%4" has
        // size 2 and is refused.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = hex_digit(text[i + 1]);
        const int low = hex_digit(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step skips the percent sign.
        i += 2;
    }
    return true;
}

// Empty text is valid and gives no bytes, which is how a value without data comes back. On failure
// out may hold the bytes decoded so far, so the caller must drop it.
bool unhex(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

// Values follow directly under their key because parse gives a value line to the last key it read.
// A value "a b" of type 3 with bytes 0A FF becomes "value a%20b 3 0aff".
std::string serialise(const Store& store) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(store_header);
    out += '\n';
    for (const StoredKey& key : store.keys) {
        out += "key " + escape(key.path) + '\n';
        for (const StoredValue& value : key.values) {
            // The space after the type is written even when there are no bytes; without it the
            // line would have three fields and parse would refuse it.
            out += "value " + escape(value.name) + ' ' + std::to_string(value.value.type) + ' ';
            for (std::uint8_t byte : value.value.bytes) {
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            }
            out += '\n';
        }
    }
    return out;
}

// Splits "a b c" into its three space-separated fields; the last may be empty.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(' ', start);
        // On the last field space is npos, and the oversized count is cut to the end of the line.
        // An empty line still gives one empty field, so parts[0] in parse exists for every line.
        out.push_back(line.substr(start, space - start));
        if (space == std::string_view::npos) {
            return out;
        }
        start = space + 1;
    }
}

// Strict: one line it does not recognise fails the whole text. The store may then hold the keys
// read up to that point, so a caller must not use or save it.
bool parse(std::string_view text, Store& store) {
    std::size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            return false;  // every line ends in a line feed
        }
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            if (line != store_header) {
                return false;
            }
            first = false;
            continue;
        }
        const auto parts = fields(line);
        if (parts[0] == "key" && parts.size() == 2) {
            StoredKey key;
            if (!unescape(parts[1], key.path)) {
                return false;
            }
            store.keys.push_back(std::move(key));
        } else if (parts[0] == "value" && parts.size() == 4 && !store.keys.empty()) {
            StoredValue value;
            if (!unescape(parts[1], value.name) || !unhex(parts[3], value.value.bytes)) {
                return false;
            }
            // Ten digits are enough for the largest 32-bit type, 4294967295. Checking length and
            // digits first keeps stoull from throwing.
            if (parts[2].empty() || parts[2].size() > 10 ||
                parts[2].find_first_not_of("0123456789") != std::string_view::npos) {
                return false;
            }
            value.value.type = static_cast<std::uint32_t>(std::stoull(std::string(parts[2])));
            store.keys.back().values.push_back(std::move(value));
        } else {
            return false;
        }
    }
    // An empty file has no header line and still counts as an empty store.
    return !first || text.empty();
}

// Reads the store; a store that does not exist yet is empty.
std::uint32_t load(Store& store) {
    store = Store{};
    const auto folder = store_folder();
    if (!folder) {
        return error_file_not_found;
    }
    const std::string file = join_path(*folder, "current-user");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No file, or no folder around it, is the normal state before the first save.
        return errno == ENOENT ? 0 : static_cast<std::uint32_t>(errno);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return static_cast<std::uint32_t>(error);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return parse(text, store) ? 0 : error_registry_corrupt;
}

// Replaces the store in a fixed order: write a temporary file, flush it, close it, rename it. The
// first error stops the later steps, apart from the close, and is the one returned; the old store
// then stays in place.
std::uint32_t save(const Store& store) {
    const auto folder = store_folder();
    if (!folder) {
        return error_file_not_found;
    }
    if (const int error = make_dirs(*folder)) {
        return static_cast<std::uint32_t>(error);
    }
    static std::atomic<unsigned> counter{0};
    const std::string file = join_path(*folder, "current-user");
    // The process id sets processes apart and the counter sets saves within one process apart, so
    // two writers do not share a temporary file. It sits in the store's own folder because rename
    // works only within one file system.
    const std::string temporary = file + ".tmp-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter.fetch_add(1));
    // O_EXCL refuses a name that already exists instead of writing over it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return static_cast<std::uint32_t>(errno);
    }
    const std::string text = serialise(store);
    int error = 0;
    // A write may take only part of the text, so done moves on by what was taken. An interrupted
    // write changes neither done nor error and is simply tried again.
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno != EINTR) {
            error = errno;
        } else if (put > 0) {
            done += static_cast<std::size_t>(put);
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the store's name on
    // an incomplete file.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
    }
    return static_cast<std::uint32_t>(error);
}

// The key path's components, or nothing when it is malformed (a leading or doubled
// backslash). One trailing backslash is tolerated, as Windows tolerates it.
std::optional<std::vector<std::string>> split_key_path(std::string_view path) {
    std::vector<std::string> parts;
    // The empty path names the root and has no components; it is not malformed.
    if (path.empty()) {
        return parts;
    }
    // "A\B\" gives A and B. A lone backslash becomes empty here and is refused below, as is a
    // second trailing one.
    if (path.back() == '\\') {
        path.remove_suffix(1);
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('\\', start);
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty()) {
            return std::nullopt;
        }
        parts.emplace_back(part);
        if (slash == std::string_view::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

// The pointer leads into store.keys, so adding or erasing keys afterwards makes it invalid.
StoredKey* find_key(Store& store, std::string_view path) {
    if (path.empty() && store.keys.empty()) {
        store.keys.push_back(StoredKey{});  // HKEY_CURRENT_USER always exists
    }
    for (StoredKey& key : store.keys) {
        if (same_name(key.path, path)) {
            return &key;
        }
    }
    return nullptr;
}

// Points into the key's own list, and is valid only until that list or the store's key list
// changes.
StoredValue* find_value(StoredKey& key, std::string_view name) {
    for (StoredValue& value : key.values) {
        if (same_name(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

// The result is null for a key that holds no handle; callers test for that before using the path.
const OpenKey* open_key(const RegistryKey& key) { return static_cast<const OpenKey*>(key.handle()); }

// Opens the key, creating it and every missing parent when `create` says so.
RegistryResult open_or_create(std::string_view path, bool create) {
    RegistryResult result;
    const auto parts = split_key_path(path);
    if (!parts) {
        result.error = error_bad_pathname;
        return result;
    }
    Store store;
    if (const std::uint32_t error = load(store)) {
        result.error = error;
        return result;
    }
    std::string level;
    std::string canonical;
    bool changed = false;
    for (const std::string& part : *parts) {
        // Grows by one component a round: for "A\B" it is "A", then "A\B", so parents are checked
        // and added before their children.
        level += (level.empty() ? "" : "\\") + part;
        if (const StoredKey* existing = find_key(store, level)) {
            // The handle takes the stored spelling: opening "software" where "Software" exists
            // gives "Software".
            canonical = existing->path;
            continue;
        }
        // Opening stops at the first missing level, before anything has been added to the store.
        if (!create) {
            result.error = error_file_not_found;
            return result;
        }
        canonical = level;
        store.keys.push_back(StoredKey{level, {}});
        changed = true;
    }
    // One save after the walk, so a new key and its missing parents reach the file together or not
    // at all. Opening, or creating a key that exists, writes nothing.
    if (changed) {
        if (const std::uint32_t error = save(store)) {
            result.error = error;
            return result;
        }
    }
    // The RegistryKey owns this OpenKey and deletes it.
    result.key = RegistryKey(new OpenKey{canonical});
    return result;
}

}  // namespace

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    // Without this test, assigning a key to itself would delete its OpenKey and leave the handle
    // null.
    if (this != &other) {
        delete static_cast<OpenKey*>(handle_);
        handle_ = other.handle_;
        // Leaves one owner, so the OpenKey is not deleted twice.
        other.handle_ = nullptr;
    }
    return *this;
}

// The cast gives delete the real type, so the path string is released too; a null handle does
// nothing.
RegistryKey::~RegistryKey() { delete static_cast<OpenKey*>(handle_); }

RegistryResult create_registry_key(std::string_view path) { return open_or_create(path, true); }

RegistryResult open_registry_key(std::string_view path) { return open_or_create(path, false); }

RegistryRead query_registry_value(const RegistryKey& key, std::string_view name, std::size_t buffer_size) {
    RegistryRead read;
    const OpenKey* open = open_key(key);
    if (open == nullptr) {
        read.error = EBADF;
        return read;
    }
    Store store;
    if (const std::uint32_t error = load(store)) {
        read.error = error;
        return read;
    }
    // The key may have been deleted since it was opened, which gives the same answer as a missing
    // value.
    StoredKey* stored = find_key(store, open->path);
    StoredValue* value = stored != nullptr ? find_value(*stored, name) : nullptr;
    if (value == nullptr) {
        read.error = error_file_not_found;
        return read;
    }
    read.value.type = value->value.type;
    // A value exactly as large as the buffer fits. Ten bytes asked for with a buffer of 4 give
    // error_more_data, the type and ten zero bytes, so the size of bytes tells the caller how much
    // to ask for next.
    if (value->value.bytes.size() > buffer_size) {
        read.error = error_more_data;
        read.value.bytes.assign(value->value.bytes.size(), 0);
        return read;
    }
    read.value.bytes = value->value.bytes;
    return read;
}

std::uint32_t set_registry_value(const RegistryKey& key, std::string_view name, const RegistryValue& value) {
    const OpenKey* open = open_key(key);
    if (open == nullptr) {
        return EBADF;
    }
    Store store;
    if (const std::uint32_t error = load(store)) {
        return error;
    }
    StoredKey* stored = find_key(store, open->path);
    // A key deleted after it was opened is not created again by a write.
    if (stored == nullptr) {
        return error_file_not_found;
    }
    // Type and bytes are both replaced, while the name keeps the spelling it was first stored
    // with.
    if (StoredValue* existing = find_value(*stored, name)) {
        existing->value = value;
    } else {
        stored->values.push_back(StoredValue{std::string(name), value});
    }
    return save(store);
}

std::uint32_t delete_registry_tree(std::string_view path) {
    const auto parts = split_key_path(path);
    // The empty path is refused, so the root with everything under it cannot be deleted through
    // this call.
    if (!parts || parts->empty()) {
        return error_bad_pathname;
    }
    Store store;
    if (const std::uint32_t error = load(store)) {
        return error;
    }
    // Joined again from its parts, which drops a trailing backslash that would spoil the
    // comparison below.
    std::string joined;
    for (const std::string& part : *parts) {
        joined += (joined.empty() ? "" : "\\") + part;
    }
    bool found = false;
    std::erase_if(store.keys, [&](const StoredKey& key) {
        // The backslash test keeps siblings that merely share a prefix: deleting "Soft" removes
        // "Soft" and "Soft\X", but "Software" has a "w" at index 4 and stays.
        const bool below = same_name(key.path, joined) ||
                           (key.path.size() > joined.size() && key.path[joined.size()] == '\\' &&
                            same_name(std::string_view(key.path).substr(0, joined.size()), joined));
        found = found || below;
        return below;
    });
    // With no match the file is left as it was, without a save.
    if (!found) {
        return error_file_not_found;
    }
    return save(store);
}

}  // namespace platform
