// Cutting the setup engine's "directory;further text" argument.
#pragma once

#include <cstddef>
#include <span>

namespace qsetup {

struct SplitOutcome {
    bool found;               // the text held a separator
    std::size_t beforeLength; // bytes before it (0 when none was found)
};

// Finds the first ';' that begins a character, writes a NUL over it and copies
// the text before it into `before` when that part and its NUL fit; otherwise
// (and when there is no separator) `before` is left as an empty text, and an
// output of size 0 is not written at all. The further text stays where it was,
// behind the NUL: GetName does not use it, so it is not copied.
SplitOutcome SplitAtSemicolon(char* text, std::span<char> before);

} // namespace qsetup
