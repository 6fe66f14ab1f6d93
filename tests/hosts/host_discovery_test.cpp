// Finding the Blender versions and After Effects in a user's folders.

#include "hosts/host_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "platform/platform.h"
#include "platform/test_scratch.h"
#include "support/user_sandbox.h"

namespace {

namespace fs = std::filesystem;
using host_test::write_file;

void make_folder(const std::string& path) { fs::create_directories(fs::u8path(path)); }

// Reports failure instead of throwing, so a test can skip where links cannot be made. The link's
// parent folder has to exist already; the target does not.
bool make_folder_link(const std::string& target, const std::string& link) {
    std::error_code error;
    fs::create_directory_symlink(fs::u8path(target), fs::u8path(link), error);
    return !error;
}

class Discovery : public testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp at once and the test body does not run, so no test gets to use
        // the sandbox while it is empty.
        if (const auto why = UserSandbox::unavailable()) GTEST_SKIP() << *why;
        sandbox.emplace();
    }

    // Only joins the path. Tests use it both to create entries and to state the paths they expect
    // back.
    std::string blender(std::string_view version) const {
        return platform::join_path(sandbox->blender_versions_folder(), version);
    }
    // Without a name this is the Adobe folder itself, otherwise an entry directly inside it.
    std::string adobe(std::string_view name = {}) const {
        const std::string folder = platform::join_path(sandbox->program_files(), "Adobe");
        return name.empty() ? folder : platform::join_path(folder, name);
    }

    std::optional<UserSandbox> sandbox;
};

// The folders are created in a jumbled order, so the expected order cannot come from the sequence
// of creation.
struct OrderCase {
    std::vector<std::string> created;  // in this order
    std::vector<std::string> found;
};

class BlenderVersions : public Discovery, public testing::WithParamInterface<OrderCase> {};

TEST_P(BlenderVersions, AreTheSubfoldersInPlainByteOrder) {
    for (const std::string& version : GetParam().created) make_folder(blender(version));
    // Files are no versions, whatever their names.
    write_file(blender("4.3"), "not a version");
    // Writing a file also creates its parent folders, so even the case without versions has a
    // versions folder, one that holds files only.
    write_file(blender("notes.txt"), "not a version");

    std::vector<std::string> expected;
    for (const std::string& version : GetParam().found) expected.push_back(blender(version));
    EXPECT_EQ(find_blender_versions(), expected);
}

// Names are compared as bytes, not as numbers: "10.0" comes before "4.2" because '1' is less than
// '4', "4.10" comes before "4.2" for the same kind of reason, and "4.1" precedes "4.10" as its
// prefix.
INSTANTIATE_TEST_SUITE_P(Orders, BlenderVersions,
                         testing::Values(OrderCase{{"4.10", "2.93", "4.1", "3.6"}, {"2.93", "3.6", "4.1", "4.10"}},
                                         OrderCase{{"4.2", "10.0"}, {"10.0", "4.2"}},
                                         OrderCase{{"4.2", "4.0", "4.10"}, {"4.0", "4.10", "4.2"}}, OrderCase{{}, {}}));

// Covers two states that must give the same answer: the versions folder is missing, then present
// but empty.
TEST_F(Discovery, NoBlenderFolderIsNoVersion) {
    EXPECT_TRUE(find_blender_versions().empty());
    make_folder(sandbox->blender_versions_folder());
    EXPECT_TRUE(find_blender_versions().empty());
}

TEST_F(Discovery, ALinkToAFolderIsAVersionAndOneToAFileOrNothingIsNot) {
    make_folder(blender("4.2"));
    const std::string elsewhere = platform::join_path(sandbox->roaming(), "moved-4.1");
    make_folder(elsewhere);
    write_file(platform::join_path(sandbox->roaming(), "file.txt"), "x");
    // Only this first link decides whether to skip. The two below are expected not to count as
    // versions, so their errors are not examined.
    if (!make_folder_link(elsewhere, blender("4.1"))) {
        GTEST_SKIP() << "this system creates no symbolic links (Wine)";
    }
    std::error_code error;
    fs::create_symlink(fs::u8path(platform::join_path(sandbox->roaming(), "file.txt")), fs::u8path(blender("4.3")),
                       error);
    // The target is never created, so this link leads nowhere.
    fs::create_directory_symlink(fs::u8path(platform::join_path(sandbox->roaming(), "gone")),
                                 fs::u8path(blender("5.0")), error);

    // The version is reported by the link's own path, not by the place it leads to.
    EXPECT_EQ(find_blender_versions(), (std::vector<std::string>{blender("4.1"), blender("4.2")}));
}

