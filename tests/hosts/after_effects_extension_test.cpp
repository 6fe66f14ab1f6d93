// The After Effects extension, replaced whole, and CEP's debug mode in the registry.

#include "hosts/after_effects_extension.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using delivery_test::Matches;
using host_test::files_under;
using host_test::PhaseRun;
using host_test::write_file;
using host_test::ZipItem;

const std::vector<std::string> after_effects_steps = {
    "After Effects: open it, then Window > Extensions > Quarn",
    "After Effects: Edit > Preferences > Scripting & Expressions, tick \"Allow Scripts to Write Files and Access "
    "Network\"",
};
const std::vector<ZipItem> extension = {
    {"CSXS/manifest.xml", "<ExtensionManifest Version=\"11.0\"/>\n"},
    {"index.html", "<!doctype html>\n"},
};

// A file that this process keeps from being deleted, as another program holding it
// open does on Windows; on Linux an immutable file (as root) or a folder without
// write access (otherwise) does the same.
class UndeletableFile {
public:
    explicit UndeletableFile(const std::string& path) : path_(path) {
        write_file(path, "held");
#ifdef _WIN32
        held_ =
            CreateFileW(fs::u8path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        held_up_ = held_ != INVALID_HANDLE_VALUE;
#else
        if (::geteuid() == 0) {
            held_up_ = set_immutable(true);
        } else {
            fs::permissions(fs::u8path(path).parent_path(), fs::perms::owner_write, fs::perm_options::remove);
            held_up_ = true;
        }
#endif
    }
    ~UndeletableFile() {
#ifdef _WIN32
        if (held_up_) CloseHandle(held_);
#else
        if (::geteuid() == 0) {
            if (held_up_) set_immutable(false);
        } else {
            std::error_code ignored;
            fs::permissions(fs::u8path(path_).parent_path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
#endif
    }
    UndeletableFile(const UndeletableFile&) = delete;
    UndeletableFile& operator=(const UndeletableFile&) = delete;

    bool held() const { return held_up_; }

private:
#ifdef _WIN32
    HANDLE held_ = INVALID_HANDLE_VALUE;
#else
    bool set_immutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
#endif
    std::string path_;
    bool held_up_ = false;
};

class AfterEffectsExtension : public host_test::PhaseTest {
protected:
    void SetUp() override {
        PhaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        folder = sandbox->roaming();
        for (const char* component : {"Adobe", "CEP", "extensions", "com.quarn.after-effects-plugin"}) {
            folder = platform::join_path(folder, component);
        }
    }

    PhaseRun install() {
        return host_test::run_phase([&](const EventSender& events) {
            return install_after_effects_extension(events, shelf.manifest(), shelf.server());
        });
    }
    std::vector<RunEvent> opening() const {
        return {RunEvent::step("Installing the After Effects extension"),
                RunEvent::detail("  1.0 " + shelf.address(PluginTarget::AfterEffects))};
    }
    // PlayerDebugMode under CSXS.{version}, or nothing when the key or value is missing.
    static std::optional<platform::RegistryValue> debug_mode(std::string_view version) {
        const platform::RegistryResult key =
            platform::open_registry_key("Software\\Adobe\\CSXS." + std::string(version));
        if (key.error != 0) return std::nullopt;
        platform::RegistryRead read = platform::read_registry_value(key.key, "PlayerDebugMode");
        if (read.error != 0) return std::nullopt;
        return read.value;
    }

    std::string folder;  // the extension folder
};

TEST_F(AfterEffectsExtension, InstallsAndSwitchesOnDebugModeForBothRuntimes) {
    shelf.put(PluginTarget::AfterEffects, extension);

    const PhaseRun run = install();

    ASSERT_TRUE(run.result.succeeded) << run.result.failure;
    EXPECT_EQ(run.result.manual_steps, after_effects_steps);
    std::vector<RunEvent> expected = opening();
    expected.push_back(RunEvent::ok("Installed to " + folder));
    expected.push_back(RunEvent::ok("PlayerDebugMode set for CSXS.11"));
    expected.push_back(RunEvent::ok("PlayerDebugMode set for CSXS.12"));
    EXPECT_EQ(run.events, expected);
    EXPECT_EQ(files_under(folder).size(), 2u);
    for (const char* version : {"11", "12"}) {
        const auto value = debug_mode(version);
        ASSERT_TRUE(value.has_value()) << "CSXS." << version;
        EXPECT_EQ(value->type, platform::reg_sz);
        EXPECT_EQ(value->bytes, (std::vector<std::uint8_t>{0x31, 0x00, 0x00, 0x00})) << "\"1\" as REG_SZ, 4 bytes";
    }
}

TEST_F(AfterEffectsExtension, AnExtraTopFolderFailsAndLeavesTheRegistryAlone) {
    shelf.put(PluginTarget::AfterEffects,
              {{"quarn-extension/CSXS/manifest.xml", "<ExtensionManifest/>\n"}, {"quarn-extension/index.html", ""}});

    const PhaseRun run = install();

    EXPECT_FALSE(run.result.succeeded);
    EXPECT_EQ(run.result.failure, "The extension did not unpack correctly into " + folder + ".");
    EXPECT_EQ(run.events, opening());
    EXPECT_FALSE(debug_mode("11").has_value());
    EXPECT_FALSE(debug_mode("12").has_value());
}

TEST_F(AfterEffectsExtension, ASecondRunReplacesTheFolderWhole) {
    std::vector<ZipItem> older = extension;
    older.emplace_back("old-panel.js", "from the older extension\n");
    shelf.put(PluginTarget::AfterEffects, older);
    ASSERT_TRUE(install().result.succeeded);
    const fs::path old_file = fs::u8path(platform::join_path(folder, "old-panel.js"));
    ASSERT_TRUE(fs::exists(old_file));
    fs::permissions(old_file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);  // read-only goes too

    shelf.put(PluginTarget::AfterEffects, extension);
    const PhaseRun again = install();

    ASSERT_TRUE(again.result.succeeded) << again.result.failure;
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_EQ(files_under(folder).size(), 2u);
}

TEST_F(AfterEffectsExtension, ADownloadThatFailsItsCheckChangesNothingOnDisk) {
    shelf.put(PluginTarget::AfterEffects, extension);
    ASSERT_TRUE(install().result.succeeded);
    const auto installed = files_under(folder);
    ASSERT_EQ(platform::delete_registry_tree("Software\\Adobe"), 0u);
    Manifest tampered = shelf.manifest();
    tampered.entries["after-effects"].download.sha256 = std::string(64, '0');

    const PhaseRun run = host_test::run_phase(
        [&](const EventSender& events) { return install_after_effects_extension(events, tampered, shelf.server()); });

    EXPECT_THAT(run.result.failure, testing::StartsWith("After Effects failed its checksum."));
    EXPECT_EQ(run.events, opening());
    EXPECT_EQ(files_under(folder), installed);
    EXPECT_FALSE(debug_mode("11").has_value());
}

TEST_F(AfterEffectsExtension, AFolderThatCannotBeRemovedEndsThePhase) {
    shelf.put(PluginTarget::AfterEffects, extension);
    const std::string held_path = platform::join_path(platform::join_path(folder, "CSXS"), "cep.log");
    UndeletableFile held(held_path);
    if (!held.held()) GTEST_SKIP() << "this file system cannot keep a file from being deleted";

    const PhaseRun run = install();

    EXPECT_FALSE(run.result.succeeded);
    EXPECT_THAT(run.result.failure, testing::StartsWith("could not replace " + folder + ": "));
    EXPECT_THAT(run.result.failure, Matches(".+ \\(os error \\d+\\)"));
    EXPECT_EQ(run.events, opening());
    EXPECT_TRUE(fs::exists(fs::u8path(held_path)));
    EXPECT_FALSE(debug_mode("11").has_value());
}

}  // namespace
