#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "saved_value.h"

using namespace qsetup;

namespace {

using Bytes = std::vector<unsigned char>;

// A heap block of exactly the record's size, filled with junk: AddressSanitizer
// catches any byte written past it.
struct Block {
    explicit Block(const ValueRead& value) : bytes(new unsigned char[RecordSize(value)])
    {
        std::memset(bytes.get(), 0xBD, RecordSize(value));
        record = SaveValue(bytes.get(), value);
    }
    std::unique_ptr<unsigned char[]> bytes;
    SavedValue* record;
};

// A record named `name` (one-byte characters) with a NUL added.
struct Named {
    explicit Named(const std::string& name)
        : nameBytes(name.begin(), name.end()), block(Read())
    {
    }
    ValueRead Read()
    {
        nameBytes.push_back(0);
        return {nameBytes.data(), nameBytes.size(), 1, nullptr, 0};
    }
    Bytes nameBytes;
    Block block;
};

std::vector<std::string> WriteBack(const SavedList& list, const SavedValue* kept)
{
    std::vector<std::string> names;
    ForEachWriteBack(list, kept, [&](const SavedValue* r) {
        names.emplace_back(reinterpret_cast<const char*>(r->name()));
    });
    return names;
}

} // namespace

TEST(SavedValue, RecordHoldsExactlyTheNameTypeAndBytesRead)
{
    struct Row {
        const char* what;
        Bytes name; // with its NUL, as the read gives it
        std::uint32_t type;
        Bytes data;
    } const rows[] = {
        {"wide name outside any code page, text of odd length without NUL",
         {0x2D, 0x4E, 0x87, 0x65, 0, 0}, 1, {'a', 0, 'b', 0, 'c', 0, 'X'}},
        {"the unnamed default value, one data byte", {0, 0}, 1, {0x41}},
        {"no data bytes", {'E', 0}, 3, {}},
        {"binary with zero bytes and 0xBD, the block's filler", {'B', 0}, 3, {0, 0xBD, 0, 0xFF}},
        {"name of 255 wide characters, 1024 data bytes", Bytes(kValueNameBytes, 0x41), 7,
         Bytes(kValueDataRoom, 0x5A)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ValueRead value = {row.name.data(), row.name.size(), row.type, row.data.data(), row.data.size()};
        EXPECT_EQ(RecordSize(value), sizeof(SavedValue) + row.name.size() + row.data.size() + kDataGuardBytes);
        Block block(value);
        const SavedValue& r = *block.record;
        EXPECT_EQ(r.next, nullptr);
        EXPECT_EQ(r.type, row.type);
        EXPECT_EQ(Bytes(r.name(), r.name() + r.nameBytes), row.name);
        EXPECT_EQ(Bytes(r.data(), r.data() + r.length), row.data);
        // The platform's text writes look past the count: what follows the
        // data is never a NUL, so no text is taken as one character longer.
        EXPECT_EQ(Bytes(r.data() + r.length, r.data() + r.length + kDataGuardBytes),
                  Bytes(kDataGuardBytes, kDataGuard));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.name()) % 2, 0u) << "wide name not aligned";
    }
}

TEST(SavedValue, SameFoldedNameComparesEveryByte)
{
    const auto same = [](const std::string& a, const std::string& b) {
        return SameFoldedName(reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                              reinterpret_cast<const unsigned char*>(b.data()), b.size());
    };
    EXPECT_TRUE(same("QUILLETGUARD", "QUILLETGUARD"));
    EXPECT_TRUE(same("", ""));
    EXPECT_FALSE(same("QUILLET\xAD" "GUARD", "QUILLETGUARD")) << "a soft hyphen is a character";
    EXPECT_FALSE(same("QUILLET", "QUILLETGUARD")) << "a prefix is another name";
    EXPECT_FALSE(same(std::string("A\0B", 3), std::string("A\0C", 3))) << "stopped at a zero byte";
}

TEST(SavedList, NothingMovesUnlessTheNamedValueIsThereAndNotFirst)
{
    Named a("Alpha"), b("Bravo"), c("Charlie");
    SavedList list;
    EXPECT_FALSE(list.NeedsMove()) << "an empty key";
    list.Append(a.block.record);
    list.Append(b.block.record);
    list.Append(c.block.record);
    EXPECT_EQ(list.head, a.block.record);
    EXPECT_EQ(a.block.record->next, b.block.record);
    EXPECT_EQ(c.block.record->next, nullptr);
    EXPECT_FALSE(list.NeedsMove()) << "named value absent";
    list.named = a.block.record;
    EXPECT_FALSE(list.NeedsMove()) << "named value already first";
    list.named = c.block.record;
    EXPECT_TRUE(list.NeedsMove());
}

TEST(SavedList, WriteBackNamedFirstAndOnlyWhatWasDeleted)
{
    Named a("Alpha"), b("Bravo"), x("X"), z("Zulu");
    SavedList list;
    for (Named* n : {&a, &b, &x, &z})
        list.Append(n->block.record);
    using Names = std::vector<std::string>;

    list.named = x.block.record;
    EXPECT_EQ(WriteBack(list, nullptr), (Names{"X", "Alpha", "Bravo", "Zulu"}));
    EXPECT_EQ(WriteBack(list, z.block.record), (Names{"X", "Alpha", "Bravo"})) << "Zulu's delete failed";
    EXPECT_EQ(WriteBack(list, x.block.record), (Names{"Alpha", "Bravo"})) << "the named value's delete failed";
    EXPECT_EQ(WriteBack(list, a.block.record), Names{}) << "the first delete failed";

    list.named = nullptr;
    EXPECT_EQ(WriteBack(list, nullptr), (Names{"Alpha", "Bravo", "X", "Zulu"}));
}
