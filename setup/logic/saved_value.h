// The records that EnumExchangeExt holds the key's values in between reading
// them and writing them back, and the decisions it takes over them. Names are
// kept as the bytes the registry functions gave, whatever the width of their
// characters: one byte with the ANSI functions, two with the wide ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qsetup {

// The longest value name the registry holds, in characters without the NUL,
// and the bytes of a buffer that holds such a name with its NUL in either
// width (a code-page name takes at most two bytes a character).
inline constexpr std::size_t kMaxNameCharacters = 16383;
inline constexpr std::size_t kNameRoomBytes = (kMaxNameCharacters + 1) * 2;
// The data room of the first read; a value that needs more gets a buffer of
// the size the read reported.
inline constexpr std::size_t kFirstDataRoom = 1024;

// One value as the key held it: this header, followed in the same heap block
// by the name (its NUL included), the data, and two guard bytes. Each record has room for
// just what it holds: under Wine a block of 1,024 bytes costs several times as
// much to allocate as a short one, which showed as some 15% of a run over
// 1,000 values. The type and the byte count are kept beside the data, so
// that a value that is not a text, or a text of odd length or without its NUL,
// is written back as exactly the value it was.
struct SavedValue {
    SavedValue* next;
    std::uint32_t type;
    std::uint32_t nameBytes; // the name's bytes, its NUL included
    std::uint32_t length;    // data bytes

    // The header's size keeps the name aligned for two-byte characters.
    unsigned char* name() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* name() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    const unsigned char* data() const { return name() + nameBytes; }
};
static_assert(sizeof(SavedValue) % 4 == 0);

// What one read of the key gave.
struct ValueRead {
    const unsigned char* name;
    std::size_t nameBytes; // its NUL included
    std::uint32_t type;
    const unsigned char* data;
    std::size_t length;
};

// What follows a record's data. The platform's text writes take a text that
// does not end in a NUL but is followed in memory by one as a text whose
// count left its NUL out, and store it one character longer: RegSetValueExW
// looks at the UTF-16 unit after the count (for an odd count, the one that
// holds the last byte and the byte after it), RegSetValueExA at the byte after
// it. Two bytes that are not zero make that unit and that byte non-zero
// whatever the data, so a text is written back with exactly its own length,
// whatever the heap keeps behind the block.
inline constexpr std::size_t kDataGuardBytes = 2;
inline constexpr unsigned char kDataGuard = 0xFF;

// Bytes to allocate for the record of this value.
constexpr std::size_t RecordSize(const ValueRead& value)
{
    return sizeof(SavedValue) + value.nameBytes + value.length + kDataGuardBytes;
}

// Makes a record of `RecordSize(value)` bytes at `block` hold the value.
inline SavedValue* SaveValue(void* block, const ValueRead& value)
{
    auto* record = static_cast<SavedValue*>(block);
    record->next = nullptr;
    record->type = value.type;
    record->nameBytes = static_cast<std::uint32_t>(value.nameBytes);
    record->length = static_cast<std::uint32_t>(value.length);
    unsigned char* out = record->name();
    for (std::size_t i = 0; i < value.nameBytes; ++i)
        *out++ = value.name[i];
    for (std::size_t i = 0; i < value.length; ++i)
        *out++ = value.data[i];
    for (std::size_t i = 0; i < kDataGuardBytes; ++i)
        *out++ = kDataGuard;
    return record;
}

// Whether two names, each already folded to one letter case, are the same
// name: the same bytes, nothing skipped. The fold maps one character to one,
// so equal names have equal lengths.
inline bool SameFoldedName(const unsigned char* a, std::size_t aBytes, const unsigned char* b, std::size_t bBytes)
{
    if (aBytes != bBytes)
        return false;
    for (std::size_t i = 0; i < aBytes; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Whether a name of `characters` characters of `charBytes` bytes each holds a
// zero character. The registry stores a name by its length, so a program
// that writes through the native call can put a NUL inside one; the value
// functions take a name up to its first NUL and would reach the value named
// by the part before it, another value or none.
inline bool NameHasNul(const unsigned char* name, std::size_t characters, std::size_t charBytes)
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

// The values of one call in the order the key listed them, and which of them
// is the named one (none when the key does not hold it).
struct SavedList {
    SavedValue* head = nullptr;
    SavedValue* tail = nullptr;
    SavedValue* named = nullptr;

    constexpr void Append(SavedValue* record)
    {
        record->next = nullptr;
        if (tail == nullptr)
            head = record;
        else
            tail->next = record;
        tail = record;
    }

    // Whether the key's order has to change: it holds the named value and
    // does not list it first. Otherwise the run deletes and writes nothing.
    constexpr bool NeedsMove() const { return named != nullptr && named != head; }
};

// Calls `move(record)` for each value in the order the run moves them, one
// at a time: the named value first, then the others in their former order.
// Each move deletes a value and writes it straight back, and the registry
// appends a value it creates to the end of the key's list, so after the
// moves the named value is listed first and the others follow it in their
// former order; every other value has to move, those listed after the named
// value too, or they would stay ahead of it. Stops at the first move that
// returns false; returns whether every value moved.
template <typename Move>
constexpr bool ForEachMove(const SavedList& list, Move&& move)
{
    if (list.named != nullptr && !move(list.named))
        return false;
    for (const SavedValue* r = list.head; r != nullptr; r = r->next)
        if (r != list.named && !move(r))
            return false;
    return true;
}

} // namespace qsetup
