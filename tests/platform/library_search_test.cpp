// The setup runs from Downloads, where a DLL named like one it uses could be
// planted beside it. No such DLL may load, before main or after.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/platform.h"
#include "platform/test_scratch.h"

namespace fs = std::filesystem;
using test_scratch::EnvOverride;
using test_scratch::Folder;

#ifdef _WIN32
namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

// Windows looks for a DLL beside the program first; Wine prefers its own builtin
// DLLs unless told, here for one program, to do as Windows does.
class NativeFirstUnderWine {
public:
    NativeFirstUnderWine(const std::string& program, const std::vector<std::string>& dlls)
        : key_("Software\\Wine\\AppDefaults\\" + program) {
        if (!test_scratch::running_under_wine()) {
            return;
        }
        const auto overrides = platform::create_registry_key(key_ + "\\DllOverrides");
        EXPECT_EQ(overrides.error, 0u);
        for (const std::string& dll : dlls) {
            EXPECT_EQ(platform::set_registry_string(overrides.key, dll, "native,builtin"), 0u);
        }
    }
    NativeFirstUnderWine(const NativeFirstUnderWine&) = delete;
    NativeFirstUnderWine& operator=(const NativeFirstUnderWine&) = delete;
    ~NativeFirstUnderWine() {
        if (test_scratch::running_under_wine()) {
            platform::delete_registry_tree(key_);
        }
    }

private:
    std::string key_;
};

}  // namespace
#endif

TEST(PlantedDlls, NeverLoadOnceTheSearchIsNarrowed) {
#ifndef _WIN32
    GTEST_SKIP() << "the stand-in's libraries come from the system's own search path";
#else
    std::vector<std::string> delay_loaded;
    std::istringstream names(QUARN_DELAY_LOADED);
    for (std::string name; std::getline(names, name, ',');) {
        delay_loaded.push_back(name);
    }
    ASSERT_FALSE(delay_loaded.empty());

    Folder dir;
    const std::string downloads = dir / "Downloads";
    ASSERT_TRUE(platform::create_dirs(downloads));
    const std::string setup = platform::join_path(downloads, "QuarnSetup.exe");
    test_scratch::copy_helper("quarn_test_dll_user", setup);
    for (const std::string& name : delay_loaded) {
        fs::copy_file(fs::u8path(test_scratch::helper_program("quarn_test_planted")).replace_extension(".dll"),
                      fs::u8path(platform::join_path(downloads, name + ".dll")));
    }
    const std::string marker = dir / "planted.txt";
    EnvOverride announce("QUARN_TEST_PLANTED_MARKER", marker);
    const NativeFirstUnderWine as_windows("QuarnSetup.exe", delay_loaded);

    const auto run = platform::run_hidden(setup, {});
    ASSERT_TRUE(run.started) << run.error.description;
    const std::string output(run.output.begin(), run.output.end());
    EXPECT_EQ(run.exit_code, 0u) << output;
    EXPECT_EQ(read_text(marker), "") << "a planted DLL was loaded";
    const std::string system = lower(platform::system_program(""));
    for (const std::string& name : delay_loaded) {
        const std::string line = name + "=" + system + name + ".dll";
        EXPECT_NE(lower(output).find(line), std::string::npos) << "wanted " << line << " in:\n" << output;
    }

    // The same program without narrowing the search loads them: the check above
    // would see one.
    (void)platform::run_hidden(setup, {"--unrestricted"});
    EXPECT_NE(lower(read_text(marker)).find(lower(downloads)), std::string::npos) << read_text(marker);
#endif
}

// The window toolkit loads XInput at start and unloads it at its end; Wine's XInput
// then stops its input thread, which can still be in the library's code when the
// library is unmapped (a crash on the way out). Kept loaded, the library is never
// unmapped under it. The thread is started first, as the toolkit's look for game
// controllers starts it.
TEST(GameControllerLibrary, StaysLoadedWhenTheToolkitLetsGoOfIt) {
#ifndef _WIN32
    GTEST_SKIP() << "the stand-in's toolkit unloads no game-controller library";
#else
    HMODULE xinput = LoadLibraryExW(L"xinput1_4.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (xinput == nullptr) GTEST_SKIP() << "this system has no xinput1_4.dll";
    using GetCapabilities = DWORD(WINAPI*)(DWORD, DWORD, void*);
    auto get_capabilities =
        reinterpret_cast<GetCapabilities>(reinterpret_cast<void*>(GetProcAddress(xinput, "XInputGetCapabilities")));
    ASSERT_NE(get_capabilities, nullptr);
    unsigned char capabilities[64] = {};
    (void)get_capabilities(0, 0, capabilities);  // no controller here: only the thread's start matters

    platform::keep_game_controller_library_loaded();
    ASSERT_TRUE(FreeLibrary(xinput));
    EXPECT_EQ(GetModuleHandleW(L"xinput1_4.dll"), xinput) << "unloaded under its own thread";
#endif
}
