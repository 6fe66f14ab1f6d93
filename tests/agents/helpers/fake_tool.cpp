// A stand-in for the outside programs the agent phases start: installers
// (powershell.exe, cmd.exe) and agent tools (claude, codex, cursor-agent). Its
// name says which one it is: the file name without its extension, e.g. "claude".
// For that name NAME (upper case, "-" as "_") it
//   appends "name [argument]..." as one line to the file QUARN_FAKE_LOG, if set;
//   copies the file QUARN_FAKE_<NAME>_COPY_FROM to QUARN_FAKE_<NAME>_COPY_TO, if
//     both are set, as an installer puts its tool in place;
//   waits QUARN_FAKE_<NAME>_SECONDS (decimal, none when unset), as an installer
//     that takes its time keeps its console window open;
//   exits with QUARN_FAKE_<NAME>_EXIT (decimal, 0 when unset).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path path_of(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

#ifdef _WIN32
std::string narrow(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

std::string env(const std::string& name) {
    const std::wstring key(name.begin(), name.end());
    const wchar_t* value = _wgetenv(key.c_str());
    return value != nullptr ? narrow(value) : "";
}

fs::path own_path() {
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    return fs::path(std::wstring(buffer, length));
}
#else
std::string env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : "";
}

fs::path own_path(const char* argv0) { return fs::path(argv0); }
#endif

int run(const fs::path& self, const std::vector<std::string>& arguments) {
    const std::string name = utf8(self.stem());
    std::string key = "QUARN_FAKE_";
    for (char c : name) key += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);

    if (const std::string log = env("QUARN_FAKE_LOG"); !log.empty()) {
        std::string line = name;
        for (const std::string& argument : arguments) line += " [" + argument + "]";
        line += "\n";
#ifdef _WIN32
        FILE* file = _wfopen(path_of(log).c_str(), L"ab");
#else
        FILE* file = std::fopen(log.c_str(), "ab");
#endif
        if (file != nullptr) {
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
    }
    const std::string from = env(key + "_COPY_FROM");
    const std::string to = env(key + "_COPY_TO");
    if (!from.empty() && !to.empty()) {
        std::error_code error;
        fs::create_directories(path_of(to).parent_path(), error);
        fs::copy_file(path_of(from), path_of(to), fs::copy_options::overwrite_existing, error);
        if (error) return 99;
    }
    if (const std::string seconds = env(key + "_SECONDS"); !seconds.empty()) {
        std::this_thread::sleep_for(std::chrono::seconds(std::stoul(seconds)));
    }
    const std::string code = env(key + "_EXIT");
    const unsigned long exit_code = code.empty() ? 0 : std::stoul(code);
#ifdef _WIN32
    ExitProcess(static_cast<UINT>(exit_code));
#else
    return static_cast<int>(exit_code & 0xFF);
#endif
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(narrow(argv[i]));
    return run(own_path(), arguments);
}
#else
int main(int argc, char** argv) { return run(own_path(argv[0]), std::vector<std::string>(argv + 1, argv + argc)); }
#endif