struct AdobeCase {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool found;
};

class AfterEffects : public Discovery, public testing::WithParamInterface<AdobeCase> {};

TEST_P(AfterEffects, IsFoundByItsCaseSensitivePrefix) {
    // Made even when a case lists no entries, so EmptyAdobeFolder tests an empty folder and not a
    // missing one.
    make_folder(adobe());
    for (const std::string& folder : GetParam().folders) make_folder(adobe(folder));
    for (const std::string& file : GetParam().files) write_file(adobe(file), "x");
    EXPECT_EQ(find_after_effects(), GetParam().found);
}

// The match needs the full prefix in this spelling and a folder behind it. "After Effects 2024"
// lacks the first word, and a file with the right name is not enough.
INSTANTIATE_TEST_SUITE_P(
    Folders, AfterEffects,
    testing::Values(AdobeCase{"Year", {"Adobe After Effects 2024"}, {}, true},
                    AdobeCase{"Beta", {"Adobe After Effects (Beta)"}, {}, true},
                    AdobeCase{"BesideOthers", {"Adobe Photoshop 2024", "Adobe After Effects 2023"}, {}, true},
                    AdobeCase{"LowerCase", {"adobe after effects 2024"}, {}, false},
                    AdobeCase{"OtherProducts", {"Adobe Premiere Pro 2024", "After Effects 2024"}, {}, false},
                    AdobeCase{"AFileOfThatName", {}, {"Adobe After Effects 2024"}, false},
                    AdobeCase{"EmptyAdobeFolder", {}, {}, false}),
    [](const testing::TestParamInfo<AdobeCase>& param) { return std::string(param.param.name); });

TEST_F(Discovery, AfterEffectsIsNotFoundWithoutProgramFilesOrAdobe) {
    EXPECT_FALSE(find_after_effects()) << "no Adobe folder";
    make_folder(adobe("Adobe After Effects 2024"));
    // Shows that the folder is found while the variable is set, so the final check can fail only
    // because the variable is gone.
    ASSERT_TRUE(find_after_effects());
    test_scratch::EnvOverride unset("ProgramFiles", std::nullopt);
    EXPECT_FALSE(find_after_effects());
}

TEST_F(Discovery, NamesThatAreNotTextMatchAsReplacementCharactersAndKeepTheirPath) {
    if (test_scratch::is_windows()) {
        GTEST_SKIP() << "makes folder names of bytes that are not UTF-8, which only the Linux lane's file system holds";
    }
    // The byte FF never occurs in valid UTF-8. It stands after the prefix, so it must not prevent
    // the match.
    make_folder(adobe("Adobe After Effects \xFF"));
    EXPECT_TRUE(find_after_effects());

    make_folder(blender("4.\xFF"));
    make_folder(
        blender("\xFE"
                "x"));
    make_folder(blender("4.2"));
    // These three bytes are U+FFFD in UTF-8. The name starting with FE reads as that character for
    // matching, while the returned path keeps the raw byte; "4.\xFF" has its bad byte later and
    // does not match.
    EXPECT_EQ(sorted_subfolders(sandbox->blender_versions_folder(), "\xEF\xBF\xBD"),
              std::vector<std::string>{blender("\xFE"
                                               "x")});
    const std::vector<std::string> versions = find_blender_versions();
    // '4' is below FE, and after "4." the '2' is below FF, so this order holds for the raw bytes
    // and for their replacements alike.
    ASSERT_EQ(versions, (std::vector<std::string>{blender("4.2"), blender("4.\xFF"),
                                                  blender("\xFE"
                                                          "x")}));
    EXPECT_TRUE(platform::is_folder(versions[1])) << "the path still opens the folder";
}

}  // namespace
