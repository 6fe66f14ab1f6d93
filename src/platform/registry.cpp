// Registry operations that are the same on both platforms.

#include "platform/platform.h"
#include "platform/unicode.h"

namespace platform {

RegistryRead read_registry_value(const RegistryKey& key, std::string_view name) {
    std::size_t size = 2048;
    for (;;) {
        RegistryRead read = query_registry_value(key, name, size);
        // The value may grow between two reads; ask again with what is needed now.
        if (read.error != error_more_data || read.value.bytes.size() <= size) {
            return read;
        }
        size = read.value.bytes.size();
    }
}

std::uint32_t set_registry_string(const RegistryKey& key, std::string_view name, std::string_view text) {
    return set_registry_value(key, name, RegistryValue{reg_sz, utf16le_with_nul(text)});
}

}  // namespace platform
