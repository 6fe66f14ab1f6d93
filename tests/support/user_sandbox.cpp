/*
 * Gives each test an application data and Program Files layout to fill, and clears up what was
 * installed there. On Windows it uses the real known folders and empties them at both ends of its
 * life; elsewhere it redirects environment variables into a scratch folder.
 */
#include "support/user_sandbox.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace {

std::string scratch_child(const test_scratch::Folder& scratch, std::string_view name) {
    const std::string path = scratch / name;
    std::filesystem::create_directories(std::filesystem::u8path(path));
    return path;
}

// Errors are dropped, so a file that cannot be deleted does not stop the test or throw from the
// destructor.
void remove_all(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(path), ignored);
}

}  // namespace

std::optional<std::string> UserSandbox::unavailable() {
    if (test_scratch::is_windows() && !test_scratch::running_under_wine()) {
        return "these tests replace this user's Blender add-on, After Effects extension and CSXS registry values; "
               "they run in the Windows lane's throwaway Wine prefix only";
    }
    return std::nullopt;
}

// Relies on scratch_ being declared before program_files_env_, since members are built in that
// order.
UserSandbox::UserSandbox() : program_files_env_("ProgramFiles", scratch_ / "Program Files") {
    program_files_ = scratch_child(scratch_, "Program Files");
    if (test_scratch::is_windows()) {
        roaming_ = platform::known_folder(platform::KnownFolder::RoamingAppData).value_or("");
        local_ = platform::known_folder(platform::KnownFolder::LocalAppData).value_or("");
        remove_installed();
        return;
    }
    roaming_ = scratch_child(scratch_, "roaming");
    local_ = scratch_child(scratch_, "local");
    config_.emplace("XDG_CONFIG_HOME", roaming_);
    data_.emplace("XDG_DATA_HOME", local_);
}

UserSandbox::~UserSandbox() {
    if (test_scratch::is_windows()) remove_installed();
}

std::string UserSandbox::blender_versions_folder() const {
    return platform::join_path(platform::join_path(roaming_, "Blender Foundation"), "Blender");
}

void UserSandbox::remove_installed() {
    // Nothing is deleted when a known folder was not found or when unavailable() gives a reason,
    // which protects a real user's data.
    if (roaming_.empty() || local_.empty() || unavailable()) return;
    remove_all(platform::join_path(roaming_, "Blender Foundation"));
    remove_all(platform::join_path(roaming_, "Adobe"));
    remove_all(platform::join_path(local_, "Quarn"));
    (void)platform::delete_registry_tree("Software\\Adobe");
}
