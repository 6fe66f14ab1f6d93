#include "delivery/fetch.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "delivery/proxy_route.h"
#include "embedded.h"
#include "platform/platform.h"
#include "settings.h"

namespace {

// curl_global_init is not thread-safe; the first fetch does it once for the process.
CURLcode global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

constexpr std::size_t large_buffer = std::size_t{4} * 1024 * 1024;
constexpr int max_redirects = 5;

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// One transfer's state, shared with curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    std::vector<std::uint8_t> body;
    bool answered = false;    // the final answer's head, below 400, has arrived
    bool capped = false;      // the body reached max_body_bytes and reading stopped there
    bool redirected = false;  // the last head sends us on: its body is dropped
    // Per response head: whether it carries a Location and its announced length.
    bool head_has_location = false;
    std::uint64_t head_length = 0;
    bool head_length_known = false;

    const ProgressReport* progress = nullptr;  // null or empty: nobody asked
    Clock::time_point last_report;
    DownloadProgress reported;
    bool reported_any = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (starts_with_nocase(line, "HTTP/")) {
        t.head_has_location = false;
        t.head_length_known = false;
        t.redirected = false;
    } else if (starts_with_nocase(line, "location:")) {
        t.head_has_location = true;
    } else if (starts_with_nocase(line, "content-length:")) {
        line.remove_prefix(std::string_view("content-length:").size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t length = 0;
        auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), length);
        t.head_length_known = error == std::errc() && end != line.data();
        t.head_length = length;
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        const bool interim = status < 200;
        t.redirected = status >= 300 && status < 400 && t.head_has_location;
        if (!interim && !t.redirected && status < 400) {
            t.answered = true;
            if (t.head_length_known) {
                // One buffer of the announced size (within the cap), and large pages for
                // it: page faults, not decryption, dominate a big fetch into memory.
                t.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(t.head_length, max_body_bytes)));
                if (t.body.capacity() >= large_buffer) platform::prefer_large_pages(t.body.data(), t.body.capacity());
            }
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t.redirected) return n;
    const size_t room = max_body_bytes - t.body.size();
    const size_t take = std::min(n, room);
    t.body.insert(t.body.end(), reinterpret_cast<const std::uint8_t*>(data),
                  reinterpret_cast<const std::uint8_t*>(data) + take);
    if (take < n) t.capped = true;  // returning short stops the transfer
    return take;
}

void report(Transfer& t, bool ended) {
    t.reported = {t.body.size(), t.head_length_known ? t.head_length : 0, ended};
    t.reported_any = true;
    (*t.progress)(t.reported);
}

// Stops a transfer whose body has filled the cap, even when the server then stalls;
// tells the caller how far the body has come, at most once per interval.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.body.size() >= max_body_bytes) {
        t.capped = true;
        return 1;
    }
    if (t.progress != nullptr && t.answered && t.body.size() != t.reported.received) {
        const Clock::time_point now = Clock::now();
        if (now - t.last_report >= progress_interval) {
            t.last_report = now;
            report(t, false);
        }
    }
    return 0;
}

// The way to the next address: the environment's proxy, none, or the system's,
// which gets the user's Windows sign-in if it asks (SSPI, with empty credentials)
// and never a password of ours.
CURLcode take_route(CURL* h, const ProxyRoute& route) {
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
    };
    switch (route.way) {
    case ProxyRoute::Way::Environment:
        set(CURLOPT_PROXY, static_cast<const char*>(nullptr));
        set(CURLOPT_PROXYUSERPWD, static_cast<const char*>(nullptr));
        set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
        break;
    case ProxyRoute::Way::Direct: set(CURLOPT_PROXY, ""); break;
    case ProxyRoute::Way::Proxy:
        set(CURLOPT_PROXY, route.proxy.c_str());
        set(CURLOPT_PROXYUSERPWD, ":");
        set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
        break;
    }
    return code;
}

// The client's description of a failure, in words the user can act on where the
// cause is one they can do something about.
std::string description(CURL* h, CURLcode result, const char* error_text) {
    std::string why = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result));
    long proxy_status = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    if (proxy_status == 407) {
        why = "the proxy did not accept the sign-in (proxy status 407)";
    } else if (proxy_status >= 400) {
        why = "the proxy refused the connection (proxy status " + std::to_string(proxy_status) + ")";
    } else if (result == CURLE_PEER_FAILED_VERIFICATION) {
        why = "the server's certificate was not trusted (" + why +
              "). A proxy or security program that inspects secure connections can cause this.";
    }
    return why;
}

}  // namespace

