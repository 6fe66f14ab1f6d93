// The stand-in's libraries come from the system's own search path.

#include "platform/platform.h"

namespace platform {

void load_libraries_from_system_folder_only() {}

void keep_game_controller_library_loaded() {}

}  // namespace platform
