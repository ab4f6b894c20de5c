// EnumExchangeExt's journal: a copy of the value in flight (its name as the
// key stores it, its type and its bytes), written to a key of its own before
// the value leaves the extension key, so that a run that dies between a
// value's delete and its write loses nothing for good: the next run, or the
// removal, writes the value back. The record is laid out as the native full
// read of a value gives it (a 20-byte header, the name, the data at an offset
// behind it), so that the read of the value is the record and needs no copy.
//
// Both DLLs read journals (qsetup at every EnumExchangeExt call, qremove when
// the product is removed), and they share no code: the layout and its reader
// are compile-time facts, kept here once as constexpr functions that each DLL
// compiles into itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet {

// The longest value name the registry holds, in characters without the NUL.
inline constexpr std::size_t kRegistryNameMaxCharacters = 16383;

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

// A run's journal key is named by its id, 40 hexadecimal digits: the id of
// the run's process (8), the time that process was created (16, a FILETIME,
// 0 where the platform does not give it), and 16 random digits. The process
// and its creation time tell whether the run can still be under way, with
// nothing a process of the same id started later, or a named object anyone
// may create, can stand in for; the random digits keep the name from being
// known, and so taken, before the run takes it.
inline constexpr std::size_t kRunIdCharacters = 40;

// The value a journal's run writes into its journal when it returns with a
// value left there (its write failed twice): the run is over though its
// process lives on.
inline constexpr char kRunEndedValue[] = "ended";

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

// Whether the name of `nameBytes` bytes at `name` holds a character of
// `charBytes` zero bytes.
constexpr bool RecordNameHasNul(const unsigned char* name, std::size_t nameBytes, std::size_t charBytes)
{
    for (std::size_t c = 0; c + charBytes <= nameBytes; c += charBytes) {
        bool zero = true;
        for (std::size_t b = 0; b < charBytes; ++b)
            zero = zero && name[c + b] == 0;
        if (zero)
            return true;
    }
    return false;
}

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
    if (nameBytes % charBytes != 0 || nameBytes > kRegistryNameMaxCharacters * 2
        || dataOffset < kRecordHeader + nameBytes || dataOffset > length || length - dataOffset != dataLength)
        return false;
    if (RecordNameHasNul(record + kRecordHeader, nameBytes, charBytes))
        return false;
    entry = {ReadWord(record + kRecordType), nameBytes, dataOffset, dataLength};
    return true;
}

// The width a record was written in, from its mark: 1 or 2, or 0 for a mark
// no run writes.
constexpr std::size_t RecordWidth(const unsigned char* record, std::size_t length)
{
    if (length < kRecordHeader)
        return 0;
    const std::uint32_t mark = ReadWord(record + kRecordMark);
    return mark == (kRecordMarkBase | 1) ? 1 : mark == (kRecordMarkBase | 2) ? 2 : 0;
}

// What a run's id says of its run.
struct RunId {
    std::uint32_t process;
    std::uint64_t created;
    std::uint64_t random;
};

// Writes the run's id: 40 upper-case hexadecimal digits and a NUL.
constexpr void FormatRunId(char* out, const RunId& id)
{
    const std::uint64_t words[3] = {id.process, id.created, id.random};
    const int digits[3] = {8, 16, 16};
    int at = 0;
    for (int w = 0; w < 3; ++w)
        for (int d = digits[w] - 1; d >= 0; --d)
            out[at++] = "0123456789ABCDEF"[(words[w] >> (4 * d)) & 0xF];
    out[kRunIdCharacters] = '\0';
}

// Reads a subkey name of the journals' key as a run's id, as FormatRunId
// writes it (upper-case digits only): only such a key is taken for a run's
// journal.
constexpr bool ParseRunId(const char* name, std::size_t characters, RunId& id)
{
    if (characters != kRunIdCharacters)
        return false;
    std::uint64_t words[3] = {0, 0, 0};
    const std::size_t ends[3] = {8, 24, 40};
    for (std::size_t i = 0, w = 0; i < characters; ++i) {
        const char c = name[i];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        if (i == ends[w])
            ++w;
        words[w] = words[w] << 4 | static_cast<std::uint64_t>(digit);
    }
    id = {static_cast<std::uint32_t>(words[0]), words[1], words[2]};
    return true;
}

} // namespace quillet
