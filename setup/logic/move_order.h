// The order in which EnumExchangeExt moves the values of the key. Each move
// reads a value by its name, deletes it and writes it straight back, and the
// registry appends a value it creates to the end of the key's list: so after
// the moves the named value is listed first and the others follow it in their
// former order. Every other value has to move, those listed after the named
// value too, or they would stay ahead of it.
#pragma once

#include <cstddef>

#include "listed_names.h"

namespace qsetup {

// What became of one value's move.
enum class Move {
    Done,   // read, deleted and written back
    Gone,   // not in the key any more when the run came to read or delete it: nothing to write back
    Failed, // the key refused a read, a delete or the write; the run stops
};

enum class Moves {
    Done,      // every value that was still there moved
    NamedGone, // the named value was gone when its turn came: nothing is to be first, nothing more moved
    Failed,
};

// Whether the key's order has to change: it lists the named value (at place
// `named`, `count` when it does not) and lists another name before it.
constexpr bool NeedsMove(const ListedName* names, std::size_t count, std::size_t named)
{
    if (named >= count)
        return false;
    for (std::size_t i = 0; i < named; ++i)
        if (names[i].state != kRepeat)
            return true;
    return false;
}

// Calls `move(place)` for each name of the listing in the order the run moves
// them, one at a time: the named value first, then every other name in the
// order of the listing, each once (a repeat is not moved). A value gone when
// its turn comes is passed over and the run goes on; the first move that
// fails stops it.
template <typename MoveOne>
constexpr Moves ForEachMove(const ListedName* names, std::size_t count, std::size_t named, MoveOne&& move)
{
    switch (move(named)) {
    case Move::Done:
        break;
    case Move::Gone:
        return Moves::NamedGone;
    case Move::Failed:
        return Moves::Failed;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (i != named && names[i].state != kRepeat && move(i) == Move::Failed)
            return Moves::Failed;
    return Moves::Done;
}

} // namespace qsetup
