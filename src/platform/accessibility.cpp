#include "platform/accessibility.h"

namespace platform {

// The pointer reaches into `elements`, so changing that vector or destroying the tree can leave it
// dangling.
const AccessibleElement* AccessibleTree::find(std::uint32_t id) const {
    const int at = index_of(id);
    return at < 0 ? nullptr : &elements[static_cast<std::size_t>(at)];
}

int AccessibleTree::index_of(std::uint32_t id) const {
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].id == id) return static_cast<int>(i);
    return -1;
}

std::vector<int> AccessibleTree::children(int parent) const {
    std::vector<int> found;
    // The i > 0 test keeps out the window, whose parent is -1: children(-1) would otherwise return
    // position 0.
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].parent == parent && i > 0) found.push_back(static_cast<int>(i));
    return found;
}

}  // namespace platform
