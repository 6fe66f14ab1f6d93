/*
 * Exercises the manifest parser, the lookup of a target's entry and the building of a package's
 * address, all in memory. Parsing tests pass text through parse(), which hands its bytes to
 * parse_manifest, then read either the Manifest inside the Outcome or its failure message. Refused
 * documents mostly sit in a table that checks the general form of the message, while separate
 * tests pin exact wording and positions. The lookup test fills a Manifest by hand, so it does not
 * depend on the parser. The tests share no mutable state and need no order.
 */
#include "delivery/manifest.h"

#include "delivery_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using delivery_test::Matches;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The length comes from the view, not from a terminator, so a document with a NUL inside a
// std::string reaches the parser whole. A plain literal is still cut at its first NUL when it
// becomes a view.
Outcome<Manifest> parse(std::string_view text) {
    return parse_manifest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(ManifestParse, ReadsEntriesAndSkipsUnknownMembers) {
    // The literal starts with a space and a tab and ends with a line break and spaces, so white
    // space around the object is covered too. The first "bytes" is 2^64 - 1, the largest value
    // that fits. Under "something-else", the "href" of 5 and the "bytes" of "no" sit inside an
    // unknown member, so their wrong types must not matter and they must not count as repeats of
    // the listed names.
    const auto manifest = parse(R"( 	
{
  "blender": {
    "version": "1.4.0",
    "notes": {"nested": [1, {"x": null}, "s"], "again": true},
    "download": {
      "href": "/downloads/blender/quarn.zip",
      "bytes": 18446744073709551615,
      "sha256": "ab12",
      "mirrors": [null, false, -1.5e3],
      "extra": null
    },
    "extra": []
  },
  "something-else": {"download": {"href": "x.zip", "unknown": {"href": 5, "bytes": "no"}}},
  "after-effects": {"download": {"href": "ae.zip", "bytes": 0}}
}
   )");
    ASSERT_TRUE(manifest.ok()) << manifest.message();
    // Three entries, because a top-level key that names no known target is kept like the others.
    ASSERT_EQ(manifest->entries.size(), 3u);
    const Entry& blender = manifest->entries.at("blender");
    EXPECT_EQ(blender.version, "1.4.0");
    EXPECT_EQ(blender.download.href, "/downloads/blender/quarn.zip");
    EXPECT_EQ(blender.download.bytes, 18446744073709551615u);
    EXPECT_EQ(blender.download.sha256, "ab12");
    const Entry& other = manifest->entries.at("something-else");
    EXPECT_EQ(other.download.href, "x.zip");
    // Absent "bytes", "sha256" and "version" read as 0 and empty text rather than as an error.
    EXPECT_EQ(other.download.bytes, 0u);
    EXPECT_EQ(other.download.sha256, "");
    EXPECT_EQ(other.version, "");
}

TEST(ManifestParse, EmptyObjectAndHrefAloneAreValid) {
    const auto empty = parse("{}");
    ASSERT_TRUE(empty.ok()) << empty.message();
    EXPECT_TRUE(empty->entries.empty());

    const auto minimal = parse(R"({"premiere-pro":{"download":{"href":"p.zip"}}})");
    ASSERT_TRUE(minimal.ok()) << minimal.message();
    const Entry& entry = minimal->entries.at("premiere-pro");
    EXPECT_EQ(entry.version, "");
    EXPECT_EQ(entry.download.href, "p.zip");
    EXPECT_EQ(entry.download.bytes, 0u);
    EXPECT_EQ(entry.download.sha256, "");
}

TEST(ManifestParse, RepeatedTopLevelKeyKeepsTheLaterEntry) {
    // A repeated key is accepted at the top level only; inside an entry, a listed member given
    // twice refuses the document. The second "blender" leaves out bytes and version, so a merge of
    // the two would show up as 5 and "1".
    const auto manifest = parse(R"({"blender":{"version":"1","download":{"href":"old.zip","bytes":5}},
                                    "blender":{"download":{"href":"new.zip"}}})");
    ASSERT_TRUE(manifest.ok()) << manifest.message();
    const Entry& entry = manifest->entries.at("blender");
    EXPECT_EQ(entry.download.href, "new.zip");
    EXPECT_EQ(entry.download.bytes, 0u);  // nothing of the earlier entry survives
    EXPECT_EQ(entry.version, "");
}

