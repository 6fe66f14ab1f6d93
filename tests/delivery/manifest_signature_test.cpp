// The download manifest's signature: signature files made by the real minisign at
// test time (make_signatures.py), each case a change a hostile server could make,
// and read_manifest against nginx with a key built in.

#include "delivery/manifest_signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sodium.h>

#include "delivery/manifest.h"
#include "delivery_support.h"

namespace {

using delivery_test::host_path;
using delivery_test::read_text;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Most tests here start from a genuine signature file and manifest, change one detail, and compare
// the verifier's sentence word for word. The helpers split a signature file into lines, swap a
// line or edit its decoded bytes, and put the file together again, so that the rest stays as
// minisign wrote it. The table of cases feeds one parameterised test, and separate tests cover key
// IDs, unusable keys and parsing. The last group sends the same checks through read_manifest, with
// the key the servers publish.
std::string vector_file(const std::string& name) { return read_text(host_path(QUARN_DELIVERY_SIGNATURES "/" + name)); }

// The key file's second line, and the key ID minisign wrote in its comment.
std::string public_key(const std::string& name) {
    const std::string file = vector_file(name + ".pub");
    const std::size_t second = file.find('\n') + 1;
    // The count stops before the line feed, because a key with one attached is refused, as a test
    // below shows.
    return file.substr(second, file.find('\n', second) - second);
}
std::string minisign_key_id(const std::string& name) {
    const std::string file = vector_file(name + ".pub");
    const std::string label = "untrusted comment: minisign public key ";
    // The ID is what remains of the first line after the fixed label. Taking it from minisign's
    // own output gives the tests a reference independent of key_id_text.
    return file.substr(label.size(), file.find('\n') - label.size());
}

// Only text closed by a line feed counts as a line: "a\nb\nc" gives a and b, and c is dropped. A
// blank line gives an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}
// Undoes lines_of for a text that ends in a line feed, so an unchanged file comes back byte for
// byte.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::vector<std::uint8_t> base64_decoded(const std::string& text) {
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // always large enough; it is cut to the real length afterwards.
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t length = 0;
    // The first null means that no characters are skipped, the second that the whole text must be
    // consumed, so stray characters count as an error. EXPECT is used because a fatal assertion
    // cannot stand in a function that returns a value.
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(length);
    return bytes;
}
std::string base64_encoded(const std::vector<std::uint8_t>& bytes) {
    // The length macro includes the terminating NUL. For a signature line of 74 bytes it gives
    // 101, of which 100 are text.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    return text;
}

// One line of a signature file, changed as bytes and written back as base64.
std::string with_line_bytes(const std::string& file, std::size_t line,
                            const std::function<void(std::vector<std::uint8_t>&)>& change) {
    // Lines are counted from 0, so 1 is the signature and 3 the global signature. As the bytes are
    // encoded anew, a changed length still yields valid base64 and only the length itself can be
    // at fault.
    std::vector<std::string> lines = lines_of(file);
    std::vector<std::uint8_t> bytes = base64_decoded(lines.at(line));
    change(bytes);
    lines.at(line) = base64_encoded(bytes);
    return joined(lines);
}
std::string with_line(const std::string& file, std::size_t line, const std::string& text) {
    std::vector<std::string> lines = lines_of(file);
    // at() throws when the file has fewer lines, so a bad index ends the test instead of writing
    // outside the vector.
    lines.at(line) = text;
    return joined(lines);
}

// Has to stay above the sentences below: namespace-scope strings in one file are initialised in
// order of definition, and those are built from this one.
const std::string not_installed = ", so nothing was installed.";
std::string not_a_file(const std::string& what) {
    return "The download manifest's signature is not a minisign signature file (" + what + ")" + not_installed;
}
// Used both by the table and by the test against the server, so the two must refuse a changed
// manifest in the same words.
const std::string does_not_match = "The download manifest's signature does not match the publisher's key" +
                                   not_installed;
