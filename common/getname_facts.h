// What GetName works with, for GetName itself (setup/logic) and for the
// installation folder rule every kit runs (kits/common/logic), which must
// take only folders GetName can record: compile-time facts, no code.
#pragma once

#include <cstddef>

#include "footprint.h"

namespace quillet {

// GetName's working texts: up to 511 bytes and a NUL.
inline constexpr std::size_t kConfigTextSize = 512;

// The product's program, the name GetName appends to the folder.
inline constexpr char kProductExe[] = QUILLET_PRODUCT_EXE;

// The bytes GetName takes for the first of a double-byte character: the
// ranges of code page 932, whatever the system's code page (setup scripts
// were written against this behaviour).
constexpr bool IsGetNameLeadByte(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

} // namespace quillet
