#include "delivery/unpack_zip.h"

#include <array>
#include <memory>
#include <string>

#include <zip.h>

#include "platform/platform.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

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

}  // namespace

bool safe_relative_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    // A root, and with it every UNC or device prefix (\\server\share, \\?\, \\.\).
    if (!name.empty() && is_separator(name.front())) return false;
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive) return false;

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
        } else {
            ++depth;
        }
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

    std::uint64_t files = 0;
    std::array<std::uint8_t, 8192> chunk{};
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        auto unreadable = [&](const std::string& why) {
            return Failure{"unreadable entry " + std::to_string(i) + ": " + why};
        };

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

        const char* stored = zip_get_name(zip.get(), index, ZIP_FL_ENC_STRICT);
        if (stored == nullptr) return unreadable(zip_strerror(zip.get()));
        const std::string name(stored);
        if (!safe_relative_path(name)) {
            return Failure{"the archive contains an unsafe path (" + name + "); refusing to unpack it"};
        }

        const std::string output = platform::join_path(destination, name);
        if (!name.empty() && is_separator(name.back())) {
            if (Status made = platform::create_dirs(output); !made) return Failure{made.message()};
            continue;
        }
        // The parent as written: both separators count, the system resolves the rest.
        const std::size_t last = output.find_last_of("/\\");
        if (last != std::string::npos && last > 0) {
            if (Status made = platform::create_dirs(output.substr(0, last)); !made) return Failure{made.message()};
        }

        Outcome<platform::OutputFile> file = platform::OutputFile::create(output);
        if (!file) return Failure{"could not write " + output + ": " + file.message()};
        for (;;) {
            const zip_int64_t got = zip_fread(entry.get(), chunk.data(), chunk.size());
            if (got < 0) return Failure{zip_file_strerror(entry.get())};
            if (got == 0) break;
            Status written = file->write_all(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
            if (!written) return Failure{written.message()};
        }
        if (Status closed = file->close(); !closed) return Failure{closed.message()};
        ++files;
    }
    return files;
}
