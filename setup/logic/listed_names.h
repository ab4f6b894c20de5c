// The names EnumExchangeExt lists before it moves anything, and how it tells
// a name listed twice. Names are kept as the bytes the registry functions
// gave, whatever the width of their characters: one byte with the ANSI
// functions, two with the wide ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "journal_record.h"

namespace qsetup {

// The longest value name the registry holds, in characters without the NUL,
// and the bytes of a buffer that holds such a name with its NUL in either
// width (a code-page name takes at most two bytes a character).
inline constexpr std::size_t kMaxNameCharacters = quillet::kRegistryNameMaxCharacters;
inline constexpr std::size_t kNameRoomBytes = (kMaxNameCharacters + 1) * 2;
// The data room of the first read; a value that needs more gets a buffer of
// the size the read reported.
inline constexpr std::size_t kFirstDataRoom = 1024;

// What follows a value's data in the read buffer. The platform's text writes
// take a text that does not end in a NUL but is followed in memory by one as
// a text whose count left its NUL out, and store it one character longer:
// RegSetValueExW looks at the UTF-16 unit after the count (for an odd count,
// the one that holds the last byte and the byte after it), RegSetValueExA at
// the byte after it. Two bytes that are not zero make that unit and that byte
// non-zero whatever the data, so a text is written back with exactly its own
// length.
inline constexpr std::size_t kDataGuardBytes = 2;
inline constexpr unsigned char kDataGuard = 0xFF;

// One name of the listing, in the order the key listed it. The name block
// holds at `offset` the name's bytes and a NUL character, then the same name
// folded to upper case and a NUL character: `Span` bytes in all.
struct ListedName {
    std::uint32_t offset;
    std::uint32_t bytes; // without the NUL
    std::uint32_t state;
};

// A name's state. A name listed more than once (the key changed while it was
// listed) is kept at its last place in the listing, where the key listed it
// most recently; its other places are repeats and move nothing.
inline constexpr std::uint32_t kListed = 0;
inline constexpr std::uint32_t kRepeat = 1;
inline constexpr std::uint32_t kWrittenBack = 2; // the run deleted it and wrote it back
// After the moves the run looks again: a name it finds ahead of the named
// value is to move again, or is a name the first listing passed over.
inline constexpr std::uint32_t kAhead = 3;
inline constexpr std::uint32_t kMovedAgain = 4; // moved by a look after the moves

constexpr std::size_t Span(std::size_t bytes, std::size_t charBytes)
{
    return 2 * (bytes + charBytes);
}

// Whether a name of `characters` characters of `charBytes` bytes each holds a
// zero character. The registry stores a name by its length, so a program
// that writes through the native call can put a NUL inside one; the value
// functions take a name up to its first NUL and would reach the value named
// by the part before it, another value or none.
constexpr bool NameHasNul(const unsigned char* name, std::size_t characters, std::size_t charBytes)
{
    for (std::size_t c = 0; c < characters; ++c) {
        bool zero = true;
        for (std::size_t b = 0; b < charBytes; ++b)
            zero = zero && name[c * charBytes + b] == 0;
        if (zero)
            return true;
    }
    return false;
}

// Orders two folded names: by their bytes, a shorter name before a longer one
// it begins. The fold maps one character to one and drops none, so two names
// that differ only in letter case compare equal, and nothing else does:
// CompareStringW and lstrcmpi, even when asked to ignore case alone, give no
// weight to characters such as the soft hyphen. Out of line: every sort step
// calls it, and the DLL keeps to a few kilobytes.
[[gnu::noinline]] constexpr int CompareFolded(const unsigned char* a, std::size_t aBytes, const unsigned char* b,
                                              std::size_t bBytes)
{
    for (std::size_t i = 0; i < aBytes && i < bBytes; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return aBytes == bBytes ? 0 : aBytes < bBytes ? -1 : 1;
}

// The names of one listing, their block, and `order`: the positions of the
// names sorted by their folded form once Sort has run.
struct NameTable {
    unsigned char* block;
    ListedName* names;
    std::uint32_t* order;
    std::size_t count;
    std::size_t charBytes;

    constexpr const unsigned char* Name(std::size_t i) const { return block + names[i].offset; }
    constexpr const unsigned char* Folded(std::size_t i) const { return Name(i) + names[i].bytes + charBytes; }
    // Orders two places by folded name, and the places of one name from the
    // last listed to the first, so that the sort gives each name's last place
    // first among its places.
    constexpr int Compare(std::uint32_t a, std::uint32_t b) const
    {
        const int c = CompareNames(a, b);
        return c != 0 ? c : a == b ? 0 : a > b ? -1 : 1;
    }

    // Sorts `order` by folded name, in place (a Shell sort: no memory beyond
    // the table and, over the gaps 1, 4, 13, 40..., at most n^1.5 comparisons,
    // a million over 10,000 names), then marks every place of a name listed
    // more than once but its last as a repeat.
    constexpr void Sort()
    {
        std::size_t gap = 1;
        for (std::size_t i = 0; i < count; ++i)
            order[i] = static_cast<std::uint32_t>(i);
        while (gap < count / 3)
            gap = gap * 3 + 1;
        for (; gap > 0; gap /= 3)
            for (std::size_t i = gap; i < count; ++i) {
                const std::uint32_t moving = order[i];
                std::size_t j = i;
                for (; j >= gap && Compare(order[j - gap], moving) > 0; j -= gap)
                    order[j] = order[j - gap];
                order[j] = moving;
            }
        for (std::size_t i = 0; i < count; ++i)
            names[order[i]].state = i > 0 && CompareNames(order[i - 1], order[i]) == 0 ? kRepeat : kListed;
    }

    // The listing's place of the name that `folded` spells once folded, its
    // last place when it was listed more than once; `count` when none. Only
    // after Sort. A run looks up one or two names: a walk costs less code
    // than a search over `order`, and n comparisons per run are nothing
    // beside its n registry calls.
    constexpr std::size_t Find(const unsigned char* folded, std::size_t bytes) const
    {
        std::size_t i = 0;
        for (; i < count; ++i)
            if (names[i].state != kRepeat && CompareFolded(Folded(i), names[i].bytes, folded, bytes) == 0)
                break;
        return i;
    }

private:
    // Orders two places by folded name alone.
    constexpr int CompareNames(std::uint32_t a, std::uint32_t b) const
    {
        return CompareFolded(Folded(a), names[a].bytes, Folded(b), names[b].bytes);
    }
};

} // namespace qsetup
