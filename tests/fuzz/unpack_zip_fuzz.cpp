// Fuzzes unpacking of any buffer into a fresh folder that sits alone inside a
// scratch folder: whatever the archive holds, nothing may appear beside it, and
// nothing inside it may bear a name Windows would rewrite or take for a device.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "delivery/unpack_zip.h"
#include "windows_names.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path scratch = [] {
        fs::path path = fs::temp_directory_path() / ("quarn-unpack-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    const fs::path dest = scratch / "dest";
    fs::remove_all(dest);

    const Outcome<std::uint64_t> result = unpack_zip({data, size}, dest.string());
    if (!result.ok() && result.message().empty()) std::abort();

    for (const auto& item : fs::directory_iterator(scratch)) {
        if (item.path().filename() != "dest") std::abort();
    }
    if (fs::exists(dest)) {
        for (const auto& item : fs::recursive_directory_iterator(dest)) {
            if (windows_changes(item.path().filename().string())) std::abort();
        }
    }
    fs::remove_all(dest);
    return 0;
}
