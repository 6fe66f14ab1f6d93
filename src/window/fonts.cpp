/*
 * Builds Dear ImGui's font atlas and extends it as run messages bring in new characters.
 * load_fonts bakes the base set; after that bake_fonts scans the log entries not yet seen, sorts
 * each new character into the embedded face or a system font, and rebuilds the whole atlas if that
 * added anything or the scale changed. Fonts carries the memory between calls: what has been
 * settled, which system fonts were read and how far the log was scanned. A rebuild replaces every
 * ImFont, so pointers taken earlier must not be used afterwards.
 */
#include "window/fonts.h"

#include <string_view>

#include <imgui_internal.h>
#include <stb_truetype.h>

#include "embedded.h"
#include "window/app_state.h"

float points(TextSize size) {
    // Indexed by the enum's value, so both lists must keep the same order: s14_5 is 5 and gives
    // 14.5. `count` is not a valid argument.
    static constexpr float sizes[] = {11.5f, 12, 12.5f, 13, 14, 14.5f, 15, 16, 19, 21, 23};
    return sizes[static_cast<int>(size)];
}

namespace {

// Basic Latin and Latin-1, the thin space between the letters of a group
// heading and the em dash. U+FFFD is baked with them where the window's face has
// it, and looked for like any other character where it does not.
bool in_base_set(char32_t c) { return (c >= 0x20 && c <= 0xFF) || c == 0x2009 || c == 0x2014; }
constexpr char32_t replacement_character = 0xFFFD;

// Dear ImGui's range pairs, zero-terminated.
std::vector<ImWchar> ranges_of(const std::set<char32_t>& characters, bool with_base) {
    std::vector<ImWchar> ranges;
    if (with_base) ranges = {0x0020, 0x00FF, 0x2009, 0x2009, 0x2014, 0x2014, 0xFFFD, 0xFFFD};
    // The set is in ascending order, so comparing with the last range's end is enough to join
    // neighbours: 0x416, 0x417 and 0x419 become the pairs 0x416-0x417 and 0x419-0x419. With the
    // base set, each character gets a pair of its own.
    for (char32_t c : characters) {
        const auto wide = static_cast<ImWchar>(c);
        if (!ranges.empty() && !with_base && ranges.back() + 1 == wide) {
            ranges.back() = wide;
        } else {
            ranges.push_back(wide);
            ranges.push_back(wide);
        }
    }
    ranges.push_back(0);
    return ranges;
}

// The info keeps pointing into `data`, so the bytes must outlive it. A negative offset means that
// the file has no face at this index.
bool init_face(stbtt_fontinfo& info, const std::uint8_t* data, int index) {
    const int offset = stbtt_GetFontOffsetForIndex(data, index);
    return offset >= 0 && stbtt_InitFont(&info, data, offset) != 0;
}

// Glyph 0 is the font's "missing" glyph, so it counts as not having the character.
bool face_has(const stbtt_fontinfo& info, char32_t c) { return stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0; }

ImFont* add_face(const std::uint8_t* data, std::size_t size, int index, float pixels, const ImWchar* ranges,
                 bool merge) {
    ImFontConfig config;
    // The atlas must not free bytes it does not own (the executable's, or ours).
    config.FontDataOwnedByAtlas = false;
    config.FontNo = index;
    config.OversampleH = 2;
    config.OversampleV = 1;
    // Merging adds the glyphs to the font added just before instead of starting a new one.
    config.MergeMode = merge;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data), static_cast<int>(size), pixels,
                                                      &config, ranges);
}

void build_atlas(Fonts& fonts, float scale) {
    ImGuiIO& io = ImGui::GetIO();
    // Drops all fonts, so each size and the monospace face must be added again below.
    io.Fonts->Clear();
    // Kept alive until Build below has read them.
    const std::vector<ImWchar> own_ranges = ranges_of(fonts.own_extra, true);
    std::vector<std::vector<ImWchar>> fallback_ranges;
    for (const FallbackFace& face : fonts.fallbacks) fallback_ranges.push_back(ranges_of(face.characters, false));

    stbtt_fontinfo own{};
    const bool own_usable = embedded_proportional_font_size > 0 && init_face(own, embedded_proportional_font, 0);
    auto add_size = [&](float pixels) {
        ImFont* font = nullptr;
        if (own_usable) {
            font = add_face(embedded_proportional_font, embedded_proportional_font_size, 0, pixels, own_ranges.data(),
                            false);
        }
        // Dear ImGui's default font stands in, so there is always a font for the fallback faces to
        // merge into.
        if (!font) {
            ImFontConfig fallback;
            fallback.SizePixels = pixels;
            font = io.Fonts->AddFontDefault(&fallback);
        }
        // Must come straight after this size's main face, because merging targets the latest font.
        for (std::size_t i = 0; i < fonts.fallbacks.size(); ++i) {
            const FallbackFace& face = fonts.fallbacks[i];
            if (face.characters.empty()) continue;
            add_face(face.bytes.data(), face.bytes.size(), face.file.index, pixels, fallback_ranges[i].data(), true);
        }
        // Glyphs are baked in pixels but laid out in points: size 14.5 at scale 2 is baked at 29
        // pixels and halved again when drawn.
        font->Scale = 1.0f / scale;
        return font;
    };
    for (int i = 0; i < static_cast<int>(TextSize::count); ++i) {
        fonts.proportional[i] = add_size(points(static_cast<TextSize>(i)) * scale);
    }

    ImFontConfig mono;
    mono.FontDataOwnedByAtlas = false;
    mono.OversampleH = 2;
    fonts.monospace = embedded_monospace_font_size > 0
                          ? io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(embedded_monospace_font),
                                                           static_cast<int>(embedded_monospace_font_size), 13 * scale,
                                                           &mono, own_ranges.data())
                          : nullptr;
    if (!fonts.monospace) {
        ImFontConfig fallback;
        fallback.SizePixels = 13 * scale;
        fonts.monospace = io.Fonts->AddFontDefault(&fallback);
    }
    fonts.monospace->Scale = 1.0f / scale;
    io.FontDefault = fonts.get(TextSize::s14_5);
    // Reads the range lists and font bytes through the pointers given earlier, so it has to run
    // before the local vectors go out of scope.
    io.Fonts->Build();
    fonts.scale = scale;
}