Fetcher program_fetcher() {
    // One for the program's life, so that what automatic proxy detection could not
    // find is looked for once per run.
    static const std::shared_ptr<SystemProxy> system_proxy = std::make_shared<SystemProxy>();
    return Fetcher{embedded_bytes(embedded_ca_bundle, embedded_ca_bundle_size), std::chrono::seconds(900),
                   std::chrono::seconds(30), system_proxy};
}

ProgressReport progress_to(const EventSender& events) {
    return [&events](const DownloadProgress& progress) { events.send(RunEvent::download(progress)); };
}

Outcome<std::vector<std::uint8_t>> fetch_url(std::string_view url, const ProgressReport& progress) {
    return fetch_url(program_fetcher(), url, progress);
}

Outcome<std::vector<std::uint8_t>> fetch_url(const Fetcher& fetcher, std::string_view url,
                                             const ProgressReport& progress) {
    const std::string address(url);
    auto not_downloaded = [&](std::string_view why) {
        return Failure{address + " could not be downloaded: " + std::string(why)};
    };

    if (CURLcode init = global_init(); init != CURLE_OK) return not_downloaded(curl_easy_strerror(init));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return not_downloaded(curl_easy_strerror(CURLE_FAILED_INIT));

    const Clock::time_point deadline = Clock::now() + fetcher.overall_limit;
    Transfer transfer;
    transfer.easy = easy.get();
    if (progress) transfer.progress = &progress;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string user_agent = "QuarnSetup/" + std::string(settings::program_version);

    curl_blob roots{};
    roots.data = const_cast<std::uint8_t*>(fetcher.trusted_roots.data());
    roots.len = fetcher.trusted_roots.size();
    roots.flags = CURL_BLOB_COPY;

    CURL* h = easy.get();
    CURLcode setup = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    // https only, for the request and for every redirect: a hop to plain http would
    // let anyone on the path replace what we install.
    set(CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed here, not by curl, so that each hop gets its own proxy.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_USERAGENT, user_agent.c_str());
    // Only the roots we were given: no bundle file or folder of the system's.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Nothing older than TLS 1.2, whatever the TLS library or the system would still allow.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Schannel fails outright when revocation cannot be checked; OpenSSL ignores this.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // The proxy's own answers to CONNECT are not the server's head.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    // Half a megabyte per read: with curl's 16 KiB, about one large fetch into memory
    // in five stalled mid-body and took twice as long; the buffer lives only as long
    // as the transfer.
    set(CURLOPT_BUFFERSIZE, 512L * 1024);
    if (setup != CURLE_OK) return not_downloaded(curl_easy_strerror(setup));
    // Not every TLS backend has a CA folder; where one does, it must not be used.
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));

    std::string current = address;
    for (int redirects = 0;; ++redirects) {
        // Choosing the proxy may wait for automatic detection: that counts against the limit too.
        const ProxyRoute route = proxy_route(current, fetcher.system_proxy.get());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const long left_ms = std::max<long>(1, static_cast<long>(left.count()));
        set(CURLOPT_URL, current.c_str());
        set(CURLOPT_TIMEOUT_MS, left_ms);
        set(CURLOPT_CONNECTTIMEOUT_MS, std::min(left_ms, static_cast<long>(fetcher.connect_limit.count())));
        if (setup == CURLE_OK) setup = take_route(h, route);
        if (setup != CURLE_OK) return not_downloaded(curl_easy_strerror(setup));

        transfer.redirected = false;
        transfer.last_report = Clock::now();
        const CURLcode result = curl_easy_perform(h);
        // A hop that only sends us on has reported nothing; any other end is the download's.
        if (transfer.reported_any && !(result == CURLE_OK && transfer.redirected)) report(transfer, true);
        if (transfer.capped) return std::move(transfer.body);
        if (result != CURLE_OK) {
            const std::string why = description(h, result, error_text);
            if (!transfer.answered) return not_downloaded(why);
            return Failure{std::string(address).append(" download was cut short: ").append(why)};
        }
        if (!transfer.redirected) return std::move(transfer.body);

        char* next = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr) return not_downloaded("the server redirected to an address that cannot be followed");
        if (redirects == max_redirects) {
            return not_downloaded("Maximum (" + std::to_string(max_redirects) + ") redirects followed");
        }
        current = next;
        error_text[0] = '\0';
    }
}
