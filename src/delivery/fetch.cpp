#include "delivery/fetch.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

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

constexpr std::size_t large_buffer = 4 * 1024 * 1024;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// One transfer's state, shared with curl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    std::vector<std::uint8_t> body;
    bool answered = false;  // the final answer's head, below 400, has arrived
    bool capped = false;    // the body reached max_body_bytes and reading stopped there
    // Per response head: whether it carries a Location (curl then follows it) and
    // its announced length.
    bool head_has_location = false;
    std::uint64_t head_length = 0;
    bool head_length_known = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (starts_with_nocase(line, "HTTP/")) {
        t.head_has_location = false;
        t.head_length_known = false;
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
        const bool followed = status >= 300 && status < 400 && t.head_has_location;
        if (!interim && !followed && status < 400) {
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
    const size_t room = max_body_bytes - t.body.size();
    const size_t take = std::min(n, room);
    t.body.insert(t.body.end(), reinterpret_cast<const std::uint8_t*>(data),
                  reinterpret_cast<const std::uint8_t*>(data) + take);
    if (take < n) t.capped = true;  // returning short stops the transfer
    return take;
}

// Stops a transfer whose body has filled the cap, even when the server then stalls.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.body.size() >= max_body_bytes) {
        t.capped = true;
        return 1;
    }
    return 0;
}

}  // namespace

Fetcher program_fetcher() {
    return Fetcher{embedded_bytes(embedded_ca_bundle, embedded_ca_bundle_size)};
}

Outcome<std::vector<std::uint8_t>> fetch_url(std::string_view url) { return fetch_url(program_fetcher(), url); }

Outcome<std::vector<std::uint8_t>> fetch_url(const Fetcher& fetcher, std::string_view url) {
    const std::string address(url);
    auto not_downloaded = [&](std::string_view why) {
        return Failure{address + " could not be downloaded: " + std::string(why)};
    };

    if (CURLcode init = global_init(); init != CURLE_OK) return not_downloaded(curl_easy_strerror(init));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return not_downloaded(curl_easy_strerror(CURLE_FAILED_INIT));

    Transfer transfer;
    transfer.easy = easy.get();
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
    set(CURLOPT_URL, address.c_str());
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    // https only, for the request and for every redirect: a hop to plain http would
    // let anyone on the path replace what we install.
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 5L);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(fetcher.overall_limit.count()));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(fetcher.connect_limit.count()));
    set(CURLOPT_USERAGENT, user_agent.c_str());
    // Only the roots we were given: no bundle file or folder of the system's.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Schannel fails outright when revocation cannot be checked; OpenSSL ignores this.
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    if (setup != CURLE_OK) return not_downloaded(curl_easy_strerror(setup));
    // Not every TLS backend has a CA folder; where one does, it must not be used.
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));

    const CURLcode result = curl_easy_perform(h);
    if (result == CURLE_OK || transfer.capped) return std::move(transfer.body);

    const std::string why = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result));
    if (!transfer.answered) return not_downloaded(why);
    return Failure{address + " download was cut short: " + why};
}
