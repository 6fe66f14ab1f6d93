#pragma once
// Which reparse points lead elsewhere. Only symbolic links and junctions (mount
// points) do; a reparse point of any other kind, such as a OneDrive placeholder
// or a deduplicated file, is the folder or file it stands for.

#include <windows.h>

namespace platform::win {

// `reparse_tag` counts only when the attributes hold FILE_ATTRIBUTE_REPARSE_POINT.
bool is_link(DWORD attributes, DWORD reparse_tag);
// A folder whose contents are its own: a folder that is no link.
bool is_real_folder(DWORD attributes, DWORD reparse_tag);

}  // namespace platform::win
