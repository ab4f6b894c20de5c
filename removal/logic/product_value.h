// Whether a journaled value is the product's own: the removal drops such a
// value rather than writing it back into the extension key.
#pragma once

#include <cstddef>

#include "footprint.h"

namespace qremove {

// Whether the name of `nameBytes` bytes, in characters of `charBytes` bytes
// (1 for the ANSI registry, 2 for UTF-16, little-endian), is the product's
// value name with ASCII letters in either case, as the registry, which finds
// a value by its name with letter case ignored, would take it. A fold of
// other characters to these letters (which the registry may make) is left to
// the removal's own delete of the value, which the registry matches itself.
constexpr bool NamesProductValue(const unsigned char* name, std::size_t nameBytes, std::size_t charBytes)
{
    constexpr char kProduct[] = QUILLET_GUARD_VALUE;
    constexpr std::size_t kLength = sizeof kProduct - 1;
    if ((charBytes != 1 && charBytes != 2) || nameBytes != kLength * charBytes)
        return false;
    for (std::size_t i = 0; i < kLength; ++i) {
        unsigned unit = name[i * charBytes];
        if (charBytes == 2)
            unit |= static_cast<unsigned>(name[i * charBytes + 1]) << 8;
        if (unit >= 'a' && unit <= 'z')
            unit -= 'a' - 'A';
        char wanted = kProduct[i];
        if (wanted >= 'a' && wanted <= 'z')
            wanted = static_cast<char>(wanted - ('a' - 'A'));
        if (unit != static_cast<unsigned char>(wanted))
            return false;
    }
    return true;
}

} // namespace qremove
