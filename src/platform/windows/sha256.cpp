// SHA-256 through Windows CNG.

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes a 32-bit length.
    constexpr std::size_t piece = 1u << 30;
    for (std::size_t at = 0; ok && at < bytes.size(); at += piece) {
        const std::size_t length = std::min(piece, bytes.size() - at);
        ok = succeeded(BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + at), static_cast<ULONG>(length), 0));
    }
    ok = ok && succeeded(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    // Fails only when the system's provider is broken; no digest at all is better than a wrong one.
    if (!ok) std::abort();
    return digest;
}

}  // namespace platform
