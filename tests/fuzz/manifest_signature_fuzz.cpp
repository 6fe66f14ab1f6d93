// Fuzzes the signature file reader. Whatever it accepts must be exactly the four
// lines minisign writes for what it read (no stray space, padding or bits let
// through), and no file the fuzzer makes may pass the check.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "delivery/manifest_signature.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

const std::string_view installed_nothing = ", so nothing was installed.";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Outcome<SignatureFile> parsed = parse_signature_file({data, size});
    if (!parsed.ok()) {
        check(parsed.message().starts_with("The download manifest's signature is not a minisign signature file ("));
        check(parsed.message().ends_with(installed_nothing));
        return 0;
    }
    const std::size_t first_end = text.find('\n');
    check(first_end != std::string_view::npos && text.starts_with("untrusted comment: "));
    std::vector<std::uint8_t> signature_line(parsed->algorithm.begin(), parsed->algorithm.end());
    signature_line.insert(signature_line.end(), parsed->key_id.begin(), parsed->key_id.end());
    signature_line.insert(signature_line.end(), parsed->signature.begin(), parsed->signature.end());
    const std::string rest = base64(signature_line) + "\ntrusted comment: " + parsed->trusted_comment + "\n" +
                             base64({parsed->global_signature.begin(), parsed->global_signature.end()}) + "\n";
    check(text.substr(first_end + 1) == rest);

    // Under a key with the file's own key ID, so that the signatures themselves are checked.
    std::vector<std::uint8_t> key{'E', 'd'};
    key.insert(key.end(), parsed->key_id.begin(), parsed->key_id.end());
    key.insert(key.end(), 32, 0x5A);
    const Status verified = verify_manifest_signature({data, size}, {data, size}, base64(key));
    check(!verified.ok());
    check(verified.message().ends_with(installed_nothing));
    return 0;
}
