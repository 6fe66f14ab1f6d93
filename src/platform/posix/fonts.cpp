// The stand-in's fonts for characters the window's own face lacks: fontconfig's answer.

#include <fontconfig/fontconfig.h>

#include "platform/platform.h"

namespace platform {

std::vector<FontFile> fallback_fonts(std::span<const char32_t> characters) {
    std::vector<FontFile> fonts;
    if (characters.empty()) return fonts;
    // A configuration of its own for each question, destroyed after it: asked
    // seldom, and FcInit's shared one is never freed.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return fonts;
    FcCharSet* wanted = FcCharSetCreate();
    for (char32_t c : characters) FcCharSetAddChar(wanted, c);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Trimmed: each font listed adds characters the ones before it lack.
    if (FcFontSet* sorted = FcFontSort(config, pattern, FcTrue, nullptr, &result)) {
        for (int i = 0; i < sorted->nfont; ++i) {
            FcChar8* file = nullptr;
            FcCharSet* has = nullptr;
            int index = 0;
            if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch) continue;
            if (FcCharSetIntersectCount(has, wanted) == 0) continue;
            FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
            fonts.push_back(FontFile{reinterpret_cast<const char*>(file), index});
        }
        FcFontSetDestroy(sorted);
    }
    FcPatternDestroy(pattern);
    FcCharSetDestroy(wanted);
    FcConfigDestroy(config);
    return fonts;
}

std::string_view line_end() { return "\n"; }

}  // namespace platform
