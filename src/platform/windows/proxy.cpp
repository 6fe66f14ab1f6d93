// The current user's proxy settings and their configuration scripts, through WinHTTP.
// winhttp.dll is not a KnownDLL: it is loaded from the system folder only and never
// imported, so a copy planted beside the program (in Downloads) is never run.

#include <windows.h>
#include <winhttp.h>

#include "platform/platform.h"
#include "platform/windows/wide.h"

namespace platform {

namespace {

struct WinHttp {
    decltype(&WinHttpGetIEProxyConfigForCurrentUser) get_user_config = nullptr;
    decltype(&WinHttpOpen) open = nullptr;
    decltype(&WinHttpGetProxyForUrl) proxy_for_url = nullptr;
    decltype(&WinHttpCloseHandle) close = nullptr;

    bool loaded() const { return get_user_config && open && proxy_for_url && close; }
};

template <class Function>
void find(HMODULE module, const char* name, Function& function) {
    // Through void(*)(): the one cast between function types the compiler lets pass.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const WinHttp& winhttp() {
    static const WinHttp functions = [] {
        WinHttp loaded;
        const HMODULE module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) return loaded;
        find(module, "WinHttpGetIEProxyConfigForCurrentUser", loaded.get_user_config);
        find(module, "WinHttpOpen", loaded.open);
        find(module, "WinHttpGetProxyForUrl", loaded.proxy_for_url);
        find(module, "WinHttpCloseHandle", loaded.close);
        return loaded;
    }();
    return functions;
}

// Takes a string WinHTTP allocated, frees it.
std::string take(LPWSTR text) {
    std::string value = text != nullptr ? win::narrow(text) : std::string();
    if (text != nullptr) GlobalFree(text);
    return value;
}

}  // namespace

ProxySettings user_proxy_settings() {
    const WinHttp& api = winhttp();
    if (!api.loaded()) return {};
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!api.get_user_config(&config)) return {};
    ProxySettings settings;
    settings.auto_detect = config.fAutoDetect != FALSE;
    settings.script_address = take(config.lpszAutoConfigUrl);
    settings.proxy = take(config.lpszProxy);
    settings.bypass = take(config.lpszProxyBypass);
    return settings;
}

std::optional<std::string> script_proxy(std::string_view url, std::string_view script_address) {
    const WinHttp& api = winhttp();
    if (!api.loaded()) return std::nullopt;
    const HINTERNET session =
        api.open(L"QuarnSetup", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return std::nullopt;

    const std::wstring address = win::widen(url);
    const std::wstring script = win::widen(script_address);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (script.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    WINHTTP_PROXY_INFO info{};
    BOOL answered = api.proxy_for_url(session, address.c_str(), &options, &info);
    if (!answered && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        // The script's server asks who we are: the user's Windows sign-in, as browsers send it.
        options.fAutoLogonIfChallenged = TRUE;
        answered = api.proxy_for_url(session, address.c_str(), &options, &info);
    }
    api.close(session);
    if (!answered) return std::nullopt;

    const bool named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    std::string proxy = take(info.lpszProxy);
    take(info.lpszProxyBypass);
    return named ? proxy : std::string();
}

}  // namespace platform
