#pragma once
// Reading Cursor's own install script for the two values the package install
// needs: where the package lies and which version it is.

#include <optional>
#include <string>
#include <string_view>

// The single-quoted text after the first "$" + name in the script: the first
// occurrence decides, even when it is a longer name ($versionInfo for "version")
// or a use rather than an assignment. Nothing when there is no such occurrence or
// no pair of single quotes after it.
std::optional<std::string> script_value(std::string_view script, std::string_view name);

// Whether the text names exactly one folder, the same on every system: not empty,
// not "." or "..", no separator, colon, control character or other character
// Windows refuses in a name, no trailing dot or space (Windows drops them, so the
// folder would get another name), and not a device name (CON, NUL, COM1, ...,
// with or without an extension). A version read from the script becomes such a
// folder, and the install replaces it, so anything else is refused.
bool is_plain_folder_name(std::string_view name);