// The characters a message asks for beyond what was looked at already.
void collect(std::string_view text, const Fonts& fonts, std::set<char32_t>& out) {
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, at, end);
        // Moves on by at least one byte, so the loop ends even if the decoder consumes nothing.
        at += length > 0 ? length : 1;
        if (c < 0x20 || in_base_set(c) || fonts.settled.count(c)) continue;
        out.insert(c);
    }
}

// Finds each character in the system's fonts, reading a font only when one is
// still missing; what no font has is left out, and Dear ImGui draws U+FFFD.
void find_in_system_fonts(Fonts& fonts, const std::vector<char32_t>& missing) {
    std::set<char32_t> left(missing.begin(), missing.end());
    for (const platform::FontFile& file : platform::fallback_fonts(missing)) {
        if (left.empty()) break;
        // Looked up by path and index, so a font used for earlier messages is not read again.
        FallbackFace* face = nullptr;
        for (FallbackFace& known : fonts.fallbacks)
            if (known.file.path == file.path && known.file.index == file.index) face = &known;
        if (!face) {
            FallbackFace read{file, {}, {}};
            if (Outcome<std::vector<std::uint8_t>> bytes = platform::read_file(file.path)) {
                read.bytes = std::move(bytes.value());
            }
            // Stored even when reading failed; the empty bytes then make later calls skip the file
            // without another attempt.
            fonts.fallbacks.push_back(std::move(read));
            face = &fonts.fallbacks.back();
        }
        stbtt_fontinfo info{};
        if (face->bytes.empty() || !init_face(info, face->bytes.data(), face->file.index)) {
            face->bytes.clear();
            continue;
        }
        for (auto it = left.begin(); it != left.end();) {
            if (face_has(info, *it)) {
                face->characters.insert(*it);
                // The first font that has a character gets it, so no two fallback faces are baked
                // with the same one. erase returns the next position, which keeps the loop valid.
                it = left.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// These sets only ever gain members, so an equal count before and after means that nothing was
// added.
std::size_t baked_count(const Fonts& fonts) {
    std::size_t count = fonts.own_extra.size();
    for (const FallbackFace& face : fonts.fallbacks) count += face.characters.size();
    return count;
}

}  // namespace

Fonts load_fonts(float scale) {
    Fonts fonts;
    build_atlas(fonts, scale);
    return fonts;
}

bool bake_fonts(SetupApp& app, float scale) {
    Fonts& fonts = app.fonts;
    std::set<char32_t> wanted;
    // The position is kept in Fonts, so each log entry is scanned once over the whole run.
    for (; fonts.messages_seen < app.log.size(); ++fonts.messages_seen) {
        const RunEvent& event = app.log[fonts.messages_seen];
        collect(event.text, fonts, wanted);
        for (const std::string& step : event.manual_steps) collect(step, fonts, wanted);
    }
    if (wanted.empty() && scale == fonts.scale) return false;

    const std::size_t baked_before = baked_count(fonts);
    stbtt_fontinfo own{};
    const bool own_usable = embedded_proportional_font_size > 0 && init_face(own, embedded_proportional_font, 0);
    std::vector<char32_t> missing;
    auto sort_out = [&](char32_t c) {
        if (own_usable && face_has(own, c)) {
            fonts.own_extra.insert(c);
        } else {
            missing.push_back(c);
        }
        // Recorded whether or not a font was found, so a character that no font has does not
        // trigger the search again with every message.
        fonts.settled.insert(c);
    };
    for (char32_t c : wanted) sort_out(c);
    // What no font has is drawn as U+FFFD, or as '?' when no font has that either.
    if (!missing.empty() && !fonts.settled.count(replacement_character)) sort_out(replacement_character);
    if (!missing.empty()) find_in_system_fonts(fonts, missing);
    // If the search found nothing new, the present atlas is still right and the costly rebuild is
    // avoided.
    if (scale == fonts.scale && baked_count(fonts) == baked_before) return false;
    build_atlas(fonts, scale);
    return true;
}
