#pragma once
// The download manifest, plugins.json: where each plugin package lies, how large
// it is and what its SHA-256 digest must be.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "outcome.h"
#include "run_types.h"

struct Download {
    std::string href;
    std::uint64_t bytes = 0;  // 0 switches the size check off
    std::string sha256;       // empty switches the digest check off
};

struct Entry {
    std::string version;
    Download download;
};

// Every top-level member of the document, by its key (exact, case-sensitive).
struct Manifest {
    std::map<std::string, Entry> entries;
};

struct Fetcher;
struct FetchReports;
class EventSender;

// Fetches {download_base}/plugins.json from the built-in server and parses it.
// With a publisher's key built in, {download_base}/plugins.json.minisig is fetched
// too and must be that key's signature of the document before it is parsed.
// A download tried again says so on `events` as a Detail line.
Outcome<Manifest> read_manifest(const EventSender& events);
// The same against another server, trust and key (tests); an empty key checks no signature.
Outcome<Manifest> read_manifest(const Fetcher& fetcher, std::string_view download_base,
                                std::string_view public_key = {});
Outcome<Manifest> read_manifest(const Fetcher& fetcher, std::string_view download_base, std::string_view public_key,
                                const FetchReports& reports);

// The document itself, straight from its bytes. Fails with
// "The download manifest could not be read: {problem} at line {l}, column {c}".
Outcome<Manifest> parse_manifest(std::span<const std::uint8_t> document);

// The target's entry, or "{target name} is not in the download manifest".
Outcome<Entry> manifest_entry(const Manifest& manifest, PluginTarget target);

// {download_base}/{href without its leading slashes and "downloads/" prefixes}.
std::string package_url(std::string_view href);
std::string package_url(std::string_view download_base, std::string_view href);
