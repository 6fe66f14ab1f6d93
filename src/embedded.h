/*
 * Declares each asset as an array of unstated length with its size in a separate constant, which a
 * helper joins into one span.
 */
#pragma once
// Files built into the executable (see src/Assets.cmake).

#include <cstddef>
#include <cstdint>
#include <span>

extern const unsigned char embedded_proportional_font[];
extern const std::size_t embedded_proportional_font_size;
extern const unsigned char embedded_monospace_font[];
extern const std::size_t embedded_monospace_font_size;
extern const unsigned char embedded_logo_png[];
extern const std::size_t embedded_logo_png_size;
extern const unsigned char embedded_ca_bundle[];
extern const std::size_t embedded_ca_bundle_size;

// Copies nothing and cannot check the pair: a size taken from another, longer array would let
// readers run past the end of this one.
inline std::span<const std::uint8_t> embedded_bytes(const unsigned char* data, std::size_t size) {
    return {data, size};
}
