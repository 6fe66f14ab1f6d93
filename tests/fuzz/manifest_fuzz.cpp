// Fuzzes the manifest reader. Whatever it accepts must be valid JSON of the
// manifest's shape, and must hold exactly what a plain DOM parse of it holds.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "delivery/manifest.h"

namespace {

// Aborts instead of using assert, which NDEBUG would remove; libFuzzer reports the abort as a
// crash and keeps the input.
void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Outcome<Manifest> manifest = parse_manifest({data, size});
    if (!manifest.ok()) {
        check(manifest.message().starts_with("The download manifest could not be read: "));
        check(manifest.message().find(" at line ") != std::string::npos);
        return 0;
    }
    // nlohmann skips a leading byte order mark and takes a NUL for the end of input, so the
    // comparison below would miss both; they are checked on the raw text.
    check(!text.starts_with("\xEF\xBB\xBF"));
    check(text.find('\0') == std::string_view::npos);
    // With exceptions off, a syntax error gives a discarded value, which fails the is_object()
    // check.
    const nlohmann::json dom = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    check(dom.is_object());
    // Equal sizes, together with each key being found below, mean that neither side has an entry
    // the other lacks.
    check(dom.size() == manifest->entries.size());
    for (const auto& [key, value] : dom.items()) {
        const auto found = manifest->entries.find(key);
        check(found != manifest->entries.end());
        const Entry& entry = found->second;
        check(value.is_object() && value.contains("download") && value["download"].is_object());
        const nlohmann::json& download = value["download"];
        // A missing version must read as an empty string. One of another type makes value() throw,
        // which also ends the run as a crash.
        check(value.value("version", std::string()) == entry.version);
        check(download.contains("href") && download["href"].is_string());
        check(download["href"].get<std::string>() == entry.download.href);
        if (download.contains("bytes")) {
            // Rules out negative numbers and fractions, which get<std::uint64_t>() would convert
            // silently.
            check(download["bytes"].is_number_unsigned());
            check(download["bytes"].get<std::uint64_t>() == entry.download.bytes);
        } else {
            check(entry.download.bytes == 0);
        }
        check(download.value("sha256", std::string()) == entry.download.sha256);
    }
    return 0;
}