TEST(ManifestParse, UnknownMembersMayHoldNumbersPastADouble) {
    // 10 to the power 400, written out as 401 digits. A double ends near 1.8e308, so a reader that
    // converts every number would fail on it even where the value is unused.
    const std::string huge = "1" + std::string(400, '0');
    for (const std::string& number : {std::string("1e400"), std::string("-1E+400"), huge, std::string("2.5e99999")}) {
        // The number stands in four places: directly in an entry, in an array inside "download",
        // in an object within that array, and as the value of "other". The first three are
        // skipped, so the failure has to come from the fourth.
        const auto manifest = parse(R"({"blender":{"size":)" + number + R"(,"download":{"href":"a","n":[)" + number +
                                    R"(,{"m":)" + number + R"(}]}},"other":)" + number + "}");
        // "other" is an entry, not a skipped member: it must still be an object.
        ASSERT_FALSE(manifest.ok()) << number;
        EXPECT_THAT(manifest.message(), StartsWith("The download manifest could not be read: an entry is not an "
                                                   "object at line 1, column "))
            << number;

        // The same document without "other", which shows that the skipped numbers were not what
        // refused the first one.
        const auto skipped = parse(R"({"blender":{"size":)" + number + R"(,"download":{"href":"a","n":[)" + number +
                                   R"(,{"m":)" + number + R"(}]}}})");
        ASSERT_TRUE(skipped.ok()) << number << ": " << skipped.message();
        EXPECT_EQ(skipped->entries.at("blender").download.href, "a");
    }
}

TEST(ManifestParse, HrefWithANulIsRefused) {
    const auto manifest = parse(R"({"blender":{"download":{"href":"a.zip\u0000.evil/b.zip"}}})");
    ASSERT_FALSE(manifest.ok());
    // Column 55 is the closing quote of the href value: the value opens at column 32, the escape
    // takes columns 38 to 43, and the text after it runs to column 54. The check works on the
    // decoded string, so the place given is the end of the whole value, not the escape.
    EXPECT_EQ(manifest.message(),
              "The download manifest could not be read: \"href\" holds a NUL character at line 1, "
              "column 55");
}

TEST(ManifestParse, UnknownMemberTwiceIsFine) {
    // The check for repeats covers the listed members only. "x" repeats within the entry and "y"
    // within "download", the second time with another type.
    const auto manifest = parse(R"({"blender":{"x":1,"x":2,"download":{"href":"a","y":[],"y":{}}}})");
    ASSERT_TRUE(manifest.ok()) << manifest.message();
}

// One row of the table of refused documents.
struct Invalid {
    // Becomes the test's name once other characters turn into underscores, so two rows must still
    // differ after that: "UTF-8" and "UTF 8" would collide.
    const char* what;
    // A std::string rather than a pointer, so that the row with a NUL after the object keeps its
    // third byte.
    std::string document;
};

class ManifestInvalid : public ::testing::TestWithParam<Invalid> {};

// Checks what all refusals share: the opening words, a line and column, and no text from the JSON
// library's exceptions. A new row needs no expected message here; exact wording belongs in
// NamesTheProblemAndWhereItIs.
TEST_P(ManifestInvalid, IsRefusedWholeWithLineAndColumn) {
    const auto manifest = parse(GetParam().document);
    ASSERT_FALSE(manifest.ok());
    EXPECT_THAT(manifest.message(), StartsWith("The download manifest could not be read: "));
    EXPECT_THAT(manifest.message(), Matches(".+ at line [0-9]+, column [0-9]+"));
    EXPECT_THAT(manifest.message(), Not(HasSubstr("json.exception"))) << "the JSON library's own prefix";
}

