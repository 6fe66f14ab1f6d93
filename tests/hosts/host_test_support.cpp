/*
 * Puts packages on a web server that is already running, runs an installer phase against them and
 * collects what it did. PackageShelf writes each zip below the server's root and records its
 * address, size and digest in a manifest, so a phase can fetch and verify it like a real release;
 * the number of fetches is later read back from the server's access log. A package must be put up
 * before its address is asked for. run_phase gathers the phase's messages, the folder helpers take
 * snapshots to compare, and RunningProgram keeps a process of a chosen name alive.
 */
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/platform.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves this declaration to the program. posix_spawn is given it below so that the child
// inherits the environment.
extern char** environ;
#endif

namespace host_test {

namespace fs = std::filesystem;
using delivery_test::host_path;

namespace {

int process_id() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(::getpid());
#endif
}

fs::path server_file(const delivery_test::Servers& servers, std::string_view path_in_www) {
    return delivery_test::utf8_path(host_path(servers.info.at("www") + "/" + std::string(path_in_www)));
}

}  // namespace

// Without running servers the pointer stays null: nothing is created, put() does nothing and
// requests() returns 0.
PackageShelf::PackageShelf() : servers_(delivery_test::servers()) {
    if (servers_ == nullptr) return;
    static std::atomic<int> shelves{0};
    // The process id separates test programs running at the same time, and the counter separates
    // shelves within one: process 4711 gets hosts-4711-0, then hosts-4711-1.
    folder_ = "downloads/hosts-" + std::to_string(process_id()) + "-" + std::to_string(shelves++);
    fs::create_directories(server_file(*servers_, folder_));
}

PackageShelf::~PackageShelf() {
    if (servers_ == nullptr) return;
    // The variant with an error code is used because an exception must not leave a destructor.
    std::error_code ignored;
    fs::remove_all(server_file(*servers_, folder_), ignored);
}

void PackageShelf::put(PluginTarget target, const std::vector<std::uint8_t>& archive) {
    if (servers_ == nullptr) return;
    // A new name for every package, so that requests are counted per package.
    const std::string name = folder_ + "/" + std::string(manifest_key(target)) + "-" + std::to_string(packages_++) +
                             ".zip";
    // Binary mode matters on Windows, where text mode would alter newline bytes and the file would
    // no longer fit the size and digest below.
    std::ofstream out(server_file(*servers_, name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    // Closing flushes the rest, so the check that follows also notices a failed final write. If it
    // fails, the function returns there and the previous package stays listed.
    out.close();
    ASSERT_TRUE(out) << "could not write " << name;
    hrefs_[target] = "/" + name;
    // Size and digest come from the bytes just written, so even a deliberately damaged zip passes
    // verification and fails only when unpacked.
    manifest_.entries[std::string(manifest_key(target))] =
        Entry{"1.0", Download{"/" + name, archive.size(), hex_digest(platform::sha256(archive))}};
}

void PackageShelf::put(PluginTarget target, const std::vector<ZipItem>& items) {
    put(target, delivery_test::stored_zip(items));
}

PackageServer PackageShelf::server() const {
    if (servers_ == nullptr) return {};
    return PackageServer{servers_->fetcher(), servers_->nginx("/downloads")};
}

std::string PackageShelf::address(PluginTarget target) const { return servers_->nginx(hrefs_.at(target)); }

int PackageShelf::requests(PluginTarget target, int at_least) const {
    const auto href = hrefs_.find(target);
    if (servers_ == nullptr || href == hrefs_.end()) return 0;
    // The closing space ends the path in the log line, so a longer path that starts the same way
    // is not counted.
    const std::string wanted = "GET " + href->second + " ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Opens and counts the whole log anew in each round. When the five seconds are over it returns
    // the count it has, so the caller's expectation fails instead of the test hanging; with
    // at_least 0 the first round already returns.
    for (;;) {
        std::ifstream log(delivery_test::utf8_path(host_path(servers_->info.at("access_log"))));
        int count = 0;
        for (std::string line; std::getline(log, line);) {
            if (line.find(wanted) != std::string::npos) ++count;
        }
        if (count >= at_least || std::chrono::steady_clock::now() > deadline) return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PhaseTest::SetUp() {
    if (const auto why = UserSandbox::unavailable()) GTEST_SKIP() << *why;
    sandbox.emplace();
    ASSERT_TRUE(shelf.ready());
}

PhaseRun run_phase(const std::function<PhaseResult(const EventSender&)>& phase) {
    auto [sender, receiver] = make_event_channel();
    // The phase finishes before the first message is read, so the messages wait in the channel and
    // the loop ends when none is left.
    PhaseRun run{phase(sender), {}};
    // What the log shows: a slow download's progress is for the spinner row only.
    while (auto event = receiver.try_receive()) {
        if (event->kind != RunEvent::Kind::Progress) run.events.push_back(std::move(*event));
    }
    return run;
}

std::map<std::string, std::string> files_under(const std::string& folder) {
    std::map<std::string, std::string> files;
    const fs::path root = fs::u8path(folder);
    std::error_code error;
    // With an error code, a missing folder yields an empty map instead of an exception. Links to
    // folders inside are not descended into.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file()) continue;
        const auto relative = it->path().lexically_relative(root).generic_u8string();
        files[std::string(relative.begin(), relative.end())] = delivery_test::read_text(it->path());
    }
    return files;
}

void write_file(const std::string& path, std::string_view content) {
    fs::create_directories(fs::u8path(path).parent_path());
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out << content;
}

bool exists(const std::string& path) {
    std::error_code error;
    // Looks at the link itself, so a link whose target is gone still exists.
    return fs::exists(fs::symlink_status(fs::u8path(path), error));
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = fs::directory_iterator(fs::u8path(folder), error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const auto name = it->path().filename().u8string();
        names.emplace(name.begin(), name.end());
    }
    return names;
}

RunningProgram::RunningProgram(const std::string& image_name) {
#ifndef _WIN32
    const std::string image = folder_ / image_name;
    // A copy, because the process is to be listed under the file's own name.
    fs::copy_file("/bin/sleep", image);
    // The 120 seconds limit how long the process can outlive a test program that dies before
    // stopping it. The list has to end with a null pointer.
    char* argv[] = {const_cast<char*>(image.c_str()), const_cast<char*>("120"), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, image.c_str(), nullptr, nullptr, argv, environ) == 0) pid_ = pid;
#else
    (void)image_name;
#endif
}

RunningProgram::~RunningProgram() { stop(); }

void RunningProgram::stop() {
#ifndef _WIN32
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Collecting the exit status removes the process from the system's table, where a killed child
    // would otherwise linger. Setting the id to 0 afterwards makes a second stop() harmless,
    // including the one in the destructor.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
#endif
}

}  // namespace host_test
