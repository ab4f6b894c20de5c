#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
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

// The names moved, in order, when the move of `failing` (if any) fails.
std::vector<std::string> Moves(const SavedList& list, const SavedValue* failing, bool* all = nullptr)
{
    std::vector<std::string> names;
    const bool moved = ForEachMove(list, [&](const SavedValue* r) {
        names.emplace_back(reinterpret_cast<const char*>(r->name()));
        return r != failing;
    });
    if (all != nullptr)
        *all = moved;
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
        {"name of 255 wide characters, 1024 data bytes", Bytes(512, 0x41), 7, Bytes(1024, 0x5A)},
        {"name of the registry's longest, 200 KB of data", Bytes(kNameRoomBytes, 0x41), 3, Bytes(200 * 1024, 0xA5)},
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

// Each move appends the value to the end of the key's list (Windows), so the
// named value goes first and every other one after it in the former order.
TEST(SavedList, MovesNamedFirstThenEveryOtherAndStopsAtAFailedMove)
{
    Named a("Alpha"), b("Bravo"), x("X"), z("Zulu");
    SavedList list;
    for (Named* n : {&a, &b, &x, &z})
        list.Append(n->block.record);
    using Names = std::vector<std::string>;
    bool all = false;

    list.named = x.block.record;
    EXPECT_EQ(Moves(list, nullptr, &all), (Names{"X", "Alpha", "Bravo", "Zulu"}));
    EXPECT_TRUE(all);
    EXPECT_EQ(Moves(list, x.block.record, &all), Names{"X"}) << "the named value's move failed";
    EXPECT_FALSE(all);
    EXPECT_EQ(Moves(list, b.block.record, &all), (Names{"X", "Alpha", "Bravo"})) << "Bravo's move failed";
    EXPECT_FALSE(all);
    EXPECT_EQ(Moves(list, z.block.record, &all), (Names{"X", "Alpha", "Bravo", "Zulu"})) << "the last move failed";
    EXPECT_FALSE(all);

    list.named = nullptr;
    EXPECT_EQ(Moves(list, nullptr, &all), (Names{"Alpha", "Bravo", "X", "Zulu"}));
    EXPECT_TRUE(all);
}

// Simulates the registry's list on Windows: a delete takes the value out, a
// write appends it. Whatever the position of the named value, the moves leave
// it first and the others in their former order, with one value out at most.
TEST(SavedList, MovesOnAListThatAppendsLeaveTheNamedValueFirst)
{
    Named v[] = {Named("A"), Named("B"), Named("C"), Named("D"), Named("E")};
    using Names = std::vector<std::string>;
    const Names before = {"A", "B", "C", "D", "E"};
    for (size_t n = 0; n < std::size(v); ++n) {
        SCOPED_TRACE(n);
        SavedList list;
        for (Named& value : v)
            list.Append(value.block.record);
        list.named = v[n].block.record;
        Names key = before;
        ForEachMove(list, [&](const SavedValue* r) {
            const std::string name = reinterpret_cast<const char*>(r->name());
            const auto at = std::find(key.begin(), key.end(), name);
            EXPECT_NE(at, key.end());
            key.erase(at);
            EXPECT_EQ(key.size(), before.size() - 1) << "more than one value out";
            key.push_back(name);
            return true;
        });
        Names expected = {before[n]};
        for (const std::string& name : before)
            if (name != before[n])
                expected.push_back(name);
        EXPECT_EQ(key, expected);
    }
}

TEST(SavedValue, NameHasNulFindsAZeroCharacterOfEitherWidth)
{
    const auto has = [](const Bytes& name, std::size_t charBytes) {
        return NameHasNul(name.data(), name.size() / charBytes, charBytes);
    };
    EXPECT_FALSE(has({}, 2)) << "the default value's empty name";
    EXPECT_FALSE(has({'H', 0, 'i', 0}, 2));
    EXPECT_FALSE(has({0x00, 0x4E, 0x2D, 0x00}, 2)) << "a zero byte in a wide character is no NUL";
    EXPECT_TRUE(has({'H', 0, 0, 0, 'd', 0}, 2));
    EXPECT_TRUE(has({'H', 'i', 0, 'd'}, 1));
    EXPECT_TRUE(has({'x', 0, 0, 0}, 2)) << "a NUL last within the length";
    EXPECT_FALSE(has({'H', 'i'}, 1));
}