const std::string comment_does_not_match =
    "The trusted comment of the download manifest's signature does not match the publisher's key" + not_installed;
const std::string ends_early = not_a_file("it ends before its fourth line does");
const std::string goes_on = not_a_file("it goes on after its fourth line");
const std::string second_line = not_a_file("its second line is not the base64 of a signature");
const std::string fourth_line = not_a_file("its fourth line is not the base64 of a global signature");

// One row of the table. The changes are functions on the file's text, so a row can describe an
// edit without holding the generated files.
struct SignatureCase {
    // Becomes part of the test's name, so it may contain only letters, digits and underscores and
    // must be unique in the table.
    std::string name;
    std::string signature;  // the file make_signatures.py wrote
    std::function<std::string(const std::string&)> change_signature;
    std::function<std::string(const std::string&)> change_manifest;
    std::string refusal;  // empty: accepted
};

// Stands for the side of a case that is left alone, which spares the test a check for an empty
// function.
std::string as_is(const std::string& text) { return text; }

// The rows are grouped by outcome: accepted, signature mismatch, trusted comment mismatch, and
// files of the wrong form. Where a row alters one side, the other is as_is, so a refusal can be
// traced to a single change.
std::vector<SignatureCase> signature_cases() {
    return {
        {"PrehashedAsMinisignWritesIt", "prehashed", as_is, as_is, ""},
        {"LegacyAsMinisignWritesIt", "legacy", as_is, as_is, ""},
        {"UntrustedCommentChanged", "prehashed",
         [](const std::string& s) { return with_line(s, 0, "untrusted comment: anything at all"); }, as_is, ""},

        {"ManifestChanged", "prehashed", as_is, [](std::string m) { return m.replace(m.find("1.0"), 3, "1.1"); },
         does_not_match},
        {"ManifestChangedUnderLegacySignature", "legacy", as_is,
         [](std::string m) { return m.replace(m.find("12"), 2, "13"); }, does_not_match},
        {"ManifestWithABlankAdded", "prehashed", as_is, [](const std::string& m) { return m + " "; }, does_not_match},
        {"SignatureOfAnotherFile", "another-file", as_is, as_is, does_not_match},
        {"PrehashedSignatureRelabelledLegacy", "prehashed",
         [](const std::string& s) { return with_line_bytes(s, 1, [](auto& b) { b[1] = 'd'; }); }, as_is,
         does_not_match},
        {"AnotherKeysSignatureUnderOurKeyId", "other-key",
         [](const std::string& s) {
             // A signature line holds 2 bytes of algorithm, 8 of key ID and 64 of signature.
             // Copying bytes 2 to 9 puts our key ID on a foreign signature, which gets it past the
             // comparison of IDs and leaves the refusal to the signature check.
             const std::vector<std::uint8_t> ours = base64_decoded(lines_of(vector_file("prehashed.minisig"))[1]);
             return with_line_bytes(s, 1, [&](auto& b) { std::copy_n(ours.begin() + 2, 8, b.begin() + 2); });
         },
         as_is, does_not_match},
        {"UnknownAlgorithm", "prehashed",
         [](const std::string& s) { return with_line_bytes(s, 1, [](auto& b) { b[1] = 'X'; }); }, as_is,
         "The download manifest's signature uses an algorithm other than minisign's Ed25519" + not_installed},

        {"TrustedCommentChanged", "prehashed",
         [](const std::string& s) { return with_line(s, 2, lines_of(s)[2] + " trusted"); }, as_is,
         comment_does_not_match},
        {"GlobalSignatureOfAnotherSignature", "prehashed",
         [](const std::string& s) { return with_line(s, 3, lines_of(vector_file("another-file.minisig"))[3]); }, as_is,
         comment_does_not_match},

        {"Empty", "prehashed", [](const std::string&) { return std::string(); }, as_is, ends_early},
        {"LastLineFeedCut", "prehashed", [](const std::string& s) { return s.substr(0, s.size() - 1); }, as_is,
         ends_early},
        {"CutAfterTwoLines", "prehashed",
         [](const std::string& s) {
             // The joined text ends cleanly after line two, so this row tests missing lines,
             // whereas the row above it loses only the final line feed.
             const std::vector<std::string> lines = lines_of(s);
             return joined({lines[0], lines[1]});
         },
         as_is, ends_early},
        {"ABlankLineAfter", "prehashed", [](const std::string& s) { return s + "\n"; }, as_is, goes_on},
        {"ASecondSignatureAfter", "prehashed", [](const std::string& s) { return s + vector_file("legacy.minisig"); },
         as_is, goes_on},
        {"WindowsLineEnds", "prehashed",
         [](const std::string& s) {
             std::string crlf;
             // The carriage return stays on each line. The first line still begins as a comment
             // and passes, so the second is the first to fail, as it is no longer pure base64.
             for (const std::string& line : lines_of(s)) crlf += line + "\r\n";
             return crlf;
         },
         as_is, second_line},
        {"FirstLineNotAComment", "prehashed", [](const std::string& s) { return with_line(s, 0, "comment: x"); }, as_is,
         not_a_file("its first line is not an untrusted comment")},
        {"ThirdLineNotATrustedComment", "prehashed",
         [](const std::string& s) { return with_line(s, 2, "untrusted comment: timestamp:1"); }, as_is,
         not_a_file("its third line is not a trusted comment")},
        {"SignatureLineNotBase64", "prehashed",
         [](const std::string& s) {
             std::string line = lines_of(s)[1];
             // An asterisk is outside the base64 alphabet. The line keeps its length, so the
             // character alone causes the refusal.
             line[10] = '*';
             return with_line(s, 1, line);
         },
         as_is, second_line},
        {"SignatureLineWithAByteBeyondAscii", "prehashed",
         [](const std::string& s) {
             std::string line = lines_of(s)[1];
             // This byte is negative where char is signed, so the row also covers a decoder that
             // would use a character directly as a table index.
             line[10] = '\x8e';
             return with_line(s, 1, line);
         },
         as_is, second_line},
        {"SignatureLineWithoutPadding", "prehashed",
         [](const std::string& s) {
             std::string line = lines_of(s)[1];
             // 74 bytes leave two over after groups of three, so the line ends in one equals sign.
             // Cutting it leaves 99 characters, which must be refused although the data bits are
             // all there.
             return with_line(s, 1, line.substr(0, line.find('=')));
         },
         as_is, second_line},
        {"SignatureLineWithASpace", "prehashed",
         [](const std::string& s) { return with_line(s, 1, lines_of(s)[1] + " "); }, as_is, second_line},
        {"SignatureLineAByteShort", "prehashed",
         [](const std::string& s) { return with_line_bytes(s, 1, [](auto& b) { b.pop_back(); }); }, as_is, second_line},
        {"SignatureLineAByteLong", "prehashed",
         [](const std::string& s) { return with_line_bytes(s, 1, [](auto& b) { b.push_back(0); }); }, as_is,
         second_line},
        {"GlobalSignatureEmpty", "prehashed", [](const std::string& s) { return with_line(s, 3, ""); }, as_is,
         fourth_line},
        {"GlobalSignatureAByteShort", "prehashed",
         [](const std::string& s) { return with_line_bytes(s, 3, [](auto& b) { b.pop_back(); }); }, as_is, fourth_line},
    };
}

