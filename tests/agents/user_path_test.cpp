/*
 * Checks how add_to_user_path edits a PATH value in a scratch registry key: what it appends, what
 * it leaves alone and which event it sends. The fixture makes a key and an event channel for each
 * test, and the table test replaces the key before each case. Values are built as raw UTF-16
 * bytes, so type, separators and terminator are compared exactly. The remaining tests cover a
 * value that is not text and a key that does not exist.
 */
#include "agents/user_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agents/agent_machine.h"
#include "platform/platform.h"
#include "platform/unicode.h"

namespace {

using agent_test::ScratchKey;
using platform::RegistryValue;

const std::string folder = "C:\\Users\\q\\AppData\\Local\\cursor-agent";

// Writes each unit low byte first, the order Windows uses in the registry: u'A' (0x0041) becomes
// 41 00. Units are copied without any conversion, so a lone surrogate survives and can be
// compared.
std::vector<std::uint8_t> utf16_bytes(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// The stored text includes its terminating null, so "C:\A" takes 5 units, or 10 bytes, and an
// empty text still takes 2 bytes.
RegistryValue text_value(std::uint32_t type, const std::u16string& text) {
    return RegistryValue{type, utf16_bytes(text + u'\0')};
}

std::u16string u16(std::string_view utf8) { return platform::utf8_to_utf16(utf8); }

class UserPath : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_scratch::is_windows()) {
            // The stand-in's registry file lives in the roaming folder.
            config_.emplace("XDG_CONFIG_HOME", scratch_.path());
        }
        // Made after the override above, so that the key already sees the redirected folder.
        key_.emplace();
    }

    // Empties the channel after the call, so the result holds just the messages of this run and
    // the next run starts with none waiting.
    std::vector<RunEvent> add(std::string_view folder_text) {
        add_to_user_path(events_.first, folder_text, key_->path());
        std::vector<RunEvent> all;
        while (auto event = events_.second.try_receive()) all.push_back(std::move(*event));
        return all;
    }

    // Members are destroyed in reverse order: the key goes first, then the environment override,
    // then the folder both depend on. Keep this order when adding fields.
    test_scratch::Folder scratch_;
    std::optional<test_scratch::EnvOverride> config_;
    std::optional<ScratchKey> key_;
    std::pair<EventSender, EventReceiver> events_ = make_event_channel();
};

// One row of the table. An empty `before` means the key starts without a PATH value. At least one
// of the two must be set, because the test dereferences the expected value at its end.
struct PathCase {
    const char* name;
    std::optional<RegistryValue> before;
    std::optional<RegistryValue> after;  // nothing: left exactly as it was, and no message
};

// This and the next constant are built from `folder`, so they must stay below it: globals in one
// file are initialized from top to bottom.
const RunEvent added = RunEvent::ok("Added " + folder + " to your PATH");
const std::u16string f = platform::utf8_to_utf16(folder);
// Each entry is 38 characters plus its number and a semicolon: 10 entries of 40 and 50 of 41 make
// 2,450 characters, or 4,900 bytes.
const std::u16string long_entries = [] {
    std::u16string text;
    for (int i = 0; i < 60; ++i) text += u"C:\\Tools\\some rather long folder name " + u16(std::to_string(i)) + u";";
    return text;  // far beyond the first 2,048-byte read
}();

