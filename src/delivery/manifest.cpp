#include "delivery/manifest.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "delivery/fetch.h"
#include "delivery/manifest_signature.h"
#include "settings.h"

namespace {

using json = nlohmann::json;

// Reads the document through nlohmann's lexer while remembering how far it got,
// so that problems found by our own rules can name a line and column too.
class TrackedBytes {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedBytes(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}

    reference operator*() const { return *at_; }
    TrackedBytes& operator++() {
        ++at_;
        *furthest_ = at_;
        return *this;
    }
    TrackedBytes operator++(int) {
        TrackedBytes before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedBytes& other) const { return at_ == other.at_; }
    bool operator!=(const TrackedBytes& other) const { return at_ != other.at_; }

private:
    const char* at_;
    const char** furthest_;
};

// "at line {l}, column {c}" for the byte at `offset` (one past the end names the end).
std::string position_text(std::string_view document, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < document.size(); ++i) {
        if (document[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "at line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

std::string member_name(std::string_view name) {
    std::string text(1, '"');
    text.append(name).push_back('"');
    return text;
}

// The members we know, and the one whose value the parser delivers next.
enum class Slot { None, Skip, Version, Download, Href, Bytes, Sha256 };

// SAX handler for the manifest's fixed shape: object of entries, each an object
// with `version` and a `download` object. Unknown members are skipped whatever they
// hold; a known member twice or of the wrong type stops the parse.
class ManifestReader {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    ManifestReader(std::string_view document, const char** furthest) : document_(document), furthest_(furthest) {}

    Manifest manifest;
    std::string problem;  // set when a handler refuses the document

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t) { return number(); }
    bool number_float(number_float_t, const string_t&) { return number(); }
    bool binary(binary_t&) { return scalar(); }

    bool number_unsigned(number_unsigned_t value) {
        if (skip_depth_ == 0 && slot_ == Slot::Bytes) {
            entry_.download.bytes = value;
            slot_ = Slot::None;
            return true;
        }
        return number();
    }

    bool string(string_t& value) {
        if (skip_depth_ == 0) {
            switch (slot_) {
            case Slot::Version:
                entry_.version = std::move(value);
                slot_ = Slot::None;
                return true;
            case Slot::Href:
                // curl would cut the address at a NUL (\u0000) and fetch another one.
                if (value.find('\0') != std::string::npos) return refuse("\"href\" holds a NUL character");
                entry_.download.href = std::move(value);
                slot_ = Slot::None;
                return true;
            case Slot::Sha256:
                entry_.download.sha256 = std::move(value);
                slot_ = Slot::None;
                return true;
            default: break;
            }
        }
        return scalar();
    }

    bool start_object(std::size_t) {
        if (skip_depth_ > 0 || slot_ == Slot::Skip) {
            ++skip_depth_;
            slot_ = Slot::None;
            return true;
        }
        switch (level_) {
        case Level::Start: level_ = Level::Top; return true;
        case Level::Top:
            entry_ = Entry{};
            seen_version_ = seen_download_ = false;
            level_ = Level::Entry;
            return true;
        case Level::Entry:
            if (slot_ != Slot::Download) return refuse(wrong_type());
            seen_href_ = seen_bytes_ = seen_sha256_ = false;
            slot_ = Slot::None;
            level_ = Level::Download;
            return true;
        case Level::Download: return refuse(wrong_type());
        case Level::Done: break;
        }
        return false;
    }

    bool start_array(std::size_t) {
        if (skip_depth_ > 0 || slot_ == Slot::Skip) {
            ++skip_depth_;
            slot_ = Slot::None;
            return true;
        }
        return scalar();
    }

    bool end_array() {
        --skip_depth_;
        return true;
    }

    bool end_object() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        switch (level_) {
        case Level::Download:
            if (!seen_href_) return refuse("the \"download\" object has no \"href\"");
            level_ = Level::Entry;
            return true;
        case Level::Entry:
            if (!seen_download_) return refuse("an entry has no \"download\"");
            manifest.entries.insert_or_assign(std::move(entry_key_), std::move(entry_));
            level_ = Level::Top;
            return true;
        case Level::Top: level_ = Level::Done; return true;
        default: return false;
        }
    }

    bool key(string_t& name) {
        if (skip_depth_ > 0) return true;
        switch (level_) {
        case Level::Top: entry_key_ = std::move(name); return true;
        case Level::Entry:
            if (name == "version") return claim(seen_version_, Slot::Version, name);
            if (name == "download") return claim(seen_download_, Slot::Download, name);
            break;
        case Level::Download:
            if (name == "href") return claim(seen_href_, Slot::Href, name);
            if (name == "bytes") return claim(seen_bytes_, Slot::Bytes, name);
            if (name == "sha256") return claim(seen_sha256_, Slot::Sha256, name);
            break;
        default: break;
        }
        slot_ = Slot::Skip;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        overflowed = error.id == number_overflow;
        // nlohmann's text reads "[json.exception.parse_error.N] parse error at line L, column C: what";
        // keep the "what" and name the place the same way our own problems do.
        std::string text = error.what();
        if (text.starts_with("[json.exception.")) {
            if (const std::size_t end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
        }
        if (text.starts_with("parse error")) {
            if (const std::size_t colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
        }
        problem = text + " " + position_text(document_, position == 0 ? 0 : position - 1);
        return false;
    }

    // The parse stopped at a number too large for a double (out_of_range.406).
    bool overflowed = false;

private:
    static constexpr int number_overflow = 406;
    enum class Level { Start, Top, Entry, Download, Done };

    bool claim(bool& seen, Slot slot, const std::string& name) {
        if (seen) return refuse(member_name(name) + " appears twice");
        seen = true;
        slot_ = slot;
        return true;
    }

    // A value that is not an object: fine for a skipped member, a type error anywhere else.
    bool scalar() {
        if (skip_depth_ > 0) return true;
        if (slot_ == Slot::Skip) {
            slot_ = Slot::None;
            return true;
        }
        return refuse(wrong_type());
    }

    // The lexer knows a number has ended only once it has read the byte after it.
    bool number() {
        const bool at_end = *furthest_ == document_.data() + document_.size();
        if (!at_end) lookahead_ = true;
        const bool accepted = scalar();
        lookahead_ = false;
        return accepted;
    }

    std::string wrong_type() const {
        switch (level_) {
        case Level::Start: return "the manifest is not a JSON object";
        case Level::Top: return "an entry is not an object";
        default: break;
        }
        switch (slot_) {
        case Slot::Version: return "\"version\" is not a string";
        case Slot::Download: return "\"download\" is not an object";
        case Slot::Href: return "\"href\" is not a string";
        case Slot::Bytes: return "\"bytes\" is not an unsigned integer of at most 64 bits";
        case Slot::Sha256: return "\"sha256\" is not a string";
        default: return "unexpected value";
        }
    }

    bool refuse(std::string what) {
        const std::size_t consumed = static_cast<std::size_t>(*furthest_ - document_.data()) - (lookahead_ ? 1 : 0);
        problem = std::move(what) + " " + position_text(document_, consumed == 0 ? 0 : consumed - 1);
        return false;
    }

    std::string_view document_;
    const char** furthest_;
    Level level_ = Level::Start;
    Slot slot_ = Slot::None;
    int skip_depth_ = 0;
    bool lookahead_ = false;
    std::string entry_key_;
    Entry entry_;
    bool seen_version_ = false, seen_download_ = false;
    bool seen_href_ = false, seen_bytes_ = false, seen_sha256_ = false;
};

const std::string_view read_failure = "The download manifest could not be read: ";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the JSON number at `at` (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?),
// or 0 when none starts there.
std::size_t number_length(std::string_view text, std::size_t at) {
    std::size_t end = at;
    auto digits = [&] {
        const std::size_t start = end;
        while (end < text.size() && is_digit(text[end])) ++end;
        return end > start;
    };
    if (end < text.size() && text[end] == '-') ++end;
    if (end < text.size() && text[end] == '0') {
        ++end;
    } else if (!digits()) {
        return 0;
    }
    if (end < text.size() && text[end] == '.') {
        const std::size_t dot = end++;
        if (!digits()) return dot - at;
    }
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        const std::size_t e = end++;
        if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
        if (!digits()) return e - at;
    }
    return end - at;
}

// The document with every number too large for a double written as 0.0, spaces
// before it, so that it ends where the number ended. nlohmann ends the whole parse
// at such a number even inside a member we skip; 0.0 is still a fraction where a
// member's type is checked, and every line, column and syntax error stays put.
std::string without_overflowing_numbers(std::string_view document) {
    std::string out(document);
    bool in_string = false;
    for (std::size_t at = 0; at < out.size();) {
        const char c = out[at];
        if (in_string) {
            in_string = c != '"';
            at += c == '\\' ? 2 : 1;  // an escaped character never ends the string
        } else if (c == '"') {
            in_string = true;
            ++at;
        } else if (const std::size_t length = (c == '-' || is_digit(c)) ? number_length(out, at) : 0) {
            const std::string number = out.substr(at, length);
            if (length >= 3 && std::isinf(std::strtod(number.c_str(), nullptr))) {
                out.replace(at, length, std::string(length - 3, ' ') + "0.0");
            }
            at += length;
        } else {
            ++at;
        }
    }
    return out;
}

struct Parsed {
    Outcome<Manifest> manifest;
    bool overflowed = false;
};

Parsed parse_document(std::string_view document) {
    const char* furthest = document.data();
    ManifestReader reader(document, &furthest);
    const TrackedBytes first(document.data(), &furthest);
    const TrackedBytes last(document.data() + document.size(), &furthest);
    if (!json::sax_parse(first, last, &reader, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false)) {
        return {Failure{std::string(read_failure) + reader.problem}, reader.overflowed};
    }
    return {std::move(reader.manifest)};
}

}  // namespace

Outcome<Manifest> parse_manifest(std::span<const std::uint8_t> bytes) {
    const std::string_view document(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // nlohmann skips a byte-order mark silently; the manifest allows only white space there.
    if (document.starts_with("\xEF\xBB\xBF")) {
        return Failure{std::string(read_failure) + "a byte-order mark comes before the JSON " +
                       position_text(document, 0)};
    }
    Parsed parsed = parse_document(document);
    if (parsed.overflowed) parsed = parse_document(without_overflowing_numbers(document));
    if (!parsed.manifest) return Failure{parsed.manifest.message()};
    // nlohmann's lexer takes a NUL byte for the end of the input, so a document that
    // parsed may still go on after one. A NUL inside a string is already refused.
    if (const std::size_t nul = document.find('\0'); nul != std::string_view::npos) {
        return Failure{std::string(read_failure) + "text after the JSON object " + position_text(document, nul)};
    }
    return std::move(parsed.manifest);
}

Outcome<Manifest> read_manifest(const Fetcher& fetcher, std::string_view download_base, std::string_view public_key,
                                const FetchReports& reports) {
    const std::string address = std::string(download_base) + "/plugins.json";
    Outcome<std::vector<std::uint8_t>> body = fetch_url(fetcher, address, reports);
    if (!body) return Failure{body.message()};
    if (!public_key.empty()) {
        // Checked before a byte of it is parsed.
        const Outcome<std::vector<std::uint8_t>> signature = fetch_url(fetcher, address + ".minisig", reports);
        if (!signature) {
            return Failure{"The download manifest's signature could not be downloaded, so nothing was installed: " +
                           signature.message()};
        }
        if (const Status verified = verify_manifest_signature(body.value(), signature.value(), public_key); !verified) {
            return Failure{verified.message()};
        }
    }
    return parse_manifest(body.value());
}

Outcome<Manifest> read_manifest(const Fetcher& fetcher, std::string_view download_base, std::string_view public_key) {
    return read_manifest(fetcher, download_base, public_key, FetchReports{});
}

Outcome<Manifest> read_manifest(const EventSender& events) {
    return read_manifest(program_fetcher(), settings::download_base, settings::manifest_public_key, retries_to(events));
}

Outcome<Entry> manifest_entry(const Manifest& manifest, PluginTarget target) {
    const auto found = manifest.entries.find(std::string(manifest_key(target)));
    if (found == manifest.entries.end()) {
        return Failure{std::string(target_name(target)) + " is not in the download manifest"};
    }
    return found->second;
}

std::string package_url(std::string_view download_base, std::string_view href) {
    while (href.starts_with('/')) href.remove_prefix(1);
    while (href.starts_with("downloads/")) href.remove_prefix(std::string_view("downloads/").size());
    return std::string(download_base) + "/" + std::string(href);
}

std::string package_url(std::string_view href) { return package_url(settings::download_base, href); }
