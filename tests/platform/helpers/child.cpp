// A child program for the process tests: prints each argument it received in
// brackets on a line of its own (UTF-8), reports what its standard input held
// when QUARN_TEST_READ_STDIN is set, writes QUARN_TEST_FLOOD bytes to both
// standard output and standard error, and exits with QUARN_TEST_EXIT_CODE.

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

int run(const std::string* arguments, int count) {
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
