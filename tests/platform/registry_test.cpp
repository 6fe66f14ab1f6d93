/*
 * Checks the platform layer's registry calls by writing keys and values and reading them back,
 * comparing the type and the exact stored bytes instead of decoded text. Each test works below a
 * key named after itself, and the fixture points the file-backed store used outside Windows at a
 * scratch folder, so tests do not see each other's data. Calls report an error number, with 0 for
 * success, and the key object that comes with it owns the open handle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "platform/test_scratch.h"

using namespace std::literals;
using test_scratch::EnvOverride;
using test_scratch::Folder;

namespace {

// Puts the low byte first: U+00FC becomes FC 00, and U+1F600, a surrogate pair, becomes 3D D8 00
// DE. Callers pass views made with the sv suffix, whose length counts embedded and final NULs, so
// the terminators are part of the expected bytes.
std::vector<std::uint8_t> utf16le(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// Each test works in a key of its own; the stand-in's store lives in a scratch
// folder, and on Windows the key is deleted afterwards.
class Registry : public ::testing::Test {
protected:
    Registry() : config_("XDG_CONFIG_HOME", scratch_.path()) {}
    // Runs before the members are destroyed, while the override still points at the scratch store.
    // The result is ignored because a skipped test has no key to delete.
    ~Registry() override { (void)platform::delete_registry_tree(base_); }

    std::string key(std::string_view below) const { return base_ + "\\" + std::string(below); }

    // The order of these members matters: the folder must exist before the override reads its
    // path, and the override is undone before the folder is removed.
    Folder scratch_;
    EnvOverride config_;
    std::string base_ = "Software\\QuarnSetupTests\\" +
                        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

}  // namespace

TEST_F(Registry, CreateSetAndReadBackTypeAndExactBytes) {
    auto created = platform::create_registry_key(key("CSXS.11"));
    ASSERT_EQ(created.error, 0u) << platform::error_description(created.error);
    ASSERT_EQ(platform::set_registry_string(created.key, "PlayerDebugMode", "1"), 0u);
    // The literal is split because the "e" after \x9F would otherwise be read as one more
    // hexadecimal digit of the escape.
    ASSERT_EQ(platform::set_registry_string(created.key, "Text",
                                            "Gr\xC3\xBC\xC3\x9F"
                                            "e \xF0\x9F\x98\x80"),
              0u);

    // A separate handle, opened afresh, sees what was written.
    auto opened = platform::open_registry_key(key("csxs.11"));
    ASSERT_EQ(opened.error, 0u) << platform::error_description(opened.error);
    // Key and value names are found whatever their case, here in lower case after being written in
    // mixed case.
    const auto flag = platform::read_registry_value(opened.key, "playerdebugmode");
    ASSERT_EQ(flag.error, 0u);
    EXPECT_EQ(flag.value.type, platform::reg_sz);
    // One character of two bytes, then the two-byte terminator.
    EXPECT_EQ(flag.value.bytes, (std::vector<std::uint8_t>{'1', 0, 0, 0}));
    const auto text = platform::read_registry_value(opened.key, "Text");
    ASSERT_EQ(text.error, 0u);
    EXPECT_EQ(text.value.bytes, utf16le(u"Gr\u00FC\u00DFe \U0001F600\0"sv));

    // Setting again replaces the value.
    ASSERT_EQ(platform::set_registry_string(opened.key, "PlayerDebugMode", ""), 0u);
    // Written through one handle and read through the other, so both must see the same store. An
    // empty string still stores its terminator, hence two bytes and not none.
    EXPECT_EQ(platform::read_registry_value(created.key, "PlayerDebugMode").value.bytes,
              (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(Registry, ValuesOfOtherTypesAreKeptAsGiven) {
    auto created = platform::create_registry_key(key("Environment"));
    ASSERT_EQ(created.error, 0u);
    // All cases go to the same value name, so each write has to replace the type along with the
    // bytes. The multi-string has NULs inside it, which would cut it short if it were handled as
    // one string, and the last case has no bytes at all.
    const platform::RegistryValue cases[] = {
        {platform::reg_expand_sz, utf16le(u"%USERPROFILE%\\bin\0"sv)},
        {platform::reg_multi_sz, utf16le(u"a\0b\0\0"sv)},
        {platform::reg_dword, {1, 0, 0, 0}},
        {platform::reg_binary, {}},
    };
    for (const auto& value : cases) {
        ASSERT_EQ(platform::set_registry_value(created.key, "Path", value), 0u);
        const auto read = platform::read_registry_value(created.key, "Path");
        ASSERT_EQ(read.error, 0u);
        EXPECT_EQ(read.value.type, value.type);
        EXPECT_EQ(read.value.bytes, value.bytes);
    }
}

TEST_F(Registry, LargeValueNeedsMoreDataAndIsReadWhole) {
    auto created = platform::create_registry_key(key("Environment"));
    ASSERT_EQ(created.error, 0u);
    const std::string path(3000, 'p');  // 6002 bytes stored, beyond a 2048-byte buffer
    ASSERT_EQ(platform::set_registry_string(created.key, "Path", path), 0u);

    const auto small = platform::query_registry_value(created.key, "Path", 2048);
    EXPECT_EQ(small.error, platform::error_more_data);
    // A query whose buffer is too small still reports the full size, 3000 * 2 + 2 = 6002, so a
    // caller knows how much to ask for next.
    EXPECT_EQ(small.value.bytes.size(), 6002u);

    const auto whole = platform::read_registry_value(created.key, "Path");
    ASSERT_EQ(whole.error, 0u);
    EXPECT_EQ(whole.value.type, platform::reg_sz);
    // Stops the test here on a wrong size, since the checks below index into the bytes; 6000 is
    // where the terminator begins.
    ASSERT_EQ(whole.value.bytes.size(), 6002u);
    EXPECT_EQ(whole.value.bytes.front(), 'p');
    EXPECT_EQ(whole.value.bytes[6000], 0);
}

TEST_F(Registry, MissingValueAndMissingKeyAreFileNotFound) {
    auto created = platform::create_registry_key(key("Present"));
    ASSERT_EQ(created.error, 0u);
    EXPECT_EQ(platform::read_registry_value(created.key, "Absent").error, platform::error_file_not_found);

    // Opening never creates.
    EXPECT_EQ(platform::open_registry_key(key("Absent")).error, platform::error_file_not_found);
    EXPECT_EQ(platform::open_registry_key(key("Absent")).error, platform::error_file_not_found);
    // A failed open hands back a key that holds no handle.
    EXPECT_EQ(platform::open_registry_key(key("Absent")).key.handle(), nullptr);
}

TEST_F(Registry, CreateMakesEveryMissingParent) {
    auto created = platform::create_registry_key(key("A\\B\\C"));
    ASSERT_EQ(created.error, 0u);
    // Only the deepest key was asked for, yet each level above it can be opened on its own.
    EXPECT_EQ(platform::open_registry_key(key("A")).error, 0u);
    EXPECT_EQ(platform::open_registry_key(key("A\\B")).error, 0u);
    // Creating an existing key opens it and keeps its values.
    ASSERT_EQ(platform::set_registry_string(created.key, "v", "x"), 0u);
    auto again = platform::create_registry_key(key("A\\B\\C"));
    ASSERT_EQ(again.error, 0u);
    EXPECT_EQ(platform::read_registry_value(again.key, "v").error, 0u);
}

TEST_F(Registry, KeyMovesKeepOneOwner) {
    auto created = platform::create_registry_key(key("Moved"));
    ASSERT_EQ(created.error, 0u);
    platform::RegistryKey moved = std::move(created.key);
    // The source has to be empty after a move; otherwise both objects would close the same handle
    // when they are destroyed.
    EXPECT_EQ(created.key.handle(), nullptr);
    platform::RegistryKey target;
    target = std::move(moved);
    EXPECT_EQ(platform::set_registry_string(target, "v", "x"), 0u);
    // A key that holds nothing is refused, not crashed on.
    EXPECT_NE(platform::set_registry_string(moved, "v", "x"), 0u);
    EXPECT_NE(platform::query_registry_value(moved, "v", 16).error, 0u);
}

TEST_F(Registry, StandInStoreIsWrittenWholeAndCheckedOnRead) {
    if (test_scratch::is_windows()) {
        GTEST_SKIP() << "the file-backed store is the stand-in's own";
    }
    auto created = platform::create_registry_key(key("Store"));
    ASSERT_EQ(created.error, 0u);
    ASSERT_EQ(platform::set_registry_string(created.key, "name with spaces", "v"), 0u);
    const auto folder = std::filesystem::path(scratch_.path()) / "quarn-setup-registry";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"current-user"});  // no temporary left behind

    // The temporary stream closes at the end of the statement, so the line is in the file before
    // the next read. The value itself is still intact, but one bad line makes the whole store
    // count as corrupt, even through a key opened earlier.
    std::ofstream(folder / "current-user", std::ios::app) << "garbage\n";
    EXPECT_EQ(platform::read_registry_value(created.key, "name with spaces").error, platform::error_registry_corrupt);
    EXPECT_EQ(platform::error_description(platform::error_registry_corrupt),
              "The configuration registry database is corrupt. (os error 1009)");
}
