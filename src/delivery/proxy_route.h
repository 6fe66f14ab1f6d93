#pragma once
// Which proxy one request goes through. An explicit proxy for https in the
// environment wins (libcurl reads it, and no_proxy, itself). Otherwise the user's
// system settings decide, asked again for every address a fetch visits: the
// configuration script (automatic detection first, then the script's address), then
// the fixed proxy with its exceptions, else a direct connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

struct ProxyRoute {
    enum class Way : std::uint8_t {
        Environment,  // libcurl's own environment handling (no proxy when none is set)
        Direct,       // no proxy, whatever the environment says
        Proxy,        // the system's proxy, in `proxy`
    };
    Way way = Way::Environment;
    std::string proxy;  // "http://host:port"

    bool operator==(const ProxyRoute&) const = default;
};

// The user's system proxy. What automatic detection or the configuration script
// could not answer within the time box is not asked again for this object's life,
// one program run: a network without WPAD costs one time box, then goes without.
class SystemProxy {
public:
    struct Seams {
        std::function<platform::ProxySettings()> settings = platform::user_proxy_settings;
        std::function<std::optional<std::string>(std::string_view url, std::string_view script_address)> script =
            platform::script_proxy;
        std::chrono::milliseconds time_box{std::chrono::seconds(5)};
    };

    SystemProxy() : SystemProxy(Seams{}) {}
    explicit SystemProxy(Seams seams) : seams_(std::move(seams)) {}
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

    // "http://host:port" for the address, or the empty text for a direct connection.
    std::string proxy_for(std::string_view url);

private:
    std::optional<std::string> ask_script(std::string_view url, std::string script_address,
                                          std::atomic<bool>& given_up);

    Seams seams_;
    std::atomic<bool> detection_given_up_{false};
    std::atomic<bool> script_given_up_{false};
};

// Yes when libcurl takes a proxy for https addresses from the environment
// (https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY, not empty).
bool environment_names_a_proxy();

// The route for one address; with no system proxy, the environment's.
ProxyRoute proxy_route(std::string_view url, SystemProxy* system);

// The proxy a fixed setting names for https addresses, as "http://host:port": its
// "https=" entry, else its entry without a scheme; the empty text when there is none.
std::string fixed_proxy(std::string_view setting);
// The first proxy of a configuration script's answer, or the empty text for direct.
std::string script_answer_proxy(std::string_view answer);
// Whether the exceptions list sends the host (of an https address on `port`) past
// the proxy: entries separated by ';', ',' or spaces; "*" matches any run of
// characters; "<local>" matches names without a dot; an entry may name its scheme
// ("https://...") and its port (":8443"). Letter case does not matter.
bool bypassed(std::string_view host, long port, std::string_view exceptions);
