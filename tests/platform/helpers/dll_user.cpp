// For the planted-DLL test: narrows the DLL search as the setup's main does (not
// with --unrestricted), calls into every DLL the programs delay-load, and prints
// where each was loaded from, one "name=path" line each.

#include <windows.h>
#include <GL/gl.h>
#include <oleacc.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

// A planted DLL lacks the functions the program calls, so the unrestricted run ends in a
// failed delay-load: end it there with the exception's code, before Wine starts its
// debugger or Windows its crash report, either of which can hold the test for minutes.
LONG WINAPI end_quietly(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_quietly);
    if (argc < 2 || std::string(argv[1]) != "--unrestricted") {
        platform::load_libraries_from_system_folder_only();
    }
    const std::uint8_t bytes[] = {'q'};
    (void)platform::sha256(bytes);                                                     // bcrypt
    if (HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {  // crypt32
        CertCloseStore(store, 0);
    }
    (void)glGetString(GL_VENDOR);  // opengl32, which answers nothing without a context
    wchar_t role[64];
    (void)GetRoleTextW(ROLE_SYSTEM_CLIENT, role, 64);  // oleacc
    for (const wchar_t* name : {L"bcrypt", L"crypt32", L"opengl32", L"oleacc"}) {
        wchar_t path[MAX_PATH] = L"not loaded";
        if (HMODULE module = GetModuleHandleW((std::wstring(name) + L".dll").c_str())) {
            GetModuleFileNameW(module, path, MAX_PATH);
        }
        std::printf("%ls=%ls\n", name, path);
    }
    return 0;
}