// GoogleTest finds this overload through the type's namespace and prints the case name; otherwise
// it would dump the raw bytes of the struct.
void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }

class ManifestSignatureTable : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ManifestSignatureTable, AcceptsOrRefusesWithItsSentence) {
    const SignatureCase& c = GetParam();
    // The altered texts are kept in named strings because the call below receives only views of
    // their memory.
    const std::string manifest = c.change_manifest(vector_file("manifest.json"));
    const std::string signature = c.change_signature(vector_file(c.signature + ".minisig"));
    const Status verified =
        verify_manifest_signature({reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()},
                                  {reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()},
                                  public_key("publisher"));
    // An empty refusal marks a case that must be accepted. In the others the whole sentence is
    // compared, so being refused for a different reason fails too.
    if (c.refusal.empty()) {
        EXPECT_TRUE(verified.ok()) << verified.message();
    } else {
        EXPECT_FALSE(verified.ok());
        EXPECT_EQ(verified.message(), c.refusal);
    }
}

// The generator names each test after its case, in place of a running number.
INSTANTIATE_TEST_SUITE_P(MadeByMinisign, ManifestSignatureTable, ::testing::ValuesIn(signature_cases()),
                         [](const auto& test) { return test.param.name; });

// Returns a view, not a copy: the string must outlive its use and must not be changed meanwhile.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A foreign key is recognised by its ID and gets a sentence with both IDs, instead of the general
// one about a signature that does not match.
TEST(ManifestSignature, AnotherKeyIsNamedByTheKeyIdsMinisignShows) {
    const std::string manifest = vector_file("manifest.json");
    const std::string signature = vector_file("other-key.minisig");
    const Status verified = verify_manifest_signature(bytes_of(manifest), bytes_of(signature), public_key("publisher"));
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.message(), "The download manifest was signed with key " + minisign_key_id("other") +
                                      ", not with the publisher's key " + minisign_key_id("publisher") + not_installed);
    // The other key's own signature holds up under the other key.
    EXPECT_TRUE(verify_manifest_signature(bytes_of(manifest), bytes_of(signature), public_key("other")).ok());
}

