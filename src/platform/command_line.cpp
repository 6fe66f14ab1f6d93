// Command lines for Windows programs: the shared quoting rule, and the stricter
// form a batch file needs because the command interpreter parses its line again.

#include <algorithm>

#include "platform/platform.h"
#include "platform/unicode.h"

namespace platform {

namespace {

void append_argument(std::string& line, std::string_view argument) {
    const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
    if (quote) {
        line += '"';
    }
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') {
                // The backslashes before a quote are doubled, and the quote escaped.
                line.append(backslashes + 1, '\\');
            }
            backslashes = 0;
        }
        line += c;
    }
    if (quote) {
        line.append(backslashes, '\\');  // so the closing quote stays a quote
        line += '"';
    }
}

// Yes for a character the interpreter might read as syntax: any ASCII character
// but letters, digits and a few known to be inert, and any control character
// (C0 and, as UTF-8 "\xC2\x80".."\xC2\x9F", C1).
bool needs_batch_quotes(std::string_view argument) {
    static constexpr std::string_view inert = "#$*+-./:?@\\_";
    for (std::size_t i = 0; i < argument.size(); ++i) {
        const auto c = static_cast<unsigned char>(argument[i]);
        if (c < 0x80) {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!alnum && inert.find(static_cast<char>(c)) == std::string_view::npos) {
                return true;
            }
        } else if (c == 0xC2 && i + 1 < argument.size() && static_cast<unsigned char>(argument[i + 1]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

bool append_batch_argument(std::string& line, std::string_view argument) {
    if (argument.find_first_of("\r\n") != std::string_view::npos || argument.find('\0') != std::string_view::npos) {
        return false;  // a line break would end the command there
    }
    // Quoted unless every character is known to be inert to the interpreter; a
    // trailing backslash is quoted so that a script's "%~1" cannot swallow a quote.
    const bool quote = argument.empty() || argument.back() == '\\' || needs_batch_quotes(argument);
    if (quote) {
        line += '"';
    }
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') {
                line.append(backslashes, '\\');
                line += '"';  // doubled: the interpreter's own escape for a quote
            } else if (c == '%') {
                // "%%cd:~,%" stands for a single % ("%cd:~,%" expands to nothing)
                // and keeps the interpreter from reading %NAME% as a variable.
                line += "%%cd:~,";
            }
            backslashes = 0;
        }
        line += c;
    }
    if (quote) {
        line.append(backslashes, '\\');
        line += '"';
    }
    return true;
}

}  // namespace

std::string command_line(std::string_view program, const std::vector<std::string>& arguments) {
    std::string line;
    line += '"';
    line += program;
    line += '"';
    for (const std::string& argument : arguments) {
        line += ' ';
        append_argument(line, argument);
    }
    return line;
}

bool is_batch_file(std::string_view program) {
    while (!program.empty() && (program.back() == '.' || program.back() == ' ')) {
        program.remove_suffix(1);
    }
    if (program.size() < 4) {
        return false;
    }
    std::string extension(program.substr(program.size() - 4));
    std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
    return extension == ".bat" || extension == ".cmd";
}

std::optional<std::string> batch_command_line(std::string_view script, const std::vector<std::string>& arguments) {
    if (script.find('"') != std::string_view::npos || script.empty() || script.back() == '\\') {
        return std::nullopt;
    }
    // The whole command after /c stands in one more pair of quotes, which the
    // interpreter strips before it runs the rest. The script's path is quoted and
    // its % defused too: it holds the user's name, which may contain & and %.
    std::string line = "cmd.exe /e:ON /v:OFF /d /c \"\"";
    for (char c : script) {
        if (c == '%') {
            line += "%%cd:~,";
        }
        line += c;
    }
    line += '"';
    for (const std::string& argument : arguments) {
        line += ' ';
        if (!append_batch_argument(line, argument)) {
            return std::nullopt;
        }
    }
    line += '"';
    return line;
}

}  // namespace platform
