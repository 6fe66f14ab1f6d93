/*
 * Checks two helpers for install scripts: script_value, which pulls a quoted value out of script
 * text, and is_plain_folder_name, which decides whether a text can serve as one folder name on
 * Windows. Both are driven by tables of inputs, and a failing row prints its input.
 */
#include "cursor/install_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// `name` is given without its dollar sign. An empty optional means nothing was found, which
// differs from a found but empty text.
struct ValueCase {
    const char* script;
    const char* name;
    std::optional<std::string> value;
};

TEST(ScriptValue, TakesTheSingleQuotedTextAfterTheFirstOccurrence) {
    const ValueCase cases[] = {
        {"$downloadUrl = 'https://d.example/lab/1.0/'\n$version = '1.0'", "downloadUrl", "https://d.example/lab/1.0/"},
        {"$version = '2025.01.02-abc'\r\n", "version", "2025.01.02-abc"},
        // The first occurrence decides: a longer name, or a use rather than an assignment.
        {"$versionInfo = 'x'\n$version = '1.0'", "version", "x"},
        {"Write-Host $version\n$version = '1.0'", "version", "1.0"},
        {"$version = ''", "version", ""},
        // Double quotes are not read: the next single-quoted text is taken, if any.
        {"$downloadUrl = \"https://d.example/\"\n$x = 'later'", "downloadUrl", "later"},
        {"$downloadUrl = \"https://d.example/\"", "downloadUrl", std::nullopt},
        {"$version = '1.0", "version", std::nullopt},
        {"$Version = '1.0'", "version", std::nullopt},  // case-sensitive
        {"version = '1.0'", "version", std::nullopt},
        {"", "version", std::nullopt},
    };
    for (const ValueCase& c : cases) {
        EXPECT_EQ(script_value(c.script, c.name), c.value) << c.script;
    }
}

TEST(PlainFolderName, AcceptsOneNameRefusesWhatWindowsWouldReadOtherwise) {
    // Only whole device names are reserved: COM10 has two digits, LPT has none, and con-1 merely
    // begins like one.
    for (const char* name : {"2025.01.02-abc", "1.0", "a b", "v1.0.0+build", ".hidden", "con-1", "COM10", "LPT"}) {
        EXPECT_TRUE(is_plain_folder_name(name)) << name;
    }
    // The literal with \x01 is split in two because a following b would be read as another hex
    // digit. The null case passes its length, or the text would end after "a". An extension does
    // not free a device name, even with a space before the dot.
    const std::string refused[] = {
        "",
        ".",
        "..",
        "a/b",
        "a\\b",
        "..\\x",
        "C:x",
        "a:b",
        "a\x01"
        "b",
        std::string("a\0b", 3),
        "a<b",
        "a>b",
        "a\"b",
        "a|b",
        "a?b",
        "a*b",
        "1.0.",
        "1.0 ",
        "CON",
        "con",
        "NUL.txt",
        "Aux",
        "prn",
        "COM1",
        "lpt9.log",
        "COM\xC2\xB9",
        "CONIN$",
        "conout$",
        "NUL .txt",
    };
    for (const std::string& name : refused) {
        EXPECT_FALSE(is_plain_folder_name(name)) << name;
    }
}

}  // namespace
