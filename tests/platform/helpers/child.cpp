// A child program for the process tests: prints each argument it received in
// brackets on a line of its own (UTF-8), reports what its standard input held
// when QUARN_TEST_READ_STDIN is set, writes QUARN_TEST_FLOOD bytes to both
// standard output and standard error, and exits with QUARN_TEST_EXIT_CODE.
// Further, for the tests of where children start and what they get:
//   QUARN_TEST_REPORT=FILE  writes "cwd=<working folder>" and
//                           "NoDefaultCurrentDirectoryInExePath=<value, or unset>"
//                           to FILE, one a line, and with QUARN_TEST_HANDLE=N also
//                           "handle=<path>", the file that handle (or descriptor) N
//                           has open here, or "handle=closed"; on Windows also
//                           "console=<how many processes share its console>", or
//                           "console=none" without one
//   QUARN_TEST_RAN=FILE     appends its own path to FILE, so that a copy planted
//                           under another name shows when it runs

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

#ifdef _WIN32
std::string utf8(const std::wstring& wide) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

std::wstring wide_env(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? value : L"";
}

std::FILE* open_file(const wchar_t* variable, const wchar_t* mode) { return _wfopen(wide_env(variable).c_str(), mode); }

std::string working_folder() {
    wchar_t buffer[32768];
    return utf8(std::wstring(buffer, GetCurrentDirectoryW(32768, buffer)));
}

std::string own_path() {
    wchar_t buffer[32768];
    return utf8(std::wstring(buffer, GetModuleFileNameW(nullptr, buffer, 32768)));
}

std::string console_sharers() {
    DWORD processes[16];
    const DWORD count = GetConsoleCP() != 0 ? GetConsoleProcessList(processes, 16) : 0;
    return count > 0 ? std::to_string(count) : "none";
}

std::string handle_path(unsigned long long value) {
    wchar_t buffer[32768];
    const DWORD length = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)), buffer,
                                                   32768, FILE_NAME_NORMALIZED);
    return length > 0 && length < 32768 ? utf8(std::wstring(buffer, length)) : "closed";
}

#define QUARN_ENV(name) L##name
#else
std::FILE* open_file(const char* variable, const char* mode) { return std::fopen(env(variable).c_str(), mode); }

std::string working_folder() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::string own_path() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "";
}

std::string handle_path(unsigned long long value) {
    char buffer[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(value)).c_str(), buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "closed";
}

#define QUARN_ENV(name) name
#endif

void report() {
    if (!env("QUARN_TEST_REPORT").empty()) {
        if (std::FILE* file = open_file(QUARN_ENV("QUARN_TEST_REPORT"), QUARN_ENV("wb"))) {
            const char* setting = std::getenv("NoDefaultCurrentDirectoryInExePath");
            std::fprintf(file, "cwd=%s\nNoDefaultCurrentDirectoryInExePath=%s\n", working_folder().c_str(),
                         setting != nullptr ? setting : "unset");
#ifdef _WIN32
            std::fprintf(file, "console=%s\n", console_sharers().c_str());
#endif
            if (const std::string handle = env("QUARN_TEST_HANDLE"); !handle.empty()) {
                std::fprintf(file, "handle=%s\n", handle_path(std::stoull(handle)).c_str());
            }
            std::fclose(file);
        }
    }
    if (!env("QUARN_TEST_RAN").empty()) {
        if (std::FILE* file = open_file(QUARN_ENV("QUARN_TEST_RAN"), QUARN_ENV("ab"))) {
            std::fprintf(file, "%s\n", own_path().c_str());
            std::fclose(file);
        }
    }
}

int run(const std::string* arguments, int count) {
    report();
    for (int i = 0; i < count; ++i) {
        std::printf("[%s]\n", arguments[i].c_str());
    }
    if (!env("QUARN_TEST_READ_STDIN").empty()) {
        std::size_t total = 0;
        char buffer[256];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
            total += got;
        }
        std::printf("[stdin %zu]\n", total);
    }
    if (const std::string flood = env("QUARN_TEST_FLOOD"); !flood.empty()) {
        const std::string chunk(4096, 'e');
        // Standard error first: a parent that reads only standard output deadlocks here.
        for (std::size_t left = std::stoul(flood); left > 0;) {
            const std::size_t n = left < chunk.size() ? left : chunk.size();
            std::fwrite(chunk.data(), 1, n, stderr);
            left -= n;
        }
        const std::string out_chunk(4096, 'o');
        for (std::size_t left = std::stoul(flood); left > 0;) {
            const std::size_t n = left < out_chunk.size() ? left : out_chunk.size();
            std::fwrite(out_chunk.data(), 1, n, stdout);
            left -= n;
        }
    }
    std::fflush(stdout);
    const std::string code = env("QUARN_TEST_EXIT_CODE");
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
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    std::string arguments[64];
    const int count = argc - 1 < 64 ? argc - 1 : 64;
    for (int i = 0; i < count; ++i) {
        const wchar_t* wide = argv[i + 1];
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        if (size > 1) {
            WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
        }
        arguments[i] = text;
    }
    return run(arguments, count);
}
#else
int main(int argc, char** argv) {
    std::string arguments[64];
    const int count = argc - 1 < 64 ? argc - 1 : 64;
    for (int i = 0; i < count; ++i) {
        arguments[i] = argv[i + 1];
    }
    return run(arguments, count);
}
#endif
