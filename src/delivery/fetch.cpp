#include "delivery/fetch.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of a header line whose name is `name` (with its colon), or nothing.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (!starts_with_nocase(line, name)) return std::nullopt;
    return trimmed(line.substr(name.size()));
}

std::optional<std::uint64_t> read_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// A validator is sent back in a header of ours: printable ASCII only.
bool usable_validator(std::string_view text) {
    return !text.empty() && text.size() <= 1024 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// "bytes {first}-{last}/{total}": the first byte and the total, when the range is well formed.
struct PartRange {
    std::uint64_t first = 0;
    std::uint64_t total = 0;
};
std::optional<PartRange> read_content_range(std::string_view text) {
    if (!starts_with_nocase(text, "bytes ")) return std::nullopt;
    text = trimmed(text.substr(6));
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = read_number(text.substr(0, dash));
    const auto last = read_number(text.substr(dash + 1, slash - dash - 1));
    const auto total = read_number(text.substr(slash + 1));
    if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
    return PartRange{*first, *total};
}

// One download's state, shared with curl's callbacks. The body, and what is known
// of the answer it came from, last across tries; the rest is per request.
struct Transfer {
    CURL* easy = nullptr;
    std::chrono::milliseconds stall_limit{};
    std::vector<std::uint8_t> body;
    // Of the answer the body came from: its validator (a strong ETag, else its
    // Last-Modified, else empty) and its whole size, when it gave them.
    std::string validator;
    bool validator_is_etag = false;
    std::uint64_t total = 0;
    bool total_known = false;

    bool capped = false;  // the body reached max_body_bytes and reading stopped there

    // Per request.
    std::uint64_t asked_from = 0;  // the first byte asked for with a Range; 0 for the whole body
    bool answered = false;         // the final answer's head, below 400, has arrived
    bool redirected = false;       // the last head sends us on: its body is dropped
    long error_status = 0;         // the final answer's status when 400 or more
    std::optional<std::chrono::seconds> retry_after;
    bool other_part = false;  // a partial answer that is not the rest of what we hold
    bool stalled = false;
    curl_off_t last_received = 0;
    Clock::time_point last_byte;
    // Per response head.
    bool head_has_location = false;
    std::uint64_t head_length = 0;
    bool head_length_known = false;
    std::string head_etag;
    std::string head_last_modified;
    std::optional<PartRange> head_range;

    const ProgressReport* progress = nullptr;  // null or empty: nobody asked
    Clock::time_point last_report;
    DownloadProgress reported;
    bool reported_any = false;

    void start_request() {
        answered = false;
        redirected = false;
        error_status = 0;
        retry_after.reset();
        other_part = false;
        stalled = false;
        last_received = 0;
        last_byte = Clock::now();
        last_report = last_byte;
    }
};

void reserve_body(Transfer& t, std::uint64_t size) {
    // One buffer of the announced size (within the cap), and large pages for it:
    // page faults, not decryption, dominate a big fetch into memory.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, max_body_bytes));
    if (wanted <= t.body.capacity()) return;
    t.body.reserve(wanted);
    if (t.body.capacity() >= large_buffer) platform::prefer_large_pages(t.body.data(), t.body.capacity());
}

// The final answer's head has arrived. Returns false to stop the request: an error
// status, or a part that is not exactly the rest of the body we hold.
bool take_final_head(Transfer& t, long status) {
    // A Range the server cannot satisfy is no reason to fail: the body starts over.
    if (status == 416 && t.asked_from > 0) {
        t.other_part = true;
        return false;
    }
    if (status >= 400) {
        t.error_status = status;
        curl_off_t wait = 0;
        if (curl_easy_getinfo(t.easy, CURLINFO_RETRY_AFTER, &wait) == CURLE_OK && wait > 0) {
            t.retry_after = std::chrono::seconds(wait);
        }
        return false;
    }
    if (status == 206 && t.asked_from > 0) {
        // Appended only when it starts exactly at the bytes held, has the total of the
        // answer they came from and, when it names its ETag, the same one.
        const bool rest = t.asked_from == t.body.size() && t.head_range && t.head_range->first == t.asked_from &&
                          t.total_known && t.head_range->total == t.total &&
                          (t.head_etag.empty() || !t.validator_is_etag || t.head_etag == t.validator);
        if (!rest) {
            t.other_part = true;
            return false;
        }
        t.answered = true;
        reserve_body(t, t.total);
        return true;
    }
    // The whole body (so is a 206 to a request without a Range, as before): whatever
    // was held is from an older answer, or no longer trusted.
    t.body.clear();
    t.asked_from = 0;
    const bool strong_etag = usable_validator(t.head_etag) && !t.head_etag.starts_with("W/");
    t.validator_is_etag = strong_etag;
    if (strong_etag) {
        t.validator = t.head_etag;
    } else if (usable_validator(t.head_last_modified)) {
        t.validator = t.head_last_modified;
    } else {
        t.validator.clear();
    }
    t.total_known = t.head_length_known;
    t.total = t.head_length_known ? t.head_length : 0;
    t.answered = true;
    if (t.total_known) reserve_body(t, t.total);
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (starts_with_nocase(line, "HTTP/")) {
        t.head_has_location = false;
        t.head_length_known = false;
        t.redirected = false;
        t.head_etag.clear();
        t.head_last_modified.clear();
        t.head_range.reset();
    } else if (starts_with_nocase(line, "location:")) {
        t.head_has_location = true;
    } else if (auto length = header_value(line, "content-length:")) {
        const auto value = read_number(*length);
        t.head_length_known = value.has_value();
        t.head_length = value.value_or(0);
    } else if (auto etag = header_value(line, "etag:")) {
        t.head_etag = *etag;
    } else if (auto modified = header_value(line, "last-modified:")) {
        t.head_last_modified = *modified;
    } else if (auto range = header_value(line, "content-range:")) {
        t.head_range = read_content_range(*range);
    } else if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        const bool interim = status < 200;
        t.redirected = status >= 300 && status < 400 && t.head_has_location;
        // Returning short stops the request.
        if (!interim && !t.redirected && !take_final_head(t, status)) return 0;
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
    // Counted from the bytes held, against the whole size, on a resumed request too.
    t.reported = {t.body.size(), t.total_known ? t.total : 0, ended};
    t.reported_any = true;
    (*t.progress)(t.reported);
}

// Stops a request whose body has filled the cap, even when the server then stalls,
// and one that has received nothing for the stall limit; tells the caller how far
// the body has come, at most once per interval.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.body.size() >= max_body_bytes) {
        t.capped = true;
        return 1;
    }
    const Clock::time_point now = Clock::now();
    if (received != t.last_received) {
        t.last_received = received;
        t.last_byte = now;
    } else if (now - t.last_byte >= t.stall_limit) {
        t.stalled = true;
        return 1;
    }
    if (t.progress != nullptr && t.answered && t.body.size() != t.reported.received) {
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

// What ended a failed request, for the retry decision.
RequestEnd request_end(const Transfer& t, CURLcode result, long proxy_status) {
    if (t.stalled) return RequestEnd::Stalled;
    if (t.error_status != 0) return RequestEnd::ErrorStatus;
    if (t.other_part) return RequestEnd::OtherPart;
    if (proxy_status >= 400) return RequestEnd::ProxyRefused;
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return RequestEnd::NameNotFound;
    case CURLE_COULDNT_CONNECT: return RequestEnd::CouldNotConnect;
    case CURLE_OPERATION_TIMEDOUT: return RequestEnd::TimeLimit;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return RequestEnd::ConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return RequestEnd::TlsRefused;
    case CURLE_TOO_MANY_REDIRECTS: return RequestEnd::TooManyRedirects;
    default: return RequestEnd::Other;
    }
}

