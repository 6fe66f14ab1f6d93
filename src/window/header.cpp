/*
 * Turns the embedded logo into a texture and draws the window's top row with it. load_logo decodes
 * the PNG, hands the pixels to the upload service and keeps the texture's id and size in app.logo.
 * header_row only reads that state: while it is empty, the text starts at the left edge and sets
 * the row's height alone. The texels are premultiplied, so the drawing has to switch the blend
 * function around the image.
 */
#include "window/header.h"

#include <algorithm>

#include <stb_image.h>

#include "embedded.h"
#include "window/widgets.h"

std::optional<DecodedImage> decode_premultiplied(std::span<const std::uint8_t> png) {
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 asks for RGBA whatever the file holds, so the size and stride below can rely on
    // four bytes a pixel.
    stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
    if (!pixels) return std::nullopt;
    DecodedImage image{width, height, std::vector<std::uint8_t>(pixels, pixels + std::size_t(width) * height * 4)};
    stbi_image_free(pixels);
    // Adding 127 rounds to the nearest value: a channel of 200 at alpha 128 gives 25727 / 255 =
    // 100. Alpha itself stays as decoded.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        const unsigned alpha = image.rgba[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            image.rgba[i + c] = static_cast<std::uint8_t>((image.rgba[i + c] * alpha + 127) / 255);
        }
    }
    return image;
}

void load_logo(SetupApp& app, const WindowServices& services) {
    if (app.logo || !services.upload_texture) return;
    std::optional<DecodedImage> image = decode_premultiplied(embedded_bytes(embedded_logo_png, embedded_logo_png_size));
    if (!image) return;
    if (std::optional<ImTextureID> texture = services.upload_texture(image->rgba.data(), image->width, image->height)) {
        app.logo = LogoTexture{*texture, static_cast<float>(image->width), static_cast<float>(image->height)};
    }
}

void header_row(const SetupApp& app, const WindowServices& services) {
    constexpr const char* title = "Setup";
    constexpr const char* tagline = "Your own agent, in your own app. Nothing is proxied.";
    constexpr float logo_height = 26;

    const ImVec2 title_size = text_size(title, app.fonts, TextSize::s21);
    const ImVec2 tagline_size = text_size(tagline, app.fonts, TextSize::s12);
    const float column_height = title_size.y + 1 + tagline_size.y;
    const float row_height = std::max(column_height, app.logo ? logo_height : 0.0f);
    const ImVec2 row_top = ImGui::GetCursorScreenPos();
    float x = row_top.x;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (app.logo) {
        // Only the height is fixed: an image of 200 by 100 is drawn 52 by 26.
        const float width = logo_height * (app.logo->width / app.logo->height);
        const float y = row_top.y + (row_height - logo_height) / 2;
        if (app.palette.logo_plate.a != 0) {
            constexpr float margin = 4;
            const ImVec2 plate_min{x - margin, y - margin};
            const ImVec2 plate_max{x + width + margin, y + logo_height + margin};
            crisp_fill(draw, plate_min, plate_max, app.palette.logo_plate, theme::corner_radius);
            crisp_outline(draw, plate_min, plate_max, app.palette.logo_plate_edge, theme::corner_radius);
        }
        // Callbacks run in draw-list order at render time. Without the reset after the image, the
        // text would be blended as premultiplied too.
        if (services.premultiplied_blend) draw->AddCallback(services.premultiplied_blend, nullptr);
        draw->AddImage(app.logo->id, {x, y}, {x + width, y + logo_height});
        if (services.premultiplied_blend) draw->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
        x += width + theme::item_gap.x + 9;
    }

    const float column_top = row_top.y + (row_height - column_height) / 2;
    ImFont* title_font = app.fonts.get(TextSize::s21);
    ImFont* tagline_font = app.fonts.get(TextSize::s12);
    draw->AddText(title_font, title_font->FontSize * title_font->Scale, {x, column_top},
                  to_imgui_u32(app.palette.title), title);
    draw->AddText(tagline_font, tagline_font->FontSize * tagline_font->Scale, {x, column_top + title_size.y + 1},
                  to_imgui_u32(app.palette.muted), tagline);
    // Draw-list calls do not move the layout cursor; this item reserves the row.
    ImGui::Dummy({ImGui::GetContentRegionAvail().x, row_height});
}
