// The stand-in has no system proxy settings: libcurl's own handling of https_proxy
// and no_proxy in the environment is the Linux lane's proxy.

#include "platform/platform.h"

namespace platform {

ProxySettings user_proxy_settings() { return {}; }

std::optional<std::string> script_proxy(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace platform
