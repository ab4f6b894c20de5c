/*
 * Tests how a journal record is read back. Record builds a record byte by byte, the way a run
 * writes it. ReadRecord must return that record's type, name length and data span, and it must
 * refuse every malformed record without writing to the entry. The file also tests the 4-byte
 * rounding in DataOffsetFor, the round trip of a run id through FormatRunId and ParseRunId, and
 * RecordWidth, which reads the width from the mark alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "journal_record.h"

using namespace quillet;

namespace {

// A record as a run writes it: header, name, padding up to the data's offset, data.
std::vector<unsigned char> Record(std::size_t charBytes, const std::string& name, std::uint32_t type,
                                  const std::string& data, std::size_t padding = 0)
{
    const std::size_t offset = kRecordHeader + name.size() + padding;
    // Filling with 0xBD gives the padding between name and data bytes that are not zero, so the
    // reader is shown to skip them by offset.
    std::vector<unsigned char> record(offset + data.size(), 0xBD);
    // The mark is kRecordMarkBase ORed with the character width. Only 1 and 2 are accepted, as
    // RecordWidth's test below shows.
    WriteWord(record.data() + kRecordMark, kRecordMarkBase | static_cast<std::uint32_t>(charBytes));
    WriteWord(record.data() + kRecordType, type);
    WriteWord(record.data() + kRecordDataOffset, static_cast<std::uint32_t>(offset));
    WriteWord(record.data() + kRecordDataLength, static_cast<std::uint32_t>(data.size()));
    WriteWord(record.data() + kRecordNameLength, static_cast<std::uint32_t>(name.size()));
    std::memcpy(record.data() + kRecordHeader, name.data(), name.size());
    std::memcpy(record.data() + offset, data.data(), data.size());
    return record;
}

} // namespace

TEST(JournalRecord, ReadsWhatARunWrites)
{
    struct Row {
        const char* what;
        std::size_t charBytes;
        std::string name;
        std::string data;
        std::size_t padding;
    } const rows[] = {
        {"a wide name, data on a 4-byte boundary", 2, std::string("Q\0u\0i\0", 6), "abc", 2},
        {"the default value, no data", 2, "", "", 0},
        {"an ANSI name of odd length", 1, "Ext", std::string("\0\1\2", 3), 1},
        {"a name of the registry's longest", 2, std::string(kRegistryNameMaxCharacters * 2, 'x'), "d", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<unsigned char> record = Record(row.charBytes, row.name, 7, row.data, row.padding);
        // The entry starts with sentinel values, so a field the reader leaves unset cannot pass by
        // chance.
        JournalEntry entry = {0xBDBDBDBD, 99, 99, 99};
        ASSERT_TRUE(ReadRecord(record.data(), record.size(), row.charBytes, entry));
        EXPECT_EQ(entry.type, 7u);
        EXPECT_EQ(entry.nameBytes, row.name.size());
        EXPECT_EQ(entry.dataOffset, kRecordHeader + row.name.size() + row.padding);
        EXPECT_EQ(entry.dataLength, row.data.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + entry.dataOffset, entry.dataLength),
                  row.data);
    }
}

TEST(JournalRecord, RefusesWhatNoRunWrites)
{
    const std::string wideName("E\0x\0", 4);
    struct Row {
        const char* what;
        std::vector<unsigned char> record;
        std::size_t length; // bytes handed to the reader
        std::size_t charBytes;
    };
    std::vector<Row> rows;
    auto add = [&](const char* what, std::vector<unsigned char> record, std::size_t charBytes = 2,
                   std::size_t length = SIZE_MAX) {
        const std::size_t n = length == SIZE_MAX ? record.size() : length;
        rows.push_back({what, std::move(record), n, charBytes});
    };
    // The record every refusal row starts from is correct in itself: a 4-byte wide name, type 1,
    // the data "data" and no padding.
    const std::vector<unsigned char> good = Record(2, wideName, 1, "data");
    add("shorter than the header", good, 2, kRecordHeader - 1);
    add("one byte short of its data", good, 2, good.size() - 1);
    // The mark says width 2 but the reader is asked for width 1. A record from a run of the other
    // width must not be read.
    add("read by a run of the other width", good, 1);
    add("a width neither 1 nor 2", good, 3);
    std::vector<unsigned char> mark = good;
    // Zeroing the mark's fourth byte makes the mark something other than the base with a width,
    // and the reader refuses it.
    mark[3] = 0;
    add("another mark", mark);
    std::vector<unsigned char> odd = good;
    // A name length of 3 bytes at width 2 would end in half a character.
    WriteWord(odd.data() + kRecordNameLength, 3);
    add("a wide name of odd length", odd);
    // The length agrees with the offset, so only the overlap refuses it.
    std::vector<unsigned char> overlap = good;
    // The offset points 2 bytes into the 4-byte name, and the length is chosen so that offset plus
    // length ends exactly at the record's end. The bounds check alone would therefore accept this
    // record.
    WriteWord(overlap.data() + kRecordDataOffset, kRecordHeader + 2);
    WriteWord(overlap.data() + kRecordDataLength, static_cast<std::uint32_t>(overlap.size() - kRecordHeader - 2));
    add("data that overlaps the name", overlap);
    std::vector<unsigned char> past = good;
    // The length is the largest 32-bit value. Added to the offset in 32 bits it would come out
    // smaller than the record, so the reader has to catch this case all the same.
    WriteWord(past.data() + kRecordDataLength, 0xFFFFFFFF);
    add("data past the record (its length wraps the offset)", past);
    std::vector<unsigned char> offsetPast = good;
    // The offset lies far past the record's few dozen bytes, whatever the length says.
    WriteWord(offsetPast.data() + kRecordDataOffset, 0xFFFFFFF0);
    add("an offset past the record", offsetPast);
    // The name's second 2-byte character is all zero.
    add("a name with a NUL inside", Record(2, std::string("E\0\0\0x\0", 6), 1, "d"));
    // This name is exactly one character longer than the longest one the reader accepts.
    add("a name longer than the registry's longest",
        Record(2, std::string((kRegistryNameMaxCharacters + 1) * 2, 'x'), 1, ""));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        JournalEntry entry = {0xBDBDBDBD, 99, 99, 99};
        EXPECT_FALSE(ReadRecord(row.record.data(), row.length, row.charBytes, entry));
        // The sentinel type must survive every refusal: the reader writes the entry only once all
        // its checks have passed.
        EXPECT_EQ(entry.type, 0xBDBDBDBDu) << "the entry was written on a refusal";
    }
}

TEST(JournalRecord, DataOffsetIsBehindTheNameOnAFourByteBoundary)
{
    // The expected value rounds header plus name bytes up to a multiple of 4. With a 16-byte
    // header, for instance, 1 name byte gives 17, which rounds to 20, and 4 bytes give exactly 20.
    for (std::size_t bytes : {0u, 1u, 2u, 3u, 4u, 5u, 32766u})
        EXPECT_EQ(DataOffsetFor(bytes), (kRecordHeader + bytes + 3) / 4 * 4) << bytes;
}

TEST(JournalRecord, RunIdIsFortyHexDigitsThatReadBackAsTheSameId)
{
    // The buffer has two bytes beyond the 40 digits: one for the NUL and one that must keep its
    // 0xBD.
    char id[kRunIdCharacters + 2];
    std::memset(id, 0xBD, sizeof id);
    FormatRunId(id, {0x00000ABC, 0x01D9DEADBEEF0123ull, 0xFEDCBA9876543210ull});
    // The process is written as 8 upper-case hex digits and the creation time and random part as
    // 16 each, all zero-padded, which makes 40 in all.
    EXPECT_EQ(std::string(id), "00000ABC01D9DEADBEEF0123FEDCBA9876543210");
    EXPECT_EQ(static_cast<unsigned char>(id[kRunIdCharacters + 1]), 0xBD) << "written past the NUL";
    RunId read = {};
    // The parser is given the length, so it does not rely on the NUL.
    ASSERT_TRUE(ParseRunId(id, kRunIdCharacters, read));
    EXPECT_EQ(read.process, 0x00000ABCu);
    EXPECT_EQ(read.created, 0x01D9DEADBEEF0123ull);
    EXPECT_EQ(read.random, 0xFEDCBA9876543210ull);
}

TEST(JournalRecord, RunIdRefusesWhatNoRunNames)
{
    // Only exactly 40 upper-case hex digits are accepted. In the NUL row the length still counts
    // the NUL, so the parser meets it inside the 40.
    const std::string good = "00000ABC01D9DEADBEEF0123FEDCBA9876543210";
    struct Row {
        const char* what;
        std::string name;
    } const rows[] = {
        {"one digit short", good.substr(1)},
        {"one digit more", good + "0"},
        {"25 digits, as the ids of before", good.substr(0, 25)},
        {"lower-case digits", "00000abc01d9deadbeef0123fedcba9876543210"},
        {"a letter past F", good.substr(0, 39) + "G"},
        {"a space", good.substr(0, 39) + " "},
        {"a NUL inside", good.substr(0, 20) + std::string(1, '\0') + good.substr(21)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Nonzero starting values make any write on a refusal visible.
        RunId read = {1, 2, 3};
        EXPECT_FALSE(ParseRunId(row.name.data(), row.name.size(), read));
        EXPECT_EQ(read.process, 1u) << "the id was written on a refusal";
    }
}

TEST(JournalRecord, RecordWidthIsTheMarksAlone)
{
    std::vector<unsigned char> record(kRecordHeader, 0);
    // An all-zero header carries no valid mark, so the width is 0.
    EXPECT_EQ(RecordWidth(record.data(), record.size()), 0u);
    for (std::uint32_t width : {1u, 2u}) {
        WriteWord(record.data(), kRecordMarkBase | width);
        EXPECT_EQ(RecordWidth(record.data(), record.size()), width);
        // Even with a valid mark, fewer bytes than a header gives 0.
        EXPECT_EQ(RecordWidth(record.data(), kRecordHeader - 1), 0u) << "shorter than the header";
    }
    WriteWord(record.data(), kRecordMarkBase | 3);
    EXPECT_EQ(RecordWidth(record.data(), record.size()), 0u);
}
