// The user's Path is their data: it is worked on as the UTF-16 code units the
// registry holds, so every entry but the one added is written back unchanged,
// and a value this program cannot read as text is never replaced.

#include "agents/user_path.h"

#include <string>

#include "platform/platform.h"
#include "platform/unicode.h"

namespace {

std::u16string utf16_of(const std::vector<std::uint8_t>& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {  // a final odd byte is not a code unit
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return text;
}

std::vector<std::uint8_t> bytes_with_nul(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2 + 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

char16_t ascii_lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string_view without_trailing_backslashes(std::u16string_view entry) {
    while (entry.ends_with(u'\\')) {
        entry.remove_suffix(1);
    }
    return entry;
}

// The same folder: equal after trailing backslashes, ASCII letters in any case.
bool names_folder(std::u16string_view entry, std::u16string_view folder) {
    entry = without_trailing_backslashes(entry);
    folder = without_trailing_backslashes(folder);
    if (entry.size() != folder.size()) {
        return false;
    }
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (ascii_lower(entry[i]) != ascii_lower(folder[i])) {
            return false;
        }
    }
    return true;
}

bool holds_folder(std::u16string_view path, std::u16string_view folder) {
    for (;;) {
        const std::size_t semicolon = path.find(u';');
        if (names_folder(path.substr(0, semicolon), folder)) {
            return true;
        }
        if (semicolon == std::u16string_view::npos) {
            return false;
        }
        path.remove_prefix(semicolon + 1);
    }
}

bool is_white(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string with_folder(std::u16string path, const std::u16string& folder) {
    bool blank = true;
    for (char16_t c : path) {
        blank = blank && is_white(c);
    }
    if (blank) {
        return folder;
    }
    while (path.ends_with(u';')) {
        path.pop_back();
    }
    return path + u';' + folder;
}

}  // namespace

void add_to_user_path(const EventSender& events, std::string_view folder) {
    add_to_user_path(events, folder, "Environment");
}

void add_to_user_path(const EventSender& events, std::string_view folder, std::string_view environment_key) {
    // Opened, never created: an account without it is one we do not understand.
    const platform::RegistryResult opened = platform::open_registry_key(environment_key);
    if (opened.error != 0) {
        events.send(
            RunEvent::warn("could not open your environment settings: " + platform::error_description(opened.error)));
        return;
    }
    const platform::RegistryRead read = platform::read_registry_value(opened.key, "Path");
    std::u16string path;
    std::uint32_t type = platform::reg_sz;
    if (read.error == platform::error_file_not_found) {
        // No Path yet: it is created with the folder alone.
    } else if (read.error != 0) {
        events.send(RunEvent::warn("could not update your PATH: " + platform::error_description(read.error)));
        return;
    } else if (read.value.type == platform::reg_sz || read.value.type == platform::reg_expand_sz ||
               read.value.type == platform::reg_multi_sz) {
        path = utf16_of(read.value.bytes);
        while (path.ends_with(u'\0')) {
            path.pop_back();
        }
        if (read.value.type == platform::reg_multi_sz) {
            // Its strings become entries of one text, written back as an expandable one.
            for (char16_t& unit : path) {
                if (unit == u'\0') unit = u';';
            }
        }
        // An expandable Path stays expandable, so other tools' %VARIABLE% entries keep working.
        type = read.value.type == platform::reg_sz ? platform::reg_sz : platform::reg_expand_sz;
    } else {
        events.send(RunEvent::warn("could not update your PATH: its value is stored as registry type " +
                                   std::to_string(read.value.type) + ", not as text, so it was left as it is. Add " +
                                   std::string(folder) + " to your PATH yourself."));
        return;
    }

    const std::u16string folder_text = platform::utf8_to_utf16(folder);
    if (holds_folder(path, folder_text)) {
        return;
    }
    const std::uint32_t written = platform::set_registry_value(
        opened.key, "Path", platform::RegistryValue{type, bytes_with_nul(with_folder(std::move(path), folder_text))});
    if (written != 0) {
        events.send(RunEvent::warn("could not update your PATH: " + platform::error_description(written)));
        return;
    }
    platform::announce_environment_change();
    events.send(RunEvent::ok("Added " + std::string(folder) + " to your PATH"));
}
