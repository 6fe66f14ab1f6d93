/*
 * Decides whether a downloaded manifest carries a valid minisign signature made with one given
 * public key. The key text and the signature file's bytes are first turned into fixed-size arrays,
 * then the algorithm and key ID are compared, and only after that do two Ed25519 checks run
 * through libsodium: one over the manifest or its hash, one over the signature followed by the
 * trusted comment. The first step that fails ends the work with a one-sentence Failure, and
 * nothing is remembered between calls.
 */
#include "delivery/manifest_signature.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include <sodium.h>

namespace {

const std::string_view nothing_installed = ", so nothing was installed.";
constexpr std::string_view untrusted_label = "untrusted comment: ";
constexpr std::string_view trusted_label = "trusted comment: ";
constexpr std::array<std::uint8_t, 2> legacy_algorithm{'E', 'd'};     // Ed25519 over the file itself
constexpr std::array<std::uint8_t, 2> prehashed_algorithm{'E', 'D'};  // Ed25519 over its BLAKE2b-512

// '=' passes wherever it stands; whether the padding is in its right place is left to the decoder
// that runs afterwards.
bool is_base64_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Exactly `size` bytes from padded standard base64 with nothing around it;
// libsodium also refuses stray bits in the last character.
template <std::size_t size>
bool decode_exactly(std::string_view text, std::array<std::uint8_t, size>& out) {
    // libsodium 1.0.18 reads a byte above 0x7F as '/' (a signed char in its lookup).
    if (!std::all_of(text.begin(), text.end(), is_base64_character)) return false;
    std::array<std::uint8_t, size + 1> buffer{};  // one spare, so that a longer text shows as too long
    std::size_t decoded = 0;
    // With no ignore list and no end pointer, libsodium reports an error unless it has used the
    // whole text. For a `size` of 42 the buffer holds 43 bytes: a text of 43 bytes decodes but
    // fails on `decoded`, and a longer one already fails in the call.
    if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &decoded, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decoded != size) {
        return false;
    }
    std::copy_n(buffer.begin(), size, out.begin());
    return true;
}

Failure not_a_signature_file(std::string_view what) {
    return Failure{"The download manifest's signature is not a minisign signature file (" + std::string(what) + ")" +
                   std::string(nothing_installed)};
}

// Reads two bytes without looking at the length, so the caller must pass at least two.
bool prefix_bytes(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 2>& algorithm) {
    return bytes[0] == algorithm[0] && bytes[1] == algorithm[1];
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    // Starting from the last byte puts the most significant digits first: the bytes 01 02 00 00 00
    // 00 00 00 become "0000000000000201", which is then cut to "201".
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        text.push_back(digits[*byte >> 4]);
        text.push_back(digits[*byte & 0xF]);
    }
    // minisign prints the number without leading zeros; the user compares against what it printed.
    const std::size_t first = text.find_first_not_of('0');
    // An ID of zeros alone has no first digit to cut at, so it is written as "0" and not as an
    // empty text.
    return first == std::string::npos ? "0" : text.substr(first);
}