const Invalid invalid_documents[] = {
    // Shape
    {"byte-order mark", "\xEF\xBB\xBF{}"},
    {"text after the object", "{} x"},
    {"second object", "{}{}"},
    {"array at the top", "[]"},
    {"string at the top", R"("blender")"},
    {"entry is a number", R"({"blender": 1})"},
    {"entry is null", R"({"blender": null})"},
    {"entry is an array", R"({"blender": []})"},
    {"no download", R"({"blender": {"version": "1"}})"},
    {"no download in an unused entry", R"({"blender": {"download": {"href": "a"}}, "other": {}})"},
    {"download is a string", R"({"blender": {"download": "a.zip"}})"},
    {"download is null", R"({"blender": {"download": null}})"},
    {"no href", R"({"blender": {"download": {"bytes": 1}}})"},
    {"href is a number", R"({"blender": {"download": {"href": 1}}})"},
    {"href is null", R"({"blender": {"download": {"href": null}}})"},
    {"href is an object", R"({"blender": {"download": {"href": {}}}})"},
    {"bytes negative", R"({"blender": {"download": {"href": "a", "bytes": -1}}})"},
    {"bytes minus zero", R"({"blender": {"download": {"href": "a", "bytes": -0}}})"},
    {"bytes fractional", R"({"blender": {"download": {"href": "a", "bytes": 1.5}}})"},
    {"bytes whole but written as a fraction", R"({"blender": {"download": {"href": "a", "bytes": 2.0}}})"},
    {"bytes with exponent", R"({"blender": {"download": {"href": "a", "bytes": 1e3}}})"},
    {"bytes as a string", R"({"blender": {"download": {"href": "a", "bytes": "12"}}})"},
    {"bytes null", R"({"blender": {"download": {"href": "a", "bytes": null}}})"},
    {"bytes true", R"({"blender": {"download": {"href": "a", "bytes": true}}})"},
    {"bytes past 64 bits", R"({"blender": {"download": {"href": "a", "bytes": 18446744073709551616}}})"},
    {"bytes past a double", R"({"blender": {"download": {"href": "a", "bytes": 1e400}}})"},
    {"version past a double", R"({"blender": {"version": -1e400, "download": {"href": "a"}}})"},
    {"a number past a double, then text", R"({"blender": {"x": 1e400.5, "download": {"href": "a"}}})"},
    {"surrogate escape unpaired", R"({"blender": {"download": {"href": "\ud800"}}})"},
    {"bytes with a leading zero", R"({"blender": {"download": {"href": "a", "bytes": 012}}})"},
    {"sha256 null", R"({"blender": {"download": {"href": "a", "sha256": null}}})"},
    {"sha256 a number", R"({"blender": {"download": {"href": "a", "sha256": 12}}})"},
    {"version null", R"({"blender": {"version": null, "download": {"href": "a"}}})"},
    {"version a number", R"({"blender": {"version": 1.2, "download": {"href": "a"}}})"},
    {"version an array", R"({"blender": {"version": ["1"], "download": {"href": "a"}}})"},
    // A listed member twice, however it is spelled
    {"version twice", R"({"blender": {"version": "1", "version": "1", "download": {"href": "a"}}})"},
    {"download twice", R"({"blender": {"download": {"href": "a"}, "download": {"href": "a"}}})"},
    {"href twice", R"({"blender": {"download": {"href": "a", "href": "a"}}})"},
    {"href twice, once escaped", R"({"blender": {"download": {"href": "a", "\u0068ref": "b"}}})"},
    {"bytes twice", R"({"blender": {"download": {"href": "a", "bytes": 1, "bytes": 1}}})"},
    {"sha256 twice", R"({"blender": {"download": {"href": "a", "sha256": "", "sha256": ""}}})"},
    // Malformed JSON
    {"empty", ""},
    {"white space only", " \n\t "},
    {"unclosed object", "{"},
    {"key without value", R"({"blender")"},
    {"missing value", R"({"blender":})"},
    {"trailing comma", R"({"blender": {"download": {"href": "a"}},})"},
    {"single quotes", "{'blender': {}}"},
    {"comment", "/* list */ {}"},
    {"unterminated string", R"({"blender": {"download": {"href": "a}}})"},
    {"bad escape", R"({"blender": {"download": {"href": "a\x"}}})"},
    {"raw control character", "{\"blender\": {\"download\": {\"href\": \"a\x01\"}}}"},
    {"ill-formed UTF-8", "{\"blender\": {\"download\": {\"href\": \"\xC3\x28\"}}}"},
    {"NaN", R"({"blender": {"download": {"href": "a", "bytes": NaN}}})"},
    {"bare word", "{blender: 1}"},
    {"NUL after the object", std::string("{}\0", 3)},
    {"non-JSON white space", "\v{}"},
};

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique within the suite. "ill-formed UTF-8" becomes "ill_formed_UTF_8".
INSTANTIATE_TEST_SUITE_P(Table, ManifestInvalid, ::testing::ValuesIn(invalid_documents),
                         [](const ::testing::TestParamInfo<Invalid>& param) {
                             std::string name;
                             for (char c : std::string_view(param.param.what)) {
                                 // The cast matters because std::isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(ManifestParse, NamesTheProblemAndWhereItIs) {
    struct Case {
        std::string document;
        std::string expected;
    };
    const Case cases[] = {
        {"{\n  \"blender\": {\n    \"download\": {\"href\": \"a\", \"href\": \"b\"}\n  }\n}",
         "The download manifest could not be read: \"href\" appears twice at line 3, column 36"},
        {"{\"blender\": {\"download\": {\n}}}",
         "The download manifest could not be read: the \"download\" object has no \"href\" at line 2, column 1"},
        {"\xEF\xBB\xBF{}",
         "The download manifest could not be read: a byte-order mark comes before the JSON at line 1, "
         "column 1"},
        {"{\"blender\": {\"download\": {\"href\": \"a\", \"sha256\": null}}}",
         "The download manifest could not be read: \"sha256\" is not a string at line 1, column 53"},
        {"{\"blender\": {\"download\": {\"href\": \"a\",\n \"bytes\": 1.5}}}",
         "The download manifest could not be read: \"bytes\" is not an unsigned integer of at most 64 bits at line 2, "
         "column 13"},
        {"{\"blender\": {\"download\": {\"href\": \"a\", \"bytes\": -1",
         "The download manifest could not be read: \"bytes\" is not an unsigned integer of at most 64 bits at line 1, "
         "column 50"},
        {"{\"blender\": {\"download\": {\"href\": \"a\",\n \"bytes\": 1e400}}}",
         "The download manifest could not be read: \"bytes\" is not an unsigned integer of at most 64 bits at line 2, "
         "column 15"},
    };
    for (const Case& c : cases) {
        const auto manifest = parse(c.document);
        ASSERT_FALSE(manifest.ok()) << c.document;
        EXPECT_EQ(manifest.message(), c.expected);
    }
    // The JSON reader's own problems get the same kind of place.
    const auto trailing = parse("{}\n  x");
    // The stray x is the third character of its line. For the unclosed object below, column 4 is
    // one past the three characters of "a" with its quotes: the place where the text ends.
    ASSERT_FALSE(trailing.ok());
    EXPECT_THAT(trailing.message(), HasSubstr("at line 2, column 3"));
    const auto unclosed = parse("{\n\"a\"");
    ASSERT_FALSE(unclosed.ok());
    EXPECT_THAT(unclosed.message(), HasSubstr("at line 2, column 4"));
}

TEST(ManifestEntry, FindsTheTargetsKeyExactly) {
    Manifest manifest;
    manifest.entries["blender"].download.href = "b.zip";
    // The lookup compares keys exactly, so this capitalised key must not serve After Effects.
    manifest.entries["After-Effects"].download.href = "wrong-case.zip";

    const auto blender = manifest_entry(manifest, PluginTarget::Blender);
    ASSERT_TRUE(blender.ok());
    EXPECT_EQ(blender->download.href, "b.zip");

    const auto ae = manifest_entry(manifest, PluginTarget::AfterEffects);
    ASSERT_FALSE(ae.ok());
    // The message carries the target's display name, not its manifest key.
    EXPECT_EQ(ae.message(), "After Effects is not in the download manifest");

    const auto premiere = manifest_entry(Manifest{}, PluginTarget::PremierePro);
    ASSERT_FALSE(premiere.ok());
    EXPECT_EQ(premiere.message(), "Premiere Pro (preview) is not in the download manifest");
}

TEST(PackageUrl, DropsLeadingSlashesAndDownloadsPrefixes) {
    const std::string base = "https://example.test/downloads";
    // Each pair is an href and the address expected for it. Leading slashes go first, then every
    // "downloads/" at the front, and the rest is joined to the base with one slash:
    // "///downloads/downloads/a.zip" becomes "downloads/downloads/a.zip", then "a.zip". Slashes
    // are not stripped again after a prefix, so "downloads//a.zip" keeps two. The prefix needs its
    // slash and its lower case, so "downloads" and "Downloads/a.zip" stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"/downloads/blender/package.zip", base + "/blender/package.zip"},
        {"downloads/blender/package.zip", base + "/blender/package.zip"},
        {"blender/package.zip", base + "/blender/package.zip"},
        {"///downloads/downloads/a.zip", base + "/a.zip"},
        {"downloads//a.zip", base + "//a.zip"},  // only the front is cleaned
        {"/downloads/x/downloads/a.zip", base + "/x/downloads/a.zip"},
        {"Downloads/a.zip", base + "/Downloads/a.zip"},
        {"downloads", base + "/downloads"},
        {"", base + "/"},
        {"a b%20.zip?x=1", base + "/a b%20.zip?x=1"},  // nothing escaped
    };
    for (const auto& [href, expected] : cases) EXPECT_EQ(package_url(base, href), expected) << href;
    // Without a base argument a built-in one is used. The pattern pins only its scheme and its
    // "/downloads" ending, so the host can change without touching this test.
    EXPECT_THAT(package_url("x.zip"), Matches("https://.+/downloads/x\\.zip"));
}

}  // namespace
