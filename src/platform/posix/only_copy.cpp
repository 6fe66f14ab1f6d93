// One copy per user on the stand-in: flock on a file under the local application-data
// folder. The lock goes with the process, however it ends; the descriptor is closed
// on exec, so a program the setup starts cannot keep it after the setup has gone.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace platform {

bool claim_only_copy(std::string_view name) {
    const auto local = known_folder(KnownFolder::LocalAppData);
    if (!local) {
        return true;  // cannot tell: better two copies than none
    }
    const std::string folder = join_path(*local, "Quarn");
    if (!create_dirs(folder)) {
        return true;
    }
    const std::string lock_file = join_path(folder, std::string(name) + ".lock");
    const int descriptor = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return true;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        return true;  // the descriptor stays open until the process ends
    }
    const bool held_elsewhere = errno == EWOULDBLOCK;
    ::close(descriptor);
    return !held_elsewhere;
}

bool bring_window_forward(std::string_view /*title*/) { return false; }

}  // namespace platform