Outcome<PublicKey> parse_public_key(std::string_view base64) {
    std::array<std::uint8_t, 42> bytes{};
    // The tag is looked at only once decoding has filled the array. A key must say "Ed" even when
    // the signature it checks is of the "ED" kind.
    if (!decode_exactly(base64, bytes) || !prefix_bytes(bytes, legacy_algorithm)) {
        return Failure{"The publisher's key built into this program is not a minisign public key" +
                       std::string(nothing_installed)};
    }
    PublicKey key;
    // The 42 bytes are 2 of algorithm, 8 of key ID and 32 of key, which gives the offsets 2 and
    // 10.
    std::copy_n(bytes.begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(bytes.begin() + 10, key.key.size(), key.key.begin());
    return key;
}

Outcome<SignatureFile> parse_signature_file(std::span<const std::uint8_t> file) {
    // This view and the lines cut from it point into the caller's bytes; what the result keeps is
    // copied out, so it may outlive `file`.
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    // Four lines, each ended by a line feed, and nothing after the fourth.
    std::array<std::string_view, 4> lines;
    std::size_t at = 0;
    for (std::string_view& line : lines) {
        const std::size_t end = text.find('\n', at);
        // Without this return, `end + 1` would wrap round to 0 and the search would start over at
        // the first line.
        if (end == std::string_view::npos) return not_a_signature_file("it ends before its fourth line does");
        line = text.substr(at, end - at);
        // Only the line feed is dropped. A carriage return before it stays in the line, so a file
        // with Windows line endings is refused at its second line, where the base64 check does not
        // accept it.
        at = end + 1;
    }
    // After the fourth line feed `at` equals the size only if nothing follows, so even one more
    // blank line is refused.
    if (at != text.size()) return not_a_signature_file("it goes on after its fourth line");

    if (!lines[0].starts_with(untrusted_label)) {
        return not_a_signature_file("its first line is not an untrusted comment");
    }
    // 74 bytes: 2 of algorithm, 8 of key ID and 64 of signature.
    std::array<std::uint8_t, 74> signature_line{};
    if (!decode_exactly(lines[1], signature_line)) {
        return not_a_signature_file("its second line is not the base64 of a signature");
    }
    if (!lines[2].starts_with(trusted_label)) return not_a_signature_file("its third line is not a trusted comment");
    SignatureFile parsed;
    if (!decode_exactly(lines[3], parsed.global_signature)) {
        return not_a_signature_file("its fourth line is not the base64 of a global signature");
    }
    // The algorithm is taken over as it stands; verify_manifest_signature decides which ones it
    // accepts.
    std::copy_n(signature_line.begin(), 2, parsed.algorithm.begin());
    std::copy_n(signature_line.begin() + 2, parsed.key_id.size(), parsed.key_id.begin());
    std::copy_n(signature_line.begin() + 10, parsed.signature.size(), parsed.signature.begin());
    parsed.trusted_comment = lines[2].substr(trusted_label.size());
    return parsed;
}

Status verify_manifest_signature(std::span<const std::uint8_t> manifest, std::span<const std::uint8_t> signature_file,
                                 std::string_view public_key) {
    // libsodium returns 0 the first time and 1 when it is already set up, so only a negative
    // result is a failure and repeated calls are fine.
    if (sodium_init() < 0) {
        return Failure{"The download manifest's signature could not be checked" + std::string(nothing_installed)};
    }
    const Outcome<PublicKey> key = parse_public_key(public_key);
    if (!key) return Failure{key.message()};
    const Outcome<SignatureFile> file = parse_signature_file(signature_file);
    if (!file) return Failure{file.message()};

    const bool prehashed = file->algorithm == prehashed_algorithm;
    if (!prehashed && file->algorithm != legacy_algorithm) {
        return Failure{"The download manifest's signature uses an algorithm other than minisign's Ed25519" +
                       std::string(nothing_installed)};
    }
    // Comparing the IDs first lets the message name both keys. Equal IDs prove nothing yet; the
    // signature checks below decide.
    if (file->key_id != key->key_id) {
        return Failure{"The download manifest was signed with key " + key_id_text(file->key_id) +
                       ", not with the publisher's key " + key_id_text(key->key_id) + std::string(nothing_installed)};
    }

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // This is a view, either of the manifest or of `digest`, so `digest` is declared outside the
    // branch to be still alive when the signature is checked.
    std::span<const std::uint8_t> signed_bytes = manifest;
    if (prehashed) {
        if (crypto_generichash(digest.data(), digest.size(), manifest.data(), manifest.size(), nullptr, 0) != 0) {
            return Failure{"The download manifest's signature could not be checked" + std::string(nothing_installed)};
        }
        signed_bytes = digest;
    }
    if (crypto_sign_verify_detached(file->signature.data(), signed_bytes.data(), signed_bytes.size(),
                                    key->key.data()) != 0) {
        return Failure{"The download manifest's signature does not match the publisher's key" +
                       std::string(nothing_installed)};
    }

    // The trusted comment is signed apart from the file, together with the signature.
    std::vector<std::uint8_t> signature_and_comment(file->signature.begin(), file->signature.end());
    // The comment must follow the 64 signature bytes exactly as it stood in the file, without its
    // label; a comment of 20 bytes makes 84 in all. Trimming it during parsing would break this
    // check.
    signature_and_comment.insert(signature_and_comment.end(), file->trusted_comment.begin(),
                                 file->trusted_comment.end());
    if (crypto_sign_verify_detached(file->global_signature.data(), signature_and_comment.data(),
                                    signature_and_comment.size(), key->key.data()) != 0) {
        return Failure{"The trusted comment of the download manifest's signature does not match the publisher's key" +
                       std::string(nothing_installed)};
    }
    return Status::done();
}
