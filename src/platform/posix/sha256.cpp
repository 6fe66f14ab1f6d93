// SHA-256 through OpenSSL's EVP interface.

#include <openssl/evp.h>

#include <cstdlib>

#include "platform/platform.h"

namespace platform {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // Fails only when OpenSSL itself is broken; no digest at all is better than a wrong one.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        std::abort();
    }
    return digest;
}

}  // namespace platform
