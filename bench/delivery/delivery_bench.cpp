// Times the delivery steps one at a time, in process, for bench/report.py:
//   delivery_bench fetch URL CA        seconds for fetch_url into memory
//   delivery_bench fetch-progress URL CA   the same with a progress report taken (as the
//                                      window's is), and how many reports came
//   delivery_bench sha256 FILE         seconds for the digest of a file held in memory
//   delivery_bench unpack FILE DIR     seconds for unpack_zip of a file held in memory
//   delivery_bench all URL CA DIR      fetch + digest + unpack; prints the peak RSS
//   delivery_bench install BASE CA MANIFEST   the After Effects phase as a run calls it:
//                                      the manifest's package fetched from BASE, checked
//                                      and unpacked into the roaming folder of the
//                                      environment's user; prints the peak RSS
// Each prints one line "key=value ..." and exits non-zero on any failure.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "delivery/fetch.h"
#include "delivery/manifest.h"
#include "delivery/package_download.h"
#include "delivery/unpack_zip.h"
#include "hosts/plugin_install.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Through stdio, not a stream: the program has no iostreams, and the code a stream
// pages in (its locale's facets among it) would count towards the peak measured here.
std::vector<std::uint8_t> read_file(const char* path) {
    std::vector<std::uint8_t> data;
    if (std::FILE* in = std::fopen(path, "rb")) {
        if (std::fseek(in, 0, SEEK_END) == 0) {
            const long size = std::ftell(in);
            if (size > 0 && std::fseek(in, 0, SEEK_SET) == 0) {
                data.resize(static_cast<std::size_t>(size));
                data.resize(std::fread(data.data(), 1, data.size(), in));
            }
        }
        std::fclose(in);
    }
    return data;
}

// curl's time_total, the figure ours is compared with, starts after its process-wide
// set-up (the TLS library's among it, about 2 ms here), and in the program the package
// fetch comes after the manifest's, which did that set-up. So the clock starts after it.
bool set_up_fetching() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// This program's own peak resident memory. Not getrusage's ru_maxrss: Linux carries
// that across exec from the process that started us, so a parent that once held the
// package (report.py, before it started us) would read as our peak; and it sums the
// page counters without each processor's share, which the status file adds. Read
// with plain system calls into the stack, which page in nothing new.
long peak_rss_kib() {
    char status[4096];
    ssize_t got = -1;
    if (const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
        got = ::read(fd, status, sizeof status - 1);
        ::close(fd);
    }
    if (got > 0) {
        status[got] = '\0';
        if (const char* line = std::strstr(status, "\nVmHWM:")) return std::strtol(line + 7, nullptr, 10);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fetch" && argc == 4) {
        const std::vector<std::uint8_t> ca = read_file(argv[3]);
        Fetcher fetcher;
        fetcher.trusted_roots = ca;
        if (!set_up_fetching()) return fail("libcurl could not be set up");
        const auto start = Clock::now();
        const auto body = fetch_url(fetcher, argv[2]);
        const double took = seconds_since(start);
        if (!body) return fail(body.message());
        std::printf("seconds=%.6f bytes=%zu\n", took, body->size());
        return 0;
    }
    if (mode == "fetch-progress" && argc == 4) {
        const std::vector<std::uint8_t> ca = read_file(argv[3]);
        Fetcher fetcher;
        fetcher.trusted_roots = ca;
        if (!set_up_fetching()) return fail("libcurl could not be set up");
        std::size_t reports = 0;
        std::uint64_t last = 0;
        const auto start = Clock::now();
        const auto body = fetch_url(fetcher, argv[2], [&](const DownloadProgress& progress) {
            ++reports;
            last = progress.received;
        });
        const double took = seconds_since(start);
        if (!body) return fail(body.message());
        std::printf("seconds=%.6f bytes=%zu reports=%zu last=%llu\n", took, body->size(), reports,
                    static_cast<unsigned long long>(last));
        return 0;
    }
    if (mode == "sha256" && argc == 3) {
        const std::vector<std::uint8_t> data = read_file(argv[2]);
        const auto start = Clock::now();
        const std::string digest = hex_digest(platform::sha256(data));
        const double took = seconds_since(start);
        std::printf("seconds=%.6f digest=%s\n", took, digest.c_str());
        return 0;
    }
    if (mode == "unpack" && argc == 4) {
        const std::vector<std::uint8_t> data = read_file(argv[2]);
        const auto start = Clock::now();
        const auto files = unpack_zip(data, argv[3]);
        const double took = seconds_since(start);
        if (!files) return fail(files.message());
        std::printf("seconds=%.6f files=%llu\n", took, static_cast<unsigned long long>(files.value()));
        return 0;
    }
    if (mode == "all" && argc == 5) {
        const std::vector<std::uint8_t> ca = read_file(argv[3]);
        Fetcher fetcher;
        fetcher.trusted_roots = ca;
        const auto start = Clock::now();
        const auto body = fetch_url(fetcher, argv[2]);
        if (!body) return fail(body.message());
        const std::string digest = hex_digest(platform::sha256(body.value()));
        const auto files = unpack_zip(body.value(), argv[4]);
        if (!files) return fail(files.message());
        std::printf("seconds=%.6f bytes=%zu files=%llu peak_rss_kib=%ld digest=%s\n", seconds_since(start),
                    body->size(), static_cast<unsigned long long>(files.value()), peak_rss_kib(), digest.c_str());
        return 0;
    }
    if (mode == "install" && argc == 5) {
        const std::vector<std::uint8_t> ca = read_file(argv[3]);
        PackageServer server;
        server.fetcher.trusted_roots = ca;
        server.download_base = argv[2];
        const auto manifest = parse_manifest(read_file(argv[4]));
        if (!manifest) return fail(manifest.message());
        auto [sender, receiver] = make_event_channel();
        const auto start = Clock::now();
        const PhaseResult result = install_plugin(PluginTarget::AfterEffects, manifest.value(), sender, server);
        const double took = seconds_since(start);
        if (!result.succeeded) return fail(result.failure);
        std::size_t events = 0;
        while (receiver.try_receive()) ++events;
        std::printf("seconds=%.6f events=%zu peak_rss_kib=%ld\n", took, events, peak_rss_kib());
        return 0;
    }
    return fail(
        "usage: delivery_bench fetch URL CA | fetch-progress URL CA | sha256 FILE | unpack FILE DIR | all URL CA DIR"
        " | install BASE CA MANIFEST");
}
