/*
 * Builds a quill.ini entry value by appending a name, else copying the name alone.
 */
#include "config_compose.h"

#include "text_copy.h"

namespace qsetup {

void ComposeEntryValue(std::span<char> value, const char* name)
{
    if (!AppendIfFits(value, name))
        CopyIfFits(value, name, TextLength(name));
}

} // namespace qsetup
