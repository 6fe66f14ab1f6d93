// Known folders, environment variables and error texts for the stand-in. The known
// folders come from the user's environment, so tests can point them anywhere.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/unicode.h"

namespace platform {

namespace {

std::optional<std::string> absolute_env(const char* name) {
    auto value = env_var(name);
    // The XDG rules ignore a relative value as if it were unset.
    if (!value || value->empty() || value->front() != '/') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::string> known_folder(KnownFolder folder) {
    switch (folder) {
    case KnownFolder::Profile: return absolute_env("HOME");
    case KnownFolder::RoamingAppData:
        if (auto config = absolute_env("XDG_CONFIG_HOME")) {
            return config;
        }
        if (auto home = absolute_env("HOME")) {
            return join_path(*home, ".config");
        }
        return std::nullopt;
    case KnownFolder::LocalAppData:
        if (auto data = absolute_env("XDG_DATA_HOME")) {
            return data;
        }
        if (auto home = absolute_env("HOME")) {
            return join_path(join_path(*home, ".local"), "share");
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> env_var(std::string_view name) {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

void set_env_var(std::string_view name, const std::optional<std::string>& value) {
    const std::string key(name);
    // Only tests change the environment, and never while another of their threads reads it.
    if (value) {
        ::setenv(key.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
        ::unsetenv(key.c_str());  // NOLINT(concurrency-mt-unsafe)
    }
}

std::string error_description(std::uint32_t code) {
    // The stand-in registry answers with the Windows numbers its callers test for;
    // none of them is an errno value on Linux, so they get Windows' own wording.
    std::string text;
    switch (code) {
    case error_more_data: text = "More data is available."; break;
    case error_bad_pathname: text = "The specified path is invalid."; break;
    case error_registry_corrupt: text = "The configuration registry database is corrupt."; break;
    default: {
        char buffer[256];
        // GNU strerror_r: returns either buffer or a static text.
        text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
        break;
    }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
        text.pop_back();
    }
    return text + " (os error " + std::to_string(code) + ")";
}

char path_separator() { return '/'; }

}  // namespace platform
