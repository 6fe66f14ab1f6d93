#pragma once
// Windows' handling of one path component, written apart from the code under
// test: whether Windows would make the name something other than it says.

#include <set>
#include <string>
#include <string_view>

inline bool windows_changes(std::string_view component) {
    static const std::set<std::string> devices = [] {
        std::set<std::string> all = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
        for (const char* port : {"COM", "LPT"}) {
            for (char digit = '0'; digit <= '9'; ++digit) all.insert(std::string(port) + digit);
            for (const char* superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
                all.insert(std::string(port) + superscript);
            }
        }
        return all;
    }();
    if (component.empty() || component == "." || component == "..") return false;
    // A colon opens a stream or names a drive; a trailing dot or space is dropped.
    if (component.find(':') != std::string_view::npos) return true;
    if (component.back() == '.' || component.back() == ' ') return true;
    // A device by the part before the first dot, trailing spaces dropped, any case.
    std::string base(component.substr(0, component.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return devices.count(base) > 0;
}
