#pragma once
// Finding a program on the search path the way the system's `where` does, in this
// program, without starting one: starting even `where` costs more than the whole
// search under a busy antivirus or Wine, and `where` writes the folders' names in
// the console's code page, which loses every letter beyond it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What one search looks at, as the environment and the system give it.
struct SearchPlaces {
    std::optional<std::string> system_folder;  // searched first
    std::optional<std::string> path;           // the search path, unparsed
    std::optional<std::string> pathext;        // the extensions tried on a name without one
};

// The places this process inherited: the system folder, and the PATH and PATHEXT of
// its own environment (never the registry's, which may have changed since).
SearchPlaces inherited_search_places();

// The folders searched, in order: the system folder, then each usable entry of the
// search path with its quotes taken off.
std::vector<std::string> search_folders(const SearchPlaces& places);

// The first file (not folder) for `name` in the folders above, each folder in turn
// tried for the name itself and, when the name has no extension, for the name with
// each of PATHEXT's extensions in their order. The path as found: the folder as the
// search path spells it, then the name. Nothing for a name that is empty or holds a
// separator, or when nothing matches.
std::optional<std::string> find_on_search_path(std::string_view name, const SearchPlaces& places);
