#pragma once
// The download manifest, plugins.json: where each plugin package lies, how large
// it is and what its SHA-256 digest must be.

#include <cstdint>
#include <map>
#include <string>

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