// How one request ended.
struct RequestResult {
    bool done = false;  // the body is whole (or capped)
    RequestEnd end = RequestEnd::Other;
    long status = 0;
    std::string failure;  // the sentence the download fails with if this was its last try
};

// One request, redirects followed, with the overall limit to itself. Asks for the
// rest of the body from `transfer.asked_from` when that is not 0.
RequestResult one_request(CURL* h, const Fetcher& fetcher, const std::string& address, Transfer& transfer,
                          char (&error_text)[CURL_ERROR_SIZE]) {
    auto failed = [&](RequestEnd end, std::string_view how, std::string_view why) {
        return RequestResult{false, end, 0, std::string(address).append(how).append(why)};
    };
    constexpr std::string_view not_downloaded = " could not be downloaded: ";
    constexpr std::string_view cut_short = " download was cut short: ";

    // The Range goes with every hop: the answer at the end of the redirects is the one that counts.
    const std::string range = std::to_string(transfer.asked_from) + "-";
    const std::string if_range = "If-Range: " + transfer.validator;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    if (transfer.asked_from > 0) headers.reset(curl_slist_append(nullptr, if_range.c_str()));
    // The handle outlives the list: it lets go of it before the list is freed.
    struct LetGo {
        CURL* h;
        explicit LetGo(CURL* handle) : h(handle) {}
        LetGo(const LetGo&) = delete;
        LetGo& operator=(const LetGo&) = delete;
        ~LetGo() { curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr)); }
    } let_go{h};
    CURLcode setup = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_RANGE, transfer.asked_from > 0 ? range.c_str() : static_cast<const char*>(nullptr));
    set(CURLOPT_HTTPHEADER, headers.get());
    if (transfer.asked_from > 0 && !headers) setup = CURLE_OUT_OF_MEMORY;

    const Clock::time_point deadline = Clock::now() + fetcher.overall_limit;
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
        if (setup != CURLE_OK) return failed(RequestEnd::Other, not_downloaded, curl_easy_strerror(setup));

        error_text[0] = '\0';
        transfer.start_request();
        const CURLcode result = curl_easy_perform(h);
        if (transfer.capped) return RequestResult{true, RequestEnd::Other, 0, {}};
        if (result != CURLE_OK) {
            long proxy_status = 0;
            curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
            RequestResult ended{false, request_end(transfer, result, proxy_status), transfer.error_status, {}};
            std::string why = description(h, result, error_text);
            if (transfer.error_status != 0) {
                why = "The requested URL returned error: " + std::to_string(transfer.error_status);
            } else if (transfer.other_part) {
                why = "the server sent another part of the file than the one asked for";
            } else if (transfer.stalled) {
                const auto seconds = std::chrono::ceil<std::chrono::seconds>(fetcher.stall_limit).count();
                why = "nothing arrived for " + std::to_string(seconds) + " second" + (seconds == 1 ? "" : "s");
            }
            ended.failure = std::string(address).append(transfer.answered ? cut_short : not_downloaded).append(why);
            return ended;
        }
        if (!transfer.redirected) return RequestResult{true, RequestEnd::Other, 0, {}};

        char* next = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr) {
            return failed(RequestEnd::TooManyRedirects, not_downloaded,
                          "the server redirected to an address that cannot be followed");
        }
        if (redirects == max_redirects) {
            return failed(RequestEnd::TooManyRedirects, not_downloaded,
                          "Maximum (" + std::to_string(max_redirects) + ") redirects followed");
        }
        current = next;
    }
}

}  // namespace

