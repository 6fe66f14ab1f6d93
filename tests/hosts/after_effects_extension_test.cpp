// The After Effects extension, replaced whole, and CEP's debug mode in the registry.

#include "hosts/after_effects_extension.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using delivery_test::Matches;
using host_test::files_under;
using host_test::PhaseRun;
using host_test::write_file;
using host_test::ZipItem;

// Two steps, not three: the second is made of adjacent literals that the compiler joins.
const std::vector<std::string> after_effects_steps = {
    "After Effects: open it, then Window > Extensions > Quarn",
    "After Effects: Edit > Preferences > Scripting & Expressions, tick \"Allow Scripts to Write Files and Access "
    "Network\"",
};
// The entries start at the top of the archive, with no folder around them; a package wrapped in
// one is refused.
const std::vector<ZipItem> extension = {
    {"CSXS/manifest.xml", "<ExtensionManifest Version=\"11.0\"/>\n"},
    {"index.html", "<!doctype html>\n"},
};

// Runs install_after_effects_extension against packages served from the shelf. A test puts a
// package there, calls install(), then compares the result, the events, the extension folder and
// the PlayerDebugMode values. The put has to come first, because install() asks the shelf for its
// manifest on each call.
class AfterEffectsExtension : public host_test::PhaseTest {
protected:
    void SetUp() override {
        PhaseTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so this one
        // would carry on with a sandbox that may not be ready.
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
    // The events before the download has been accepted. Failing runs are compared with exactly
    // these, which shows that they reported no "Installed to" or debug mode line.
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

    // The folder the extension folder lies in, beside other extensions.
    std::string extensions() const { return folder.substr(0, folder.find_last_of("\\/")); }

    std::string folder;  // the extension folder
};

TEST_F(AfterEffectsExtension, InstallsAndSwitchesOnDebugModeForBothRuntimes) {
    shelf.put(PluginTarget::AfterEffects, extension);

    const PhaseRun run = install();

    ASSERT_TRUE(run.result.succeeded) << run.result.failure;
    EXPECT_EQ(run.result.manual_steps, after_effects_steps);
    // The order matters: the files are in place before debug mode is switched on for either
    // runtime.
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
        // Registry strings are UTF-16LE and include their terminator: 31 00 is "1" and 00 00 ends
        // it.
        EXPECT_EQ(value->bytes, (std::vector<std::uint8_t>{0x31, 0x00, 0x00, 0x00})) << "\"1\" as REG_SZ, 4 bytes";
    }
}

TEST_F(AfterEffectsExtension, AnExtraTopFolderFailsAndLeavesTheRegistryAlone) {
    // Unpacked as it is, this puts the manifest at quarn-extension/CSXS/manifest.xml below the
    // extension folder, one level too deep.
    shelf.put(PluginTarget::AfterEffects,
              {{"quarn-extension/CSXS/manifest.xml", "<ExtensionManifest/>\n"}, {"quarn-extension/index.html", ""}});

    const PhaseRun run = install();

    EXPECT_FALSE(run.result.succeeded);
    EXPECT_EQ(run.result.failure, "The extension did not unpack correctly into " + folder + ".");
    EXPECT_EQ(run.events, opening());
    // The registry is written only after the unpacked layout has been accepted, so a bad package
    // leaves both values unset.
    EXPECT_FALSE(debug_mode("11").has_value());
    EXPECT_FALSE(debug_mode("12").has_value());
}

