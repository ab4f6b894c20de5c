// Character walk over ANSI text with fixed double-byte lead ranges, those of
// code page 932 whatever the system's (common/getname_facts.h, which the
// installation folder rule reads too).
#pragma once

#include "getname_facts.h"

namespace qsetup {

constexpr bool IsLeadByte(unsigned char b)
{
    return quillet::IsGetNameLeadByte(b);
}

// Position of the next character's first byte. A lead byte directly before the
// terminator is a character of its own, so the walk can never step over the NUL.
constexpr const char* NextCharPos(const char* pos)
{
    if (IsLeadByte(static_cast<unsigned char>(pos[0])) && pos[1] != '\0')
        return pos + 2;
    return pos + 1;
}

constexpr char* NextCharPos(char* pos)
{
    return const_cast<char*>(NextCharPos(static_cast<const char*>(pos)));
}

} // namespace qsetup
