// Plays a second copy of the setup for the one-copy tests: claims the name given as
// its argument and exits with 0 when it got it, 1 when another process holds it. It
// never lets go of the claim itself: the system must, as for a copy that crashed.

#include <string_view>

#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    return platform::claim_only_copy(std::string_view(argv[1])) ? 0 : 1;
}