TEST_F(UserPath, AppendsTheFolderOnceAndKeepsEveryOtherEntryAsItWas) {
    using platform::reg_expand_sz;
    using platform::reg_multi_sz;
    using platform::reg_sz;
    // Trailing semicolons collapse into the one separator before the new folder, while empty
    // entries further inside stay. The multi-string row passes the length 11 explicitly (4 + 1 + 4
    // + 2 units), because a plain literal would end at its first null.
    const PathCase cases[] = {
        {"no value yet", std::nullopt, text_value(reg_sz, f)},
        {"one entry", text_value(reg_sz, u"C:\\A"), text_value(reg_sz, u"C:\\A;" + f)},
        {"trailing semicolon", text_value(reg_sz, u"C:\\A;"), text_value(reg_sz, u"C:\\A;" + f)},
        {"three trailing semicolons", text_value(reg_sz, u"C:\\A;;;"), text_value(reg_sz, u"C:\\A;" + f)},
        {"only spaces", text_value(reg_sz, u"   "), text_value(reg_sz, f)},
        {"empty", text_value(reg_sz, u""), text_value(reg_sz, f)},
        {"empty entries and spaces inside stay", text_value(reg_sz, u" C:\\A ;;C:\\B"),
         text_value(reg_sz, u" C:\\A ;;C:\\B;" + f)},
        {"another case and trailing backslashes",
         text_value(reg_sz, u"C:\\A;c:\\users\\Q\\appdata\\LOCAL\\Cursor-Agent\\\\;C:\\B"), std::nullopt},
        {"already there", text_value(reg_expand_sz, u"%SystemRoot%;" + f), std::nullopt},
        {"a %VAR% form is other text", text_value(reg_sz, u"%LOCALAPPDATA%\\cursor-agent"),
         text_value(reg_sz, u"%LOCALAPPDATA%\\cursor-agent;" + f)},
        {"a leading space is other text", text_value(reg_sz, u" " + f), text_value(reg_sz, u" " + f + u";" + f)},
        {"letters outside ASCII must be equal exactly",
         text_value(reg_sz, u16("C:\\Users\\q\\AppData\\Local\\CURSOR-\xC3\x84GENT")),
         text_value(reg_sz, u16("C:\\Users\\q\\AppData\\Local\\CURSOR-\xC3\x84GENT;") + f)},
        {"expandable stays expandable", text_value(reg_expand_sz, u"%USERPROFILE%\\bin"),
         text_value(reg_expand_sz, u"%USERPROFILE%\\bin;" + f)},
        {"several strings become one expandable text",
         RegistryValue{reg_multi_sz, utf16_bytes(std::u16string(u"C:\\A\0C:\\B\0\0", 11))},
         text_value(reg_expand_sz, u"C:\\A;C:\\B;" + f)},
        {"several strings holding it",
         RegistryValue{reg_multi_sz, utf16_bytes(u"C:\\A" + std::u16string(1, u'\0') + f + u'\0' + u'\0')},
         std::nullopt},
        {"longer than the first read", text_value(reg_expand_sz, long_entries + u"C:\\Z"),
         text_value(reg_expand_sz, long_entries + u"C:\\Z;" + f)},
        // Other entries are kept code unit for code unit, even a lone surrogate.
        {"odd text kept", text_value(reg_sz, std::u16string(u"C:\\\xD800x;C:\\\u00E9")),
         text_value(reg_sz, std::u16string(u"C:\\\xD800x;C:\\\u00E9;") + f)},
    };
    for (const PathCase& c : cases) {
        // emplace destroys the previous key before it makes the next one, so no case sees the
        // value left by the one before it.
        key_.emplace();
        if (c.before) key_->set_path_value(*c.before);
        const std::vector<RunEvent> sent = add(folder);
        if (c.after) {
            EXPECT_EQ(sent, std::vector<RunEvent>{added}) << c.name;
            // Type and bytes are compared separately, since an expandable value turned into a
            // plain one could still hold the same bytes.
            const auto now = key_->path_value();
            ASSERT_TRUE(now.has_value()) << c.name;
            EXPECT_EQ(now->type, c.after->type) << c.name;
            EXPECT_EQ(now->bytes, c.after->bytes) << c.name;
            // A second run finds the folder and writes nothing.
            EXPECT_TRUE(add(folder).empty()) << c.name;
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
        }
        // Read again after the second run, so this also shows that a repeated call did not append
        // the folder twice, and that a case without a message kept its original bytes.
        const auto final_value = key_->path_value();
        const auto& expected = c.after ? c.after : c.before;
        // This has to be an ASSERT, because the next line dereferences both values.
        ASSERT_EQ(final_value.has_value(), expected.has_value()) << c.name;
        EXPECT_EQ(final_value->bytes, expected->bytes) << c.name;
    }
}

// Appending text to a number would destroy it, so the expected result is a warning that tells the
// user to add the folder by hand, with bytes and type unchanged.
TEST_F(UserPath, AValueThatIsNotTextIsNeverReplaced) {
    const RegistryValue dword{platform::reg_dword, {1, 0, 0, 0}};
    key_->set_path_value(dword);
    EXPECT_EQ(add(folder), std::vector<RunEvent>{RunEvent::warn(
                               "could not update your PATH: its value is stored as registry type 4, not as text, so it "
                               "was left as it is. Add " +
                               folder + " to your PATH yourself.")});
    EXPECT_EQ(key_->path_value()->bytes, dword.bytes);
    EXPECT_EQ(key_->path_value()->type, platform::reg_dword);
}

TEST_F(UserPath, AMissingKeyIsNotCreated) {
    const std::string missing = key_->path() + "\\Missing";
    // Called directly because add() passes the path of the existing scratch key.
    add_to_user_path(events_.first, folder, missing);
    const auto event = events_.second.try_receive();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, RunEvent::warn("could not open your environment settings: " +
                                     platform::error_description(platform::error_file_not_found)));
    // A nonzero error on opening shows that the failed call did not create the key along the way.
    EXPECT_NE(platform::open_registry_key(missing).error, 0u);
}

}  // namespace
