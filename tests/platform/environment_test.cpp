/*
 * Checks what the platform layer takes from its surroundings: known folders, environment
 * variables, system error texts and the path separator. Variables are changed through EnvOverride,
 * whose effect ends with its scope, so the nested blocks decide which values each check sees.
 * Windows is asked for its real folders, while the other systems are checked with made-up HOME and
 * XDG values.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/test_scratch.h"

using platform::KnownFolder;
using test_scratch::EnvOverride;

namespace {

// On Windows a path counts as absolute with a drive and a backslash, as in C:\Users, or with two
// leading backslashes. C:name does not, since its third character is no backslash. The size is
// checked first so that the indexes stay in range.
bool is_absolute(const std::string& path) {
    if (test_scratch::is_windows()) {
        return (path.size() >= 3 && path[1] == ':' && path[2] == '\\') || path.rfind("\\\\", 0) == 0;
    }
    return !path.empty() && path.front() == '/';
}

}  // namespace

TEST(KnownFolders, AreAbsoluteExistingFolders) {
    if (test_scratch::is_windows()) {
        for (KnownFolder folder : {KnownFolder::Profile, KnownFolder::RoamingAppData, KnownFolder::LocalAppData}) {
            const auto path = platform::known_folder(folder);
            ASSERT_TRUE(path.has_value());
            EXPECT_TRUE(is_absolute(*path)) << *path;
            EXPECT_TRUE(platform::path_exists(*path)) << *path;
        }
        // The rest of the test is about HOME and the XDG variables, which decide the folders only
        // off Windows.
        return;
    }
    // Stays in force for the blocks below, until the last one hides it with an override of its
    // own.
    EnvOverride home("HOME", "/home/q");
    {
        EnvOverride config("XDG_CONFIG_HOME", "/cfg");
        EnvOverride data("XDG_DATA_HOME", "/data");
        EXPECT_EQ(platform::known_folder(KnownFolder::Profile), "/home/q");
        EXPECT_EQ(platform::known_folder(KnownFolder::RoamingAppData), "/cfg");
        EXPECT_EQ(platform::known_folder(KnownFolder::LocalAppData), "/data");
    }
    {
        // Unset or relative XDG folders fall back to the ones under the profile.
        EnvOverride config("XDG_CONFIG_HOME", std::nullopt);
        // A relative value is passed over as if it were unset, so the data folder comes from
        // /home/q and not from relative/data.
        EnvOverride data("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(platform::known_folder(KnownFolder::RoamingAppData), "/home/q/.config");
        EXPECT_EQ(platform::known_folder(KnownFolder::LocalAppData), "/home/q/.local/share");
    }
    {
        // With neither HOME nor XDG_CONFIG_HOME there is nothing to build a path from, so the
        // answer is empty rather than a relative .config.
        EnvOverride no_home("HOME", std::nullopt);
        EnvOverride config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(platform::known_folder(KnownFolder::Profile), std::nullopt);
        EXPECT_EQ(platform::known_folder(KnownFolder::RoamingAppData), std::nullopt);
    }
}

TEST(EnvVar, ReadsSetValuesAndNothingForUnset) {
    {
        // The literal is split before the e because e is a hex digit and would otherwise be read
        // as part of the \x9F escape.
        EnvOverride set("QUARN_TEST_VALUE",
                        "Gr\xC3\xBC\xC3\x9F"
                        "e \xE2\x9C\x93 \xF0\x9F\x98\x80");
        EXPECT_EQ(platform::env_var("QUARN_TEST_VALUE"),
                  "Gr\xC3\xBC\xC3\x9F"
                  "e \xE2\x9C\x93 \xF0\x9F\x98\x80");
    }
    // The override's scope has ended, so the variable is unset again.
    EXPECT_EQ(platform::env_var("QUARN_TEST_VALUE"), std::nullopt);
}

TEST(EnvVar, AbsentWhenNotValidUnicode) {
    // The value is set below with the system's own call, so this override is here to clear it when
    // the test ends.
    EnvOverride cleanup("QUARN_TEST_BROKEN", std::nullopt);
#ifdef _WIN32
    const wchar_t broken[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};  // a lone surrogate
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUARN_TEST_BROKEN", broken));
#else
    // The byte FF occurs nowhere in valid UTF-8. The literal is split because b is a hex digit
    // too.
    ASSERT_EQ(::setenv("QUARN_TEST_BROKEN",
                       "a\xFF"
                       "b",
                       1),
              0);
#endif
    EXPECT_EQ(platform::env_var("QUARN_TEST_BROKEN"), std::nullopt);
}

TEST(ErrorDescription, IsTrimmedSystemTextWithCode) {
    for (std::uint32_t code : {2u, 5u, 145u}) {
        const std::string text = platform::error_description(code);
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        // Some text has to stand before the suffix, which also keeps the index of its last
        // character below in range.
        ASSERT_GT(text.size(), suffix.size()) << text;
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        // For "No such file or directory (os error 2)" the suffix is 13 characters long, and the
        // character before it is the y of directory.
        const char last = text[text.size() - suffix.size() - 1];
        EXPECT_FALSE(last == ' ' || last == '\n' || last == '\r' || last == '\t') << text;
    }
    if (!test_scratch::is_windows()) {
        EXPECT_EQ(platform::error_description(2), "No such file or directory (os error 2)");
        EXPECT_EQ(platform::error_description(39), "Directory not empty (os error 39)");
        // Windows numbers the stand-in registry answers with.
        EXPECT_EQ(platform::error_description(platform::error_more_data), "More data is available. (os error 234)");
    }
}

TEST(JoinPath, AddsOneSeparatorBetweenComponents) {
    const std::string s(1, platform::path_separator());
    struct Case {
        std::string left, component, joined;
    };
    // A left part that already ends in either slash gets no second separator, whichever slash the
    // system itself uses. The component is added as it stands, spaces included.
    const Case cases[] = {
        {"C:", "Users", "C:" + s + "Users"},
        {"base" + s, "name", "base" + s + "name"},
        {"base\\", "name", "base\\name"},
        {"base/", "name", "base/name"},
        {"a" + s + "b", "c d", "a" + s + "b" + s + "c d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::join_path(c.left, c.component), c.joined) << c.left << " + " << c.component;
    }
}
