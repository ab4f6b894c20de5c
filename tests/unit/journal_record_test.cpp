#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "journal_record.h"

using namespace qsetup;

namespace {

// A record as a run writes it: header, name, padding up to the data's offset, data.
std::vector<unsigned char> Record(std::size_t charBytes, const std::string& name, std::uint32_t type,
                                  const std::string& data, std::size_t padding = 0)
{
    const std::size_t offset = kRecordHeader + name.size() + padding;
    std::vector<unsigned char> record(offset + data.size(), 0xBD);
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
        {"a name of the registry's longest", 2, std::string(kMaxNameCharacters * 2, 'x'), "d", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<unsigned char> record = Record(row.charBytes, row.name, 7, row.data, row.padding);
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
    const std::vector<unsigned char> good = Record(2, wideName, 1, "data");
    add("shorter than the header", good, 2, kRecordHeader - 1);
    add("one byte short of its data", good, 2, good.size() - 1);
    add("read by a run of the other width", good, 1);
    add("a width neither 1 nor 2", good, 3);
    std::vector<unsigned char> mark = good;
    mark[3] = 0;
    add("another mark", mark);
    std::vector<unsigned char> odd = good;
    WriteWord(odd.data() + kRecordNameLength, 3);
    add("a wide name of odd length", odd);
    std::vector<unsigned char> overlap = good;
    WriteWord(overlap.data() + kRecordDataOffset, kRecordHeader + 2);
    add("data that overlaps the name", overlap);
    std::vector<unsigned char> past = good;
    WriteWord(past.data() + kRecordDataLength, 0xFFFFFFFF);
    add("data past the record (its length wraps the offset)", past);
    std::vector<unsigned char> offsetPast = good;
    WriteWord(offsetPast.data() + kRecordDataOffset, 0xFFFFFFF0);
    add("an offset past the record", offsetPast);
    add("a name with a NUL inside", Record(2, std::string("E\0\0\0x\0", 6), 1, "d"));
    add("a name longer than the registry's longest", Record(2, std::string((kMaxNameCharacters + 1) * 2, 'x'), 1, ""));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        JournalEntry entry = {0xBDBDBDBD, 99, 99, 99};
        EXPECT_FALSE(ReadRecord(row.record.data(), row.length, row.charBytes, entry));
        EXPECT_EQ(entry.type, 0xBDBDBDBDu) << "the entry was written on a refusal";
    }
}

TEST(JournalRecord, DataOffsetIsBehindTheNameOnAFourByteBoundary)
{
    for (std::size_t bytes : {0u, 1u, 2u, 3u, 4u, 5u, 32766u})
        EXPECT_EQ(DataOffsetFor(bytes), (kRecordHeader + bytes + 3) / 4 * 4) << bytes;
}

TEST(JournalRecord, RunIdIsTwentyFourHexDigitsThatReadBackAsOne)
{
    char id[kRunIdCharacters + 2];
    std::memset(id, 0xBD, sizeof id);
    FormatRunId(id, 0x00000ABC, 0xDEADBEEF, 0x01234567);
    EXPECT_EQ(std::string(id), "00000ABCDEADBEEF01234567");
    EXPECT_EQ(static_cast<unsigned char>(id[kRunIdCharacters + 1]), 0xBD) << "written past the NUL";
    EXPECT_TRUE(IsRunId(id, kRunIdCharacters));
    EXPECT_FALSE(IsRunId(id, kRunIdCharacters - 1));
    const char* others[] = {"00000abcdeadbeef01234567", "00000ABCDEADBEEF0123456G", "00000ABCDEADBEEF0123456 "};
    for (const char* other : others)
        EXPECT_FALSE(IsRunId(other, kRunIdCharacters)) << other;
}