TEST_F(AfterEffectsExtension, ASecondRunReplacesTheFolderWhole) {
    std::vector<ZipItem> older = extension;
    // The newer package lacks this file, so unpacking over the old folder would leave it behind;
    // only replacing the folder removes it.
    older.emplace_back("old-panel.js", "from the older extension\n");
    shelf.put(PluginTarget::AfterEffects, older);
    ASSERT_TRUE(install().result.succeeded);
    // The folder is held as UTF-8 text, and u8path reads it as such on Windows too.
    const fs::path old_file = fs::u8path(platform::join_path(folder, "old-panel.js"));
    ASSERT_TRUE(fs::exists(old_file));
    // On Windows, taking the write permission away sets the read-only attribute, which makes a
    // plain delete fail.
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
    // The first install has already set debug mode. Clearing it means that a value found at the
    // end could only come from the second run.
    ASSERT_EQ(platform::delete_registry_tree("Software\\Adobe"), 0u);
    // A copy, so the shelf goes on serving the good package; only the expected digest is wrong,
    // though it has the right length of 64 hex digits.
    Manifest tampered = shelf.manifest();
    tampered.entries["after-effects"].download.sha256 = std::string(64, '0');

    const PhaseRun run = host_test::run_phase(
        [&](const EventSender& events) { return install_after_effects_extension(events, tampered, shelf.server()); });

    EXPECT_THAT(run.result.failure, testing::StartsWith("After Effects failed its checksum."));
    EXPECT_EQ(run.events, opening());
    EXPECT_EQ(files_under(folder), installed);
    EXPECT_FALSE(debug_mode("11").has_value());
}

TEST_F(AfterEffectsExtension, AFolderThatCannotBeSetAsideEndsThePhaseAndStaysAsItWas) {
    shelf.put(PluginTarget::AfterEffects, extension);
    ASSERT_TRUE(install().result.succeeded);
    ASSERT_EQ(platform::delete_registry_tree("Software\\Adobe"), 0u);
    test_scratch::FolderHeldInPlace held(folder, "cep.log");
    if (!held.held()) GTEST_SKIP() << "nothing here can keep a folder from being renamed";
    // Taken once the hold is in place, so that anything the hold itself adds to the folder is part
    // of the comparison.
    const auto installed = files_under(extensions());
    std::vector<ZipItem> newer = extension;
    newer.emplace_back("new-panel.js", "from the newer extension\n");
    shelf.put(PluginTarget::AfterEffects, newer);

    const PhaseRun run = install();

    // The newer package is sound and passes its checksum, so the hold on the old folder is what
    // ends this run.
    EXPECT_FALSE(run.result.succeeded);
    EXPECT_THAT(run.result.failure, testing::StartsWith("could not replace " + folder + ": "));
    EXPECT_THAT(run.result.failure, Matches(".+ \\(os error \\d+\\)"));
    // Windows waits the hold out first, and says so once it has waited a second; the
    // stand-in tries once.
    std::vector<RunEvent> expected = opening();
    if (test_scratch::is_windows()) {
        expected.push_back(RunEvent::detail("  Waiting for " + folder +
                                            ": another program has it open (a virus scanner or the search indexer, "
                                            "most likely)."));
    }
    EXPECT_EQ(run.events, expected);
    held.release();
    EXPECT_EQ(files_under(extensions()), installed) << "the old extension as it was";
    EXPECT_EQ(host_test::names_in(extensions()), std::set<std::string>{"com.quarn.after-effects-plugin"})
        << "nothing staged beside it";
    EXPECT_FALSE(debug_mode("11").has_value());
}

TEST_F(AfterEffectsExtension, ADamagedPackageLeavesTheOldExtensionAsItWas) {
    shelf.put(PluginTarget::AfterEffects, extension);
    ASSERT_TRUE(install().result.succeeded);
    ASSERT_EQ(platform::delete_registry_tree("Software\\Adobe"), 0u);
    // Covers the parent folder, not just the extension, so that files staged in a neighbouring
    // folder would show up as a difference.
    const auto installed = files_under(extensions());
    // Its third entry fails its CRC-32; the manifest's digest is that of these very bytes.
    shelf.put(PluginTarget::AfterEffects, {{"CSXS/manifest.xml", "<ExtensionManifest Version=\"12.0\"/>\n"},
                                           {"index.html", "<!doctype html>\n"},
                                           {"panel.js", "// newer\n", false, delivery_test::crc32("other")}});

    const PhaseRun run = install();

    // The digest matches, so the run gets past the checksum and fails while unpacking. The
    // unpacker's text comes through unchanged, without a prefix.
    EXPECT_EQ(run.result.failure, "CRC error");
    EXPECT_EQ(run.events, opening());
    EXPECT_EQ(files_under(extensions()), installed);
    EXPECT_EQ(host_test::names_in(extensions()), std::set<std::string>{"com.quarn.after-effects-plugin"})
        << "nothing staged beside it";
    EXPECT_FALSE(debug_mode("11").has_value());
}

}  // namespace
