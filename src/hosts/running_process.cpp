// The running-process check: tasklist filtered on the image name, and a
// substring test on what it prints.

#include "hosts/running_process.h"

#include <string>

#include "platform/platform.h"

bool is_process_running(std::string_view image_name) {
    const std::string name(image_name);
    const platform::HiddenRun run =
        platform::run_hidden(platform::system_program("tasklist.exe"), {"/FI", "IMAGENAME eq " + name, "/NH"});
    if (!run.started) {
        return false;
    }
    // With a match, tasklist prints a line starting with the image name; without,
    // an informational line that does not hold it.
    const std::string output(run.output.begin(), run.output.end());
    return platform::to_lower(output).find(platform::to_lower(name)) != std::string::npos;
}
