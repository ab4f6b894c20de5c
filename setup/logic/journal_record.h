// EnumExchangeExt's journal: a copy of the value in flight (its name as the
// key stores it, its type and its bytes), written to a key of its own before
// the value leaves the extension key, so that a run that dies between a
// value's delete and its write loses nothing for good: the next run writes
// the value back. The record is laid out as the native full read of a value
// gives it (a 20-byte header, the name, the data at an offset behind it), so
// that the read of the value is the record and needs no copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "listed_names.h"

namespace qsetup {

// The header's five 32-bit fields, in the order of the native full read:
// its first field (the title index, always 0) becomes the record's mark.
inline constexpr std::size_t kRecordMark = 0;
inline constexpr std::size_t kRecordType = 4;
inline constexpr std::size_t kRecordDataOffset = 8;
inline constexpr std::size_t kRecordDataLength = 12;
inline constexpr std::size_t kRecordNameLength = 16;
inline constexpr std::size_t kRecordHeader = 20;
// The mark: "QJ" and the width of the name's characters, 1 or 2 bytes.
inline constexpr std::uint32_t kRecordMarkBase = 0x4A510000;

// A run's journal key is named by 24 hexadecimal digits: the process id, the
// address of the run in that process and the tick count when it began, so
// that two runs at once, in one process or two, never share one.
inline constexpr std::size_t kRunIdCharacters = 24;

constexpr std::uint32_t ReadWord(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr void WriteWord(unsigned char* p, std::uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(word >> (8 * i));
}

// Where the data of a value whose name takes `nameBytes` goes in a record
// that a read fills without the native header (the 95 family's read): behind
// the name, on a 4-byte boundary.
constexpr std::size_t DataOffsetFor(std::size_t nameBytes)
{
    return (kRecordHeader + nameBytes + 3) & ~static_cast<std::size_t>(3);
}

// What a record holds, as offsets into it.
struct JournalEntry {
    std::uint32_t type;
    std::size_t nameBytes; // the name starts at kRecordHeader
    std::size_t dataOffset;
    std::size_t dataLength;
};

// Reads the record of `length` bytes written by a run whose names take
// `charBytes` bytes a character. False for anything a run does not write: a
// wrong mark or width, a name that is empty of characters of that width,
// longer than the registry's longest or holding a NUL, data that overlaps the
// name, or a length that is not exactly the header's name and data. The
// default value (an empty name) is a name the record may hold.
constexpr bool ReadRecord(const unsigned char* record, std::size_t length, std::size_t charBytes, JournalEntry& entry)
{
    if (length < kRecordHeader || (charBytes != 1 && charBytes != 2)
        || ReadWord(record + kRecordMark) != (kRecordMarkBase | charBytes))
        return false;
    const std::size_t nameBytes = ReadWord(record + kRecordNameLength);
    const std::size_t dataOffset = ReadWord(record + kRecordDataOffset);
    const std::size_t dataLength = ReadWord(record + kRecordDataLength);
    if (nameBytes % charBytes != 0 || nameBytes > kMaxNameCharacters * 2 || dataOffset < kRecordHeader + nameBytes
        || dataOffset > length || length - dataOffset != dataLength)
        return false;
    if (NameHasNul(record + kRecordHeader, nameBytes / charBytes, charBytes))
        return false;
    entry = {ReadWord(record + kRecordType), nameBytes, dataOffset, dataLength};
    return true;
}

// Writes the run's id: 24 upper-case hexadecimal digits and a NUL.
constexpr void FormatRunId(char* out, std::uint32_t process, std::uint32_t address, std::uint32_t tick)
{
    const std::uint32_t words[3] = {process, address, tick};
    for (int w = 0; w < 3; ++w)
        for (int d = 0; d < 8; ++d)
            out[w * 8 + d] = "0123456789ABCDEF"[(words[w] >> (28 - 4 * d)) & 0xF];
    out[kRunIdCharacters] = '\0';
}

// Whether a subkey name of the journal is a run's id as FormatRunId writes
// it: only such a key is taken for a run's journal.
constexpr bool IsRunId(const char* name, std::size_t characters)
{
    if (characters != kRunIdCharacters)
        return false;
    for (std::size_t i = 0; i < characters; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F')))
            return false;
    return true;
}

} // namespace qsetup
