/*
 * Works out how a request for a URL travels: as the environment says, directly, or through a proxy
 * taken from the system settings. proxy_route looks at the environment first and otherwise asks
 * SystemProxy, which runs a script or reads the fixed setting and passes the text to the parsers
 * here. They reduce it to one proxy address, with the empty text standing for a direct connection.
 * Two flags in the SystemProxy object carry over from call to call, so a script source that once
 * gave no answer is skipped afterwards.
 */
#include "delivery/proxy_route.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <curl/curl.h>

namespace {

// std::tolower is undefined for negative values other than EOF, which a signed char above 0x7F
// would give, hence the cast.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equal_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_nocase(text.substr(0, prefix.size()), prefix);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The parts are views into `text` and must not outlive its characters. Blank parts are dropped, so
// "a;; b" split at "; " gives just "a" and "b".
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(separators);
        const std::string_view part = trimmed(text.substr(0, end));
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

// "*" matches any run of characters, letter case aside.
bool glob_matches(std::string_view pattern, std::string_view text) {
    // `star` is the last '*' seen and `resume` the text position its run currently ends at; on a
    // mismatch the run grows by one character and matching restarts behind the star. For "*.lan"
    // and "a.b.lan" the first dot matches, 'l' fails against 'b', and the run grows until it
    // covers "a.b".
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Splits "host:port", "[v6]:port", "[v6]" or "host" into the host (brackets kept)
// and the port, when one is given.
std::pair<std::string_view, std::optional<long>> host_and_port(std::string_view address) {
    const std::size_t bracket = address.rfind(']');
    const std::size_t colon = address.rfind(':');
    // Behind a bracket the last colon starts a port. Without brackets it does so only when it is
    // the sole colon, so a bare "::1" stays whole as a host.
    const bool has_port = colon != std::string_view::npos &&
                          (bracket != std::string_view::npos ? colon > bracket : address.find(':') == colon);
    if (!has_port) return {address, std::nullopt};
    const std::string_view digits = address.substr(colon + 1);
    long port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Unless the port is a number to its last character, the address comes back uncut: "host:80x"
    // counts as having no port and keeps its colon.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return {address, std::nullopt};
    return {address.substr(0, colon), port};
}

std::string_view without_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// "host:port" as a proxy address libcurl takes: http unless it names https, and
// port 80 when none is given (libcurl's own default would be 1080).
std::string proxy_address(std::string_view entry) {
    std::string scheme = "http://";
    if (starts_with_nocase(entry, "http://")) {
        entry.remove_prefix(7);
    } else if (starts_with_nocase(entry, "https://")) {
        entry.remove_prefix(8);
        scheme = "https://";
    }
    while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
    if (entry.empty()) return {};
    const auto [host, port] = host_and_port(entry);
    if (host.empty()) return {};
    return scheme + std::string(host) + ":" + std::to_string(port.value_or(80));
}

struct UrlParts {
    std::string host;  // IPv6 in brackets
    long port = 443;
};

std::optional<UrlParts> url_parts(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Both start as null so that they can be given to curl_free below even when a lookup failed.
    char* host = nullptr;
    char* port = nullptr;
    UrlParts parts;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) parts.host = host;
    // The flag makes libcurl supply the scheme's default port when the URL names none, 443 for
    // https.
    if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        parts.port = std::strtol(port, nullptr, 10);
    }
    curl_free(host);
    curl_free(port);
    if (parts.host.empty()) return std::nullopt;
    return parts;
}

}  // namespace

std::string fixed_proxy(std::string_view setting) {
    std::optional<std::string_view> for_https, for_all;
    for (std::string_view entry : split(setting, "; \t")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (!for_all) for_all = entry;
        } else if (equal_nocase(trimmed(entry.substr(0, equals)), "https") && !for_https) {
            for_https = trimmed(entry.substr(equals + 1));
        }
    }
    if (for_https) return proxy_address(*for_https);
    if (for_all) return proxy_address(*for_all);
    return {};
}

std::string script_answer_proxy(std::string_view answer) {
    // Spaces separate too, so "PROXY a:8080; DIRECT" arrives as "PROXY", "a:8080" and "DIRECT",
    // and the address is the second part. Only the script's first choice is used; what it lists
    // after that is dropped.
    const std::vector<std::string_view> entries = split(answer, "; \t");
    if (entries.empty()) return {};
    std::string_view first = entries.front();
    if (equal_nocase(first, "DIRECT")) return {};
    if (equal_nocase(first, "PROXY") && entries.size() > 1) first = entries[1];
    return proxy_address(first);
}

