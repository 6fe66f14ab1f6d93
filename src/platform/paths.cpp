// Path joining shared by both platforms.

#include "platform/platform.h"

namespace platform {

std::string join_path(std::string_view left, std::string_view component) {
    std::string joined(left);
    // Both separators end a component on either platform: a left part that already
    // ends in one must not gain a second.
    if (joined.empty() || (joined.back() != '\\' && joined.back() != '/')) {
        joined += path_separator();
    }
    joined += component;
    return joined;
}

}  // namespace platform
