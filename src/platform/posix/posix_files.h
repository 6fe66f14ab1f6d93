#pragma once
// Shared inside the stand-in only.

#include <string_view>

namespace platform {

// create_dirs with the errno value as its answer (0 when the folder exists).
int make_dirs(std::string_view path);

}  // namespace platform
