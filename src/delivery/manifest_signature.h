#pragma once
// The download manifest's signature, plugins.json.minisig: the publisher signs
// plugins.json with minisign and an offline key, so that whoever controls the
// download server cannot choose what gets installed.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "outcome.h"

// A minisign public key: the base64 text on the second line of `minisign -G`'s
// key file ("Ed", key ID, Ed25519 key).
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// A signature file exactly as minisign writes it, four lines:
//   untrusted comment: {anything}
//   {base64 of "Ed" or "ED", key ID, signature}
//   trusted comment: {comment}
//   {base64 of the global signature over the signature and the comment}
struct SignatureFile {
    std::array<std::uint8_t, 2> algorithm{};  // "Ed": over the file; "ED": over its BLAKE2b-512
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " label
    std::array<std::uint8_t, 64> global_signature{};
};

Outcome<PublicKey> parse_public_key(std::string_view base64);

// Fails with a sentence naming what is wrong with the file's form.
Outcome<SignatureFile> parse_signature_file(std::span<const std::uint8_t> file);

// Checks `manifest` against its signature file and the publisher's key. Every
// failure is one sentence that ends in "so nothing was installed.".
Status verify_manifest_signature(std::span<const std::uint8_t> manifest, std::span<const std::uint8_t> signature_file,
                                 std::string_view public_key);

// minisign's way of writing a key ID: hexadecimal, last byte first, without leading zeros.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);
