/*
 * Supplies the delivery tests with server access, host file reading, a clean proxy environment,
 * scratch folders and hand-built zip archives. servers() loads a key=value file once, and the URL,
 * log and fetcher helpers then work from that loaded state. The zip writer appends little-endian
 * fields to byte buffers, which lets a test choose names, flags, checksums and extra fields
 * freely.
 */
#include "delivery_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace delivery_test {

bool under_windows() { return platform::path_separator() == '\\'; }

bool under_wine() {
#ifdef _WIN32
    // Wine's ntdll exports this function and the one in Windows does not. GetModuleHandleW adds no
    // reference, so there is nothing to release.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Expects an absolute path: under Windows "/tmp/a" becomes "Z:\tmp\a", elsewhere it comes back
// unchanged.
std::string host_path(std::string_view linux_path) {
    std::string path(linux_path);
    if (!under_windows()) return path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

// A file that cannot be opened gives an empty result rather than an error; servers() relies on
// this to notice missing certificates.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `path` must bring its own leading slash, as it follows the port directly. A missing port entry
// makes at() throw.
std::string Servers::nginx(std::string_view path) const {
    return "https://localhost:" + port("https_port") + std::string(path);
}

// An unknown key throws, but a log that cannot be opened reads as no lines.
std::vector<std::string> Servers::log_lines(const std::string& key) const {
    std::ifstream in(host_path(info.at(key)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Servers::requests_for(std::string_view path) const {
    std::vector<std::string> lines;
    for (std::string& line : log_lines("odd_requests_log")) {
        // The added space ends the path, so asking for "/a" does not also match a line for "/ab".
        if (line.starts_with(std::string(path) + " ")) lines.push_back(std::move(line));
    }
    return lines;
}

// The clock separates one run from the next, and the counter separates calls that fall on the same
// clock tick.
std::string unique_name(std::string_view name) {
    static int made = 0;
    return std::string(name) + "-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
           std::to_string(++made);
}

std::string Servers::odd(std::string_view path) const {
    return "https://localhost:" + port("odd_port") + std::string(path);
}

Fetcher Servers::fetcher(std::chrono::milliseconds overall) const {
    Fetcher f;
    f.trusted_roots = ca;
    f.overall_limit = overall;
    // Retries as the program makes them, without its pauses.
    f.retry.first_pause = std::chrono::milliseconds(10);
    return f;
}

const Servers* servers() {
    // Runs once per process and keeps the outcome, failure included. Each later call after a
    // failed load reports the failure again, so every test that needs the servers fails with the
    // cause.
    static const std::optional<Servers> loaded = []() -> std::optional<Servers> {
        std::ifstream in(host_path(QUARN_DELIVERY_SERVERS));
        if (!in) return std::nullopt;
        Servers s;
        for (std::string line; std::getline(in, line);) {
            // Splits at the first equals sign, so a value may contain more of them. Lines without
            // one are skipped.
            const auto equals = line.find('=');
            if (equals != std::string::npos) s.info[line.substr(0, equals)] = line.substr(equals + 1);
        }
        s.ca = read_bytes(host_path(s.info["ca"]));
        s.other_ca = read_bytes(host_path(s.info["other_ca"]));
        if (s.ca.empty() || s.other_ca.empty()) return std::nullopt;
        return s;
    }();
    if (!loaded) {
        ADD_FAILURE() << "the delivery test servers are not running: " << QUARN_DELIVERY_SERVERS
                      << " is missing (run the tests through ctest, which starts them)";
        return nullptr;
    }
    return &*loaded;
}

namespace {

// On Windows the names differ only in case, and so are one variable.
constexpr const char* proxy_variables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                           "http_proxy",  "HTTP_PROXY",  "no_proxy",  "NO_PROXY"};

}  // namespace

// Every value is saved before any is cleared, so where two spellings name one variable, both
// entries hold its value.
EnvironmentGuard::EnvironmentGuard() {
    for (const char* name : proxy_variables) saved_.emplace_back(name, platform::env_var(name));
    for (const char* name : proxy_variables) platform::set_env_var(name, std::nullopt);
}

EnvironmentGuard::~EnvironmentGuard() {
    // Clears first to drop whatever the test set, then restores just the variables that had a
    // value. Those that were unset before stay unset.
    for (const char* name : proxy_variables) platform::set_env_var(name, std::nullopt);
    for (const auto& [name, value] : saved_) {
        if (value) platform::set_env_var(name, value);
    }
}

// Only names listed in proxy_variables are restored by the destructor; a change to any other
// variable outlasts the guard.
void EnvironmentGuard::set(const std::string& name, const std::optional<std::string>& value) {
    platform::set_env_var(name, value);
}

// A path built from char8_t text is read as UTF-8, whereas a plain string on Windows would be read
// in the native narrow encoding.
std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

ScratchFolder::ScratchFolder() {
    static std::mt19937_64 random{std::random_device{}()};
    std::ostringstream name;
    name << "quarn-delivery-test-" << std::hex << random();
    path_ = std::filesystem::temp_directory_path() / name.str();
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor; whatever
    // could not be deleted stays behind.
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::text() const {
    const std::u8string text = path_.u8string();
    return std::string(text.begin(), text.end());
}

// The bit-by-bit form of the CRC-32 that zip uses, lowest bit first. "123456789" gives 0xCBF43926,
// and empty data gives 0.
std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        // The subtraction turns the lowest bit into a mask of all ones or all zeros, so the
        // polynomial is applied only when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

namespace {

// Low byte first, as zip requires: 0x7075 is written as 75 70. Bits above the lowest 16 are
// dropped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put(std::vector<std::uint8_t>& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace

std::string unicode_path_field(std::string_view entry_name, std::string_view path) {
    std::vector<std::uint8_t> field;
    put16(field, 0x7075);
    // The length leaves out the 4 bytes of id and length but counts the version byte and the
    // 4-byte CRC: a 5-byte path gives 10.
    put16(field, static_cast<std::uint32_t>(5 + path.size()));
    field.push_back(1);
    put32(field, crc32(entry_name));
    put(field, path);
    return {field.begin(), field.end()};
}

// Local headers and data go straight into `out` while the matching directory entries collect in
// `central`, which is appended once all items are written. Without `zip64_end` the entry count
// must fit in 16 bits.
std::vector<std::uint8_t> stored_zip(const std::vector<ZipItem>& items, bool zip64_end) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> central;
    for (const ZipItem& item : items) {
        // Taken before the local header is written, because the directory entry must point at the
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // A CRC given by the item replaces the computed one in both headers, so the two agree with
        // each other even when they do not match the data.
        const std::uint32_t crc = item.crc.value_or(crc32(item.data));
        const std::uint32_t flags = item.utf8_flag ? 0x0800 : 0;
        const auto size = static_cast<std::uint32_t>(item.data.size());
        const auto name_length = static_cast<std::uint32_t>(item.name.size());
        // The check for an empty name comes first because back() on an empty string is undefined.
        const bool folder = !item.name.empty() && (item.name.back() == '/' || item.name.back() == '\\');

        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, 0);  // stored
        put16(out, 0);
        put16(out, 0x21);  // 1980-01-01
        put32(out, crc);
        // Compressed and uncompressed size are equal, since the data is stored as it is.
        put32(out, size);
        put32(out, size);
        put16(out, name_length);
        put16(out, static_cast<std::uint32_t>(item.extra.size()));
        put(out, item.name);
        put(out, item.extra);
        put(out, item.data);

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, name_length);
        put16(central, static_cast<std::uint32_t>(item.extra.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // 0x10 is the MS-DOS directory attribute.
        put32(central, folder ? 0x10 : 0);
        put32(central, offset);
        put(central, item.name);
        put(central, item.extra);
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    auto count = static_cast<std::uint32_t>(items.size());
    auto size = static_cast<std::uint32_t>(central.size());
    auto where = central_offset;
    if (zip64_end) {
        // The locator below needs the offset of this record, so it is taken before the record is
        // written.
        const auto record = static_cast<std::uint64_t>(out.size());
        put32(out, 0x06064b50);
        put64(out, 44);  // the record's size after this field
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, size);
        put64(out, where);
        put32(out, 0x07064b50);  // the locator
        put32(out, 0);
        put64(out, record);
        put32(out, 1);
        // All ones in the ordinary end record send a reader to the Zip64 record for the real
        // numbers. They are replaced only now because the record above needed the true values.
        count = 0xFFFF;
        size = 0xFFFFFFFF;
        where = 0xFFFFFFFF;
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, size);
    put32(out, where);
    put16(out, 0);
    return out;
}

}  // namespace delivery_test
