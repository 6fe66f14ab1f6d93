#pragma once
// Whether a host application is running, asked of the system's task list.

#include <string_view>

// True when a process with this image name ("blender.exe") is running, in any
// letter case; false when none is, or when the system could not be asked.
bool is_process_running(std::string_view image_name);