Fetcher program_fetcher() {
    // One for the program's life, so that what automatic proxy detection could not
    // find is looked for once per run.
    static const std::shared_ptr<SystemProxy> system_proxy = std::make_shared<SystemProxy>();
    Fetcher fetcher;
    fetcher.trusted_roots = embedded_bytes(embedded_ca_bundle, embedded_ca_bundle_size);
    fetcher.system_proxy = system_proxy;
    return fetcher;
}

ProgressReport progress_to(const EventSender& events) {
    return [&events](const DownloadProgress& progress) { events.send(RunEvent::download(progress)); };
}

FetchReports retries_to(const EventSender& events) {
    return FetchReports{{}, [&events](const std::string& line) { events.send(RunEvent::detail(line)); }};
}

FetchReports reports_to(const EventSender& events) {
    FetchReports reports = retries_to(events);
    reports.progress = progress_to(events);
    return reports;
}

Outcome<std::vector<std::uint8_t>> fetch_url(std::string_view url, const FetchReports& reports) {
    return fetch_url(program_fetcher(), url, reports);
}

Outcome<std::vector<std::uint8_t>> fetch_url(const Fetcher& fetcher, std::string_view url,
                                             const ProgressReport& progress) {
    return fetch_url(fetcher, url, FetchReports{progress, {}});
}

Outcome<std::vector<std::uint8_t>> fetch_url(const Fetcher& fetcher, std::string_view url,
                                             const FetchReports& reports) {
    const std::string address(url);
    auto not_downloaded = [&](std::string_view why) {
        return Failure{address + " could not be downloaded: " + std::string(why)};
    };

    if (CURLcode init = global_init(); init != CURLE_OK) return not_downloaded(curl_easy_strerror(init));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return not_downloaded(curl_easy_strerror(CURLE_FAILED_INIT));

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.stall_limit = fetcher.stall_limit;
    if (reports.progress) transfer.progress = &reports.progress;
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
    // An error status is taken in the header callback, which also reads its Retry-After.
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

    const int tries = std::max(1, fetcher.retry.tries);
    for (int attempt = 1;; ++attempt) {
        const RequestResult result = one_request(h, fetcher, address, transfer, error_text);
        const bool again = !result.done && attempt < tries && is_transient(result.end, result.status);
        if (!again) {
            if (transfer.reported_any) report(transfer, true);
            if (result.done) return std::move(transfer.body);
            return Failure{result.failure};
        }
        // The rest only of a body whose answer can be named again and whose size is known;
        // anything else starts over.
        const std::uint64_t held = transfer.body.size();
        const bool resume = held > 0 && !transfer.other_part && !transfer.validator.empty() && transfer.total_known &&
                            held < transfer.total;
        if (reports.retrying) {
            reports.retrying(retry_notice(result.end, result.status, held, transfer.total_known ? transfer.total : 0,
                                          resume, attempt + 1, tries));
        }
        if (resume) {
            transfer.asked_from = held;
        } else {
            transfer.asked_from = 0;
            transfer.body.clear();
        }
        std::this_thread::sleep_for(pause_before(fetcher.retry, attempt + 1, transfer.retry_after));
    }
}
