// The fonts folder's faces for the scripts the window's own face lacks.

#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace platform {

namespace {

// Segoe UI for Latin, Greek, Cyrillic and Vietnamese beyond the window's face;
// Microsoft YaHei for Chinese (a .ttf before Windows 8), Yu Gothic or Meiryo for
// Japanese, Malgun Gothic for Korean.
constexpr const wchar_t* fallback_files[] = {
    L"segoeui.ttf", L"msyh.ttc", L"msyh.ttf", L"YuGothR.ttc", L"YuGothM.ttc", L"meiryo.ttc", L"malgun.ttf",
};

std::optional<std::wstring> fonts_folder() {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &path);
    std::optional<std::wstring> folder;
    if (SUCCEEDED(result) && path != nullptr) folder = std::wstring(path);
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::vector<FontFile> fallback_fonts(std::span<const char32_t>) {
    std::vector<FontFile> fonts;
    const std::optional<std::wstring> folder = fonts_folder();
    if (!folder) return fonts;
    for (const wchar_t* name : fallback_files) {
        std::wstring path = *folder;
        if (!path.empty() && path.back() != L'\\') path += L'\\';
        path += name;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        fonts.push_back(FontFile{win::narrow(path), 0});
    }
    return fonts;
}

std::string_view line_end() { return "\r\n"; }

}  // namespace platform
