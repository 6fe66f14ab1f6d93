#pragma once
// A user's machine for the tests of discovery and the host installers: the roaming
// and local application data and Program Files, for the test to fill.
//
// Linux lane: a scratch folder that the stand-in's known folders (XDG_CONFIG_HOME,
// XDG_DATA_HOME) and ProgramFiles point at; the stand-in registry lives in it too.
// Windows lane: the real known folders and registry of the lane's throwaway Wine
// prefix, where what the installers write (and the Adobe registry keys) is removed
// before and after; ProgramFiles points at a scratch folder. Test programs that
// use it must not run side by side there (CTest RESOURCE_LOCK user_app_data).

#include <optional>
#include <string>

#include "platform/test_scratch.h"

class UserSandbox {
public:
    UserSandbox();
    ~UserSandbox();
    UserSandbox(const UserSandbox&) = delete;
    UserSandbox& operator=(const UserSandbox&) = delete;

    // Why the sandbox cannot be used on this machine (a real Windows user's own
    // AppData and registry would be written), or nothing.
    static std::optional<std::string> unavailable();

    const std::string& roaming() const { return roaming_; }
    const std::string& local() const { return local_; }
    const std::string& program_files() const { return program_files_; }

    // roaming()\Blender Foundation\Blender
    std::string blender_versions_folder() const;

private:
    void remove_installed();

    test_scratch::Folder scratch_;
    std::optional<test_scratch::EnvOverride> config_;
    std::optional<test_scratch::EnvOverride> data_;
    test_scratch::EnvOverride program_files_env_;
    std::string roaming_;
    std::string local_;
    std::string program_files_;
};
