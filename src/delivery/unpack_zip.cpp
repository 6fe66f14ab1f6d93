#include "delivery/unpack_zip.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include <zip.h>

#include "delivery/stored_names.h"
#include "platform/platform.h"
#include "platform/unicode.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) { return ascii_upper(a) == b; });
}

// A name Windows takes for a device in every folder, judged as it judges one: by
// the part before the first dot, trailing spaces removed, in any letter case.
bool is_device_name(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equals_upper(base, device)) return true;
    }
    if (base.size() < 4 || !(equals_upper(base.substr(0, 3), "COM") || equals_upper(base.substr(0, 3), "LPT"))) {
        return false;
    }
    const std::string_view number = base.substr(3);
    // COM0 to COM9, and the superscript digits Windows also accepts: ¹ ² ³.
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

std::string error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Whether our reading of the central directory is libzip's: the same entries, in
// order. Walks a copy of its own, so the caller's walk still starts at the first.
bool same_entries(zip_t* zip, StoredNames stored) {
    if (static_cast<zip_uint64_t>(zip_get_num_entries(zip, 0)) != stored.count()) return false;
    for (zip_uint64_t i = 0; i < stored.count(); ++i) {
        const std::optional<StoredName> name = stored.next();
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (!name || zip_stat_index(zip, i, 0, &stat) != 0) return false;
        if ((stat.valid & ZIP_STAT_CRC) != 0 && stat.crc != name->crc) return false;
    }
    return true;
}

// A name for a message: NULs and invalid UTF-8 become U+FFFD, so that the window
// shows text whatever the archive stored.
std::string shown_name(std::string_view name) {
    std::u32string code_points = platform::decode_utf8(name);
    std::replace(code_points.begin(), code_points.end(), U'\0', U'\uFFFD');
    return platform::encode_utf8(code_points);
}

}  // namespace

bool safe_relative_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    // A colon names a drive (C:x) or, anywhere else, an NTFS stream (a:b writes stream b of a).
    if (name.find(':') != std::string_view::npos) return false;
    // A root, and with it every UNC or device prefix (\\server\share, \\?\, \\.\).
    if (!name.empty() && is_separator(name.front())) return false;

    std::size_t depth = 0;
    std::size_t at = 0;
    while (at < name.size()) {
        std::size_t end = at;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view component = name.substr(at, end - at);
        at = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (depth == 0) return false;
            --depth;
            continue;
        }
        // Windows drops a trailing dot or space (a.txt. and a.txt are one file) and
        // opens a device for a reserved name in any folder.
        if (component.back() == '.' || component.back() == ' ' || is_device_name(component)) return false;
        ++depth;
    }
    return true;
}

Outcome<std::uint64_t> unpack_zip(std::span<const std::uint8_t> archive, std::string_view destination) {
    // libzip opens zero bytes as a new, empty archive; a download of nothing has no
    // end-of-central-directory record and is no zip at all.
    if (archive.empty()) return Failure{"not a readable zip: " + error_text(ZIP_ER_NOZIP)};
    zip_error_t error;
    zip_error_init(&error);
    // Read in place from the caller's buffer; libzip neither copies nor frees it.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (source == nullptr) {
        std::string text = "not a readable zip: " + std::string(zip_error_strerror(&error));
        zip_error_fini(&error);
        return Failure{text};
    }
    std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) {
        zip_source_free(source);
        std::string text = "not a readable zip: " + std::string(zip_error_strerror(&error));
        zip_error_fini(&error);
        return Failure{text};
    }
    zip_error_fini(&error);
    // libzip hands names over with every NUL turned into a space; the stored bytes show them.
    std::optional<StoredNames> stored = stored_names(archive);
    if (!stored || !same_entries(zip.get(), *stored)) {
        return Failure{"not a readable zip: " + error_text(ZIP_ER_INCONS)};
    }

    std::uint64_t files = 0;
    std::string made_parent;  // entries of one folder follow each other: made once for them
    std::array<std::uint8_t, 16384> chunk{};
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        auto unreadable = [&](const std::string& why) {
            return Failure{"unreadable entry " + std::to_string(i) + ": " + why};
        };
        // Taken first, so that our walk of the directory stays beside libzip's index.
        const std::optional<StoredName> as_stored = stored->next();
        if (!as_stored) return Failure{"not a readable zip: " + error_text(ZIP_ER_INCONS)};

        // Only stored and deflated entries are ours to read, whatever else this libzip can do.
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip.get(), index, 0, &stat) != 0) return unreadable(zip_strerror(zip.get()));
        if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != ZIP_CM_STORE &&
            stat.comp_method != ZIP_CM_DEFLATE) {
            return unreadable(error_text(ZIP_ER_COMPNOTSUPP));
        }
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip.get(), index, 0));
        if (!entry) return unreadable(zip_strerror(zip.get()));

        const char* decoded = zip_get_name(zip.get(), index, ZIP_FL_ENC_STRICT);
        if (decoded == nullptr) return unreadable(zip_strerror(zip.get()));
        const std::string name(decoded);
        const std::string output = platform::join_path(destination, name);
        // A NUL, a name flagged UTF-8 that is not (libzip lets overlong forms through,
        // which Linux would write as bytes and Windows as U+FFFD), a name that leaves
        // the folder, and as a backstop any path the system itself resolves elsewhere.
        if (as_stored->has_nul || !platform::is_valid_utf8(name) || !safe_relative_path(name) ||
            !platform::resolves_within(destination, output)) {
            return Failure{"the archive contains an unsafe path (" +
                           shown_name(as_stored->has_nul ? as_stored->bytes : std::string_view(name)) +
                           "); refusing to unpack it"};
        }

        if (!name.empty() && is_separator(name.back())) {
            if (Status made = platform::create_dirs(output); !made) return Failure{made.message()};
            continue;
        }
        // The parent as written: both separators count, the system resolves the rest.
        const std::size_t last = output.find_last_of("/\\");
        if (last != std::string::npos && last > 0 && output.compare(0, last, made_parent) != 0) {
            made_parent = output.substr(0, last);
            if (Status made = platform::create_dirs(made_parent); !made) return Failure{made.message()};
        }

        Outcome<platform::OutputFile> file = platform::OutputFile::create(output);
        if (!file) return Failure{"could not write " + output + ": " + file.message()};
        for (;;) {
            const zip_int64_t got = zip_fread(entry.get(), chunk.data(), chunk.size());
            if (got < 0) return Failure{zip_file_strerror(entry.get())};
            if (got == 0) break;
            Status written =
                file->write_all(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
            if (!written) return Failure{written.message()};
        }
        if (Status closed = file->close(); !closed) return Failure{closed.message()};
        ++files;
    }
    return files;
}
