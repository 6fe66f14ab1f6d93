#pragma once
// The header: the logo, then "Setup" over the tagline.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "window/app_state.h"

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // premultiplied alpha
};

// Decodes a PNG to 8-bit RGBA and premultiplies it; nothing when it cannot be decoded.
std::optional<DecodedImage> decode_premultiplied(std::span<const std::uint8_t> png);

// Decodes the embedded logo and uploads it once; on failure tries again next frame.
void load_logo(SetupApp& app, const WindowServices& services);

void header_row(const SetupApp& app, const WindowServices& services);
