/*
 * Cuts the text at its first ';' that begins a character, stepping one whole character at a time,
 * and copies out the part before it when that part fits.
 */
#include "split.h"

#include "lead_bytes.h"
#include "text_copy.h"

namespace qsetup {

SplitOutcome SplitAtSemicolon(char* text, std::span<char> before)
{
    SetEmpty(before);

    for (char* pos = text; *pos != '\0'; pos = NextCharPos(pos)) {
        if (*pos != ';')
            continue;
        *pos = '\0';
        const std::size_t beforeLength = static_cast<std::size_t>(pos - text);
        CopyIfFits(before, text, beforeLength);
        // The length is returned even when the copy did not fit and `before` was left empty.
        return {true, beforeLength};
    }
    return {false, 0};
}

} // namespace qsetup