bool bypassed(std::string_view host, long port, std::string_view exceptions) {
    const std::string_view bare_host = without_brackets(host);
    for (std::string_view entry : split(exceptions, ";, \t")) {
        if (equal_nocase(entry, "<local>")) {
            // An IPv6 address has no dot either, so the colon test keeps it from passing as a
            // local name.
            if (bare_host.find('.') == std::string_view::npos && bare_host.find(':') == std::string_view::npos) {
                return true;
            }
            continue;
        }
        if (const std::size_t scheme_end = entry.find("://"); scheme_end != std::string_view::npos) {
            // An entry for another scheme says nothing about an https host; one for https loses
            // its scheme and is matched like the rest.
            if (!equal_nocase(entry.substr(0, scheme_end), "https")) continue;
            entry.remove_prefix(scheme_end + 3);
        }
        const auto [pattern, entry_port] = host_and_port(entry);
        // An entry without a port covers every port, while "*.lan:8443" covers a.lan on 8443 but
        // not on 443.
        if (entry_port && *entry_port != port) continue;
        // Brackets are taken off both sides, so "[::1]" and "::1" match each other.
        if (glob_matches(without_brackets(pattern), bare_host)) return true;
    }
    return false;
}

bool environment_names_a_proxy() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const std::optional<std::string> value = platform::env_var(name);
        if (value && !value->empty()) return true;
    }
    return false;
}

ProxyRoute proxy_route(std::string_view url, SystemProxy* system) {
    if (system == nullptr || environment_names_a_proxy()) return {ProxyRoute::Way::Environment, {}};
    std::string proxy = system->proxy_for(url);
    if (proxy.empty()) return {ProxyRoute::Way::Direct, {}};
    return {ProxyRoute::Way::Proxy, std::move(proxy)};
}

std::string SystemProxy::proxy_for(std::string_view url) {
    // Read anew on each call, so changed settings apply to the next address, whereas the given-up
    // flags stay set.
    const platform::ProxySettings settings = seams_.settings();
    if (settings.auto_detect && !detection_given_up_) {
        // The empty script address asks for automatic detection. Any answer ends the search:
        // "DIRECT" returns the empty text here, and neither the script address nor the fixed proxy
        // is tried.
        if (auto answer = ask_script(url, {}, detection_given_up_)) return script_answer_proxy(*answer);
    }
    if (!settings.script_address.empty() && !script_given_up_) {
        if (auto answer = ask_script(url, settings.script_address, script_given_up_)) {
            return script_answer_proxy(*answer);
        }
    }
    if (settings.proxy.empty()) return {};
    const std::optional<UrlParts> parts = url_parts(url);
    // When the URL cannot be taken apart, the exceptions are not consulted and the fixed proxy
    // applies.
    if (parts && bypassed(parts->host, parts->port, settings.bypass)) return {};
    return fixed_proxy(settings.proxy);
}

// The script runs on a thread of its own so that the wait can be cut off; one that
// never answers is left behind and its answer dropped.
std::optional<std::string> SystemProxy::ask_script(std::string_view url, std::string script_address,
                                                   std::atomic<bool>& given_up) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        std::optional<std::string> answer;
    };
    // Shared by this call and the thread, so a script that answers after the wait has ended still
    // writes to live memory.
    auto pending = std::make_shared<Pending>();
    try {
        // Everything is captured by value because the thread may outlive this call, the characters
        // behind `url` and even the SystemProxy object.
        std::thread([pending, ask = seams_.script, address = std::string(url), script = std::move(script_address)] {
            std::optional<std::string> answer;
            // An exception leaving the thread would end the program; caught here, it leaves
            // `answer` empty, which the waiting side treats as no answer.
            try {
                answer = ask(address, script);
            } catch (...) {
            }
            // Taken only after the script has returned, so that a slow script never holds the
            // mutex the waiting side needs to wake up.
            std::lock_guard lock(pending->mutex);
            pending->answer = std::move(answer);
            pending->done = true;
            pending->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // A thread that cannot be started counts as a script that did not answer.
        given_up = true;
        return std::nullopt;
    }
    std::unique_lock lock(pending->mutex);
    // The condition covers both a false wake-up and an answer that came before the wait began. An
    // empty answer within the time box gives up just as a timeout does.
    if (!pending->answered.wait_for(lock, seams_.time_box, [&] { return pending->done; }) || !pending->answer) {
        // Only the flag of the source just asked is set, so a failed detection still leaves the
        // script address to be tried.
        given_up = true;
        return std::nullopt;
    }
    return std::move(pending->answer);
}
