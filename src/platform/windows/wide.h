#pragma once
// UTF-8 above the platform layer, UTF-16 at the Windows calls.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "outcome.h"

namespace platform::win {

// Invalid UTF-8 becomes U+FFFD, as MultiByteToWideChar does without flags.
std::wstring widen(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);
// Nothing when the text holds an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view text);

// The path's full \\?\ form as the system normalises it (GetFullPathNameW: both
// separators, "." and ".."), so that no length limit applies; UNC paths become
// \\?\UNC\server\share. A path already in that form is left alone.
std::wstring long_path(std::string_view path);

// The error description of a Windows error code as a failure.
Failure failure(DWORD error);

// The system folder (GetSystemDirectoryW), without a trailing backslash.
std::wstring system_folder();

}  // namespace platform::win
