#pragma once
// Shared by the host tests: plugin packages on the fixture's HTTPS server, a
// phase's messages, folder snapshots and a running program of a given name.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/manifest.h"
#include "delivery/package_download.h"
#include "delivery_support.h"
#include "platform/test_scratch.h"
#include "run_events.h"
#include "run_types.h"
#include "support/user_sandbox.h"

#include <gtest/gtest.h>

namespace host_test {

using delivery_test::ZipItem;

// A folder of packages under the nginx fixture's downloads, with the manifest that
// lists them (their true size and digest). Removed afterwards.
class PackageShelf {
public:
    PackageShelf();
    ~PackageShelf();
    PackageShelf(const PackageShelf&) = delete;
    PackageShelf& operator=(const PackageShelf&) = delete;

    // False (with a test failure) when the servers are not running.
    bool ready() const { return servers_ != nullptr; }

    // Puts the archive up as the target's package, replacing its manifest entry.
    void put(PluginTarget target, const std::vector<std::uint8_t>& archive);
    // A stored zip of the items, put up as the target's package.
    void put(PluginTarget target, const std::vector<ZipItem>& items);

    const Manifest& manifest() const { return manifest_; }
    PackageServer server() const;
    // The address the target's package is fetched from.
    std::string address(PluginTarget target) const;
    // How often the server has been asked for the target's current package. nginx
    // logs a request just after answering it: with `at_least`, waits (a few seconds
    // at most) for that many lines to appear.
    int requests(PluginTarget target, int at_least = 0) const;

private:
    const delivery_test::Servers* servers_ = nullptr;
    std::string folder_;  // under downloads/, as the server's paths name it
    std::map<PluginTarget, std::string> hrefs_;
    Manifest manifest_;
    int packages_ = 0;
};

struct PhaseRun {
    PhaseResult result;
    std::vector<RunEvent> events;
};

// Runs a phase on a fresh channel and keeps every message it sent.
PhaseRun run_phase(const std::function<PhaseResult(const EventSender&)>& phase);

// Every regular file below the folder by its path relative to it (with '/'), and
// its content.
std::map<std::string, std::string> files_under(const std::string& folder);
void write_file(const std::string& path, std::string_view content);
bool exists(const std::string& path);
// The names of the folder's entries, links not followed.
std::set<std::string> names_in(const std::string& folder);

// A host installer's test: a sandboxed user and a package shelf, skipped where the
// sandbox would write into a real user's folders.
class PhaseTest : public testing::Test {
protected:
    void SetUp() override;

    std::optional<UserSandbox> sandbox;
    PackageShelf shelf;
};

// A program running under this image name ("blender.exe") until the object goes.
// Linux lane only: it is a copy of sleep, seen by the stand-in's tasklist.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& image_name);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return pid_ > 0; }
    void stop();

private:
    test_scratch::Folder folder_;
    int pid_ = 0;
};

}  // namespace host_test