// The manifest and signature are a matching pair, so the key alone can be the cause of each
// refusal.
TEST(ManifestSignature, ABuiltInKeyThatIsNotAMinisignKeyRefusesEverySignature) {
    const std::string good = public_key("publisher");
    std::vector<std::uint8_t> key_bytes = base64_decoded(good);
    key_bytes[1] = 'D';  // minisign's keys are "Ed" keys
    const std::string manifest = vector_file("manifest.json");
    const std::string signature = vector_file("prehashed.minisig");
    // The five keys are an empty one, one cut to 55 of its 56 characters, one with a line feed,
    // one with the comment label in front, and one with the wrong algorithm letters. The last is
    // well-formed base64 of the right length.
    for (const std::string& key :
         {std::string(), good.substr(0, 55), good + "\n", "untrusted comment: " + good, base64_encoded(key_bytes)}) {
        const Status verified = verify_manifest_signature(bytes_of(manifest), bytes_of(signature), key);
        EXPECT_EQ(verified.message(),
                  "The publisher's key built into this program is not a minisign public key" + not_installed)
            << key;
    }
}

TEST(ManifestSignature, ParsesTheFourLines) {
    const std::string signature = vector_file("prehashed.minisig");
    const Outcome<SignatureFile> parsed = parse_signature_file(bytes_of(signature));
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    // The letters ED mark a signature over the hash of the file; the legacy form carries Ed.
    EXPECT_EQ(parsed->algorithm, (std::array<std::uint8_t, 2>{'E', 'D'}));
    EXPECT_EQ(key_id_text(parsed->key_id), minisign_key_id("publisher"));
    // The parser keeps the comment without its label, so the label is put back before comparing
    // with the file's third line.
    EXPECT_EQ("trusted comment: " + parsed->trusted_comment, lines_of(signature)[2]);
    EXPECT_THAT(parsed->trusted_comment, HasSubstr("file:manifest.json"));
}

