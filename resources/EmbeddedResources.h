#pragma once
// Pictures compiled into the program (PNG bytes), found by resource name. The table is generated
// at build time from the files in resources/pictures.

#include <cstddef>
#include <span>
#include <string_view>

namespace tk {

struct EmbeddedResource {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

/// Every embedded resource, in the order the build listed them.
std::span<const EmbeddedResource> EmbeddedResources();

/// The resource with exactly this name, or nullptr.
inline const EmbeddedResource* FindEmbeddedResource(std::string_view name)
{
    for (const auto& r : EmbeddedResources())
        if (name == r.name)
            return &r;
    return nullptr;
}

} // namespace tk
