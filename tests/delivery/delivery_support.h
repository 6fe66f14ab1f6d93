#pragma once
// Shared by the delivery tests: the fixture servers, files on the host, scratch
// folders, and a small writer for stored zip archives with any names we like.

#include <gmock/gmock.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "delivery/fetch.h"

namespace delivery_test {

// The whole text matches an ECMAScript regular expression (gtest's own regular
// expressions differ between Linux and MinGW).
MATCHER_P(Matches, pattern, std::string("matches ") + pattern) {
    return std::regex_match(std::string(arg), std::regex(pattern));
}

// A path on the host as this program must open it: under Wine the Linux root is Z:.
std::string host_path(std::string_view linux_path);
bool under_windows();
bool under_wine();

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

// The servers the CTest fixture started (tests/delivery/servers.py).
struct Servers {
    std::map<std::string, std::string> info;
    std::vector<std::uint8_t> ca;        // signed the certificates of every server below
    std::vector<std::uint8_t> other_ca;  // signed nothing here

    std::string nginx(std::string_view path) const;  // https://localhost:{https_port}{path}
    std::string odd(std::string_view path) const;    // our misbehaving server
    std::string port(const std::string& key) const { return info.at(key); }
    // The given overall limit, and pauses between tries of a few milliseconds.
    Fetcher fetcher(std::chrono::milliseconds overall = std::chrono::seconds(60)) const;
    // The misbehaving server's log of requests for exactly this path:
    // "{path} range={Range or -} if-range={If-Range or -}".
    std::vector<std::string> requests_for(std::string_view path) const;
    // The lines of a proxy's log ("proxy_a_log", "proxy_b_log", "odd_proxy_log").
    std::vector<std::string> log_lines(const std::string& key) const;
};

// A name no other test of this fixture uses: the misbehaving server keeps state per path.
std::string unique_name(std::string_view name);

// Null (with a test failure naming the cause) when the fixture did not run.
const Servers* servers();

// Clears the proxy variables libcurl reads for this process and puts them back
// afterwards; set() changes one of them for the test.
class EnvironmentGuard {
public:
    EnvironmentGuard();
    ~EnvironmentGuard();
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder under the system's temp folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string text() const;  // UTF-8, as the program's paths are

private:
    std::filesystem::path path_;
};

std::filesystem::path utf8_path(std::string_view text);

struct ZipItem {
    ZipItem(std::string name_, std::string data_, bool utf8_flag_ = false, std::optional<std::uint32_t> crc_ = {},
            std::string extra_ = {})
        : name(std::move(name_)), data(std::move(data_)), utf8_flag(utf8_flag_), crc(crc_), extra(std::move(extra_)) {}

    std::string name;  // stored bytes, as given
    std::string data;
    bool utf8_flag;                    // the language-encoding (UTF-8) flag
    std::optional<std::uint32_t> crc;  // a wrong CRC-32 on purpose
    std::string extra;                 // extra fields, in both headers
};

// A stored (uncompressed) zip of the items, in order; with `zip64_end`, its end
// record leads through a Zip64 end record, as writers do past 65535 entries.
std::vector<std::uint8_t> stored_zip(const std::vector<ZipItem>& items, bool zip64_end = false);
std::uint32_t crc32(std::string_view data);
// An Info-ZIP Unicode Path extra field: version 1, the CRC-32 of the entry's own
// name, then the name that replaces it.
std::string unicode_path_field(std::string_view entry_name, std::string_view path);

}  // namespace delivery_test