// One key in sixteen has a leading zero digit, which minisign does not print.
TEST(ManifestSignature, KeyIdsAreWrittenAsMinisignPrintsThem) {
    // The ID is printed from the last byte to the first. These bytes read 02 B7 6C F4 7E 59 B2 CF
    // that way, and dropping the leading zero leaves 2B76CF47E59B2CF, 15 digits.
    const std::array<std::uint8_t, 8> leading_zero{0xCF, 0xB2, 0x59, 0x7E, 0xF4, 0x6C, 0xB7, 0x02};
    const std::array<std::uint8_t, 8> full{0xE5, 0x06, 0xB8, 0xF6, 0xD4, 0x8C, 0xB6, 0x4B};
    const std::array<std::uint8_t, 8> zero{};
    EXPECT_EQ(key_id_text(leading_zero), "2B76CF47E59B2CF");
    // Zeros inside the number stay: the second byte, 06, is still written with two digits.
    EXPECT_EQ(key_id_text(full), "4BB68CD4F6B806E5");
    // When all digits are zero one of them remains, so the text is never empty.
    EXPECT_EQ(key_id_text(zero), "0");
}

// read_manifest with a key built in, against nginx (servers.py signs its manifest).
class SignedManifest : public ::testing::Test {
protected:
    void SetUp() override {
        s = delivery_test::servers();
        ASSERT_NE(s, nullptr);
        // Read after the check on s, which would otherwise be dereferenced while null. The key
        // comes from the servers because they sign their manifest themselves.
        key = s->port("manifest_public_key");
    }
    const delivery_test::Servers* s = nullptr;
    std::string key;
};

// The counterpart to the refusals below: with the same key and server, a properly signed manifest
// is read to its entries.
TEST_F(SignedManifest, IsReadWhenItsSignatureHoldsUp) {
    const auto manifest = read_manifest(s->fetcher(), s->nginx("/downloads"), key);
    ASSERT_TRUE(manifest.ok()) << manifest.message();
    EXPECT_EQ(manifest->entries.at("blender").download.href, "/downloads/sample.bin");
}

TEST_F(SignedManifest, IsRefusedWithoutItsSignatureOrChanged) {
    const auto unsigned_manifest = read_manifest(s->fetcher(), s->nginx("/unsigned"), key);
    ASSERT_FALSE(unsigned_manifest.ok());
    // The outer sentence says what the failure means for the user, and the inner one, from the
    // fetch, names the signature's own address.
    EXPECT_THAT(unsigned_manifest.message(),
                StartsWith("The download manifest's signature could not be downloaded, so nothing was installed: " +
                           s->nginx("/unsigned/plugins.json.minisig") + " could not be downloaded: "));
    EXPECT_THAT(unsigned_manifest.message(), HasSubstr("404"));

    const auto tampered = read_manifest(s->fetcher(), s->nginx("/tampered"), key);
    ASSERT_FALSE(tampered.ok());
    EXPECT_EQ(tampered.message(), does_not_match);

    // Checked before it is parsed: an unreadable manifest without a signature is refused for the signature.
    const auto broken = read_manifest(s->fetcher(), s->nginx("/broken"), key);
    ASSERT_FALSE(broken.ok());
    EXPECT_THAT(broken.message(), StartsWith("The download manifest's signature could not be downloaded"));
}

TEST_F(SignedManifest, WithoutAKeyNoSignatureIsAskedFor) {
    // The access log is shared and only grows, so its length now marks where the requests of this
    // test begin.
    const std::size_t logged_before = read_text(host_path(s->info.at("access_log"))).size();
    const auto manifest = read_manifest(s->fetcher(), s->nginx("/unsigned"));
    // The signed read of this same path is refused in the test above; its success here shows that
    // leaving out the key turns the check off.
    ASSERT_TRUE(manifest.ok()) << manifest.message();
    const std::string asked = read_text(host_path(s->info.at("access_log"))).substr(logged_before);
    // The space after the name belongs to the request line and keeps a request for
    // plugins.json.minisig from matching.
    EXPECT_THAT(asked, HasSubstr("GET /unsigned/plugins.json "));
    EXPECT_THAT(asked, Not(HasSubstr(".minisig")));
}

}  // namespace
