/*
 * Tests NameTable over a listing of value names. Sort fills order with the listing's indices,
 * sorted by folded name, and marks each name kRepeat when the same folded name is listed again
 * later and kListed otherwise. Find returns the last listed index of a folded name, or the name
 * count when the name is absent. Listing builds the block, entries and order the way the glue
 * does, at one byte per character; the file also tests CompareFolded and NameHasNul.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "listed_names.h"

using namespace qsetup;

namespace {

// A listing as the glue builds it: each name's bytes and NUL, then the name
// "folded" (here: ASCII upper case) and its NUL, one byte a character.
struct Listing {
    explicit Listing(const std::vector<std::string>& listed)
    {
        for (const std::string& name : listed) {
            // Each entry records its offset into the block and its byte length, and starts with
            // state 99, which Sort must overwrite.
            names.push_back({static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(name.size()), 99});
            block.insert(block.end(), name.begin(), name.end());
            block.push_back(0);
            for (char ch : name)
                block.push_back(static_cast<unsigned char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch));
            block.push_back(0);
            // Each name adds its bytes, a NUL, its folded copy and a NUL, that is 2n+2 bytes for
            // an n-byte name; Span must agree. The folded copy starts at offset + bytes + 1.
            EXPECT_EQ(block.size(), names.back().offset + Span(name.size(), 1));
        }
        // The sentinel in order shows up if Sort leaves a place unwritten.
        order.resize(names.size(), 0xBDBDBDBD);
    }
    // The table points into the listing's own vectors, so Sort writes the states and order in
    // place, where States and the tests read them.
    NameTable Table() { return {block.data(), names.data(), order.data(), names.size(), 1}; }
    std::size_t Find(const std::string& folded)
    {
        return Table().Find(reinterpret_cast<const unsigned char*>(folded.data()), folded.size());
    }
    std::vector<std::uint32_t> States() const
    {
        std::vector<std::uint32_t> states;
        for (const ListedName& n : names)
            states.push_back(n.state);
        return states;
    }
    std::vector<unsigned char> block;
    std::vector<ListedName> names;
    std::vector<std::uint32_t> order;
};

constexpr std::uint32_t L = kListed;
constexpr std::uint32_t R = kRepeat;

} // namespace

// A name listed twice (the key changed under the listing: a value deleted and
// written again, or one added before the listing's place) keeps its last place;
// letter case does not make another name, every other byte does.
TEST(ListedNames, EachNameKeepsItsLastPlaceInTheListing)
{
    struct Row {
        const char* what;
        std::vector<std::string> listed;
        std::vector<std::uint32_t> states;
    } const rows[] = {
        {"no name", {}, {}},
        {"one name", {"a"}, {L}},
        {"no repeat", {"b", "a", "c"}, {L, L, L}},
        {"rewritten during the listing: listed again at the end", {"a", "x", "b", "x"}, {L, R, L, L}},
        {"listed twice in a row (Wine's sorted listing shifted)", {"a", "b", "b", "c"}, {L, R, L, L}},
        {"three times", {"x", "x", "a", "x"}, {R, R, L, L}},
        {"in other letter case", {"Ext", "a", "EXT"}, {R, L, L}},
        {"a name that begins another is another", {"ab", "a", "abc", "a"}, {L, R, L, L}},
        {"the empty name (the default value)", {"", "a", ""}, {R, L, L}},
        {"bytes above 0x7F", {"\xE4", "\xC4", "\xE4"}, {R, L, L}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Listing listing(row.listed);
        listing.Table().Sort();
        EXPECT_EQ(listing.States(), row.states);
        // `order` is a permutation sorted by folded name.
        std::vector<std::uint32_t> sorted = listing.order;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < sorted.size(); ++i)
            EXPECT_EQ(sorted[i], i);
    }
}

TEST(ListedNames, FindGivesTheLastPlaceOfAFoldedName)
{
    Listing listing({"Zulu", "alpha", "Mike", "ALPHA", "m", "Mike2", ""});
    listing.Table().Sort();
    // "alpha" and "ALPHA" fold alike, and the later of the two, at index 3, is found.
    EXPECT_EQ(listing.Find("ALPHA"), 3u);
    EXPECT_EQ(listing.Find("ZULU"), 0u);
    EXPECT_EQ(listing.Find("MIKE"), 2u);
    EXPECT_EQ(listing.Find("M"), 4u);
    EXPECT_EQ(listing.Find(""), 6u);
    // Seven names, so 7 means not found. Lookup compares with the folded copies only, so the
    // lower-case form is absent.
    EXPECT_EQ(listing.Find("alpha"), 7u) << "only the folded form is found";
    EXPECT_EQ(listing.Find("MIK"), 7u);
    EXPECT_EQ(listing.Find("ZULU "), 7u);
    Listing empty({});
    empty.Table().Sort();
    // With no names, "not found" is the count, 0.
    EXPECT_EQ(empty.Find("A"), 0u);
}

TEST(ListedNames, CompareFoldedOrdersByBytesThenLength)
{
    const auto cmp = [](const std::string& a, const std::string& b) {
        return CompareFolded(reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                             reinterpret_cast<const unsigned char*>(b.data()), b.size());
    };
    // The result is −1, 0 or 1. Bytes compare as unsigned, and when one name begins the other the
    // shorter comes first.
    EXPECT_EQ(cmp("AB", "AB"), 0);
    EXPECT_EQ(cmp("A", "AB"), -1);
    EXPECT_EQ(cmp("AB", "A"), 1);
    EXPECT_EQ(cmp("\x7F", "\x80"), -1) << "bytes compare unsigned";
    EXPECT_EQ(cmp("", ""), 0);
    // The lengths are given, so a NUL is compared like any other byte.
    EXPECT_EQ(cmp(std::string("A\0B", 3), std::string("A\0C", 3)), -1);
}

TEST(ListedNames, NameHasNulInEitherWidth)
{
    const unsigned char wide[] = {'H', 0, 0, 0, 'd', 0};
    // The second argument counts characters. Three wide characters cover all six bytes, and the
    // second character is zero.
    EXPECT_TRUE(NameHasNul(wide, 3, 2));
    EXPECT_FALSE(NameHasNul(wide, 1, 2));
    const unsigned char wideNoNul[] = {0, 'a', 'b', 0};
    // This holds the characters (0,'a') and ('b',0); neither is all zero.
    EXPECT_FALSE(NameHasNul(wideNoNul, 2, 2)) << "a zero byte is not a zero character";
    const unsigned char ansi[] = {'a', 0, 'b'};
    EXPECT_TRUE(NameHasNul(ansi, 3, 1));
    EXPECT_FALSE(NameHasNul(ansi, 1, 1));
}

// A listing of 10,000 names in a scrambled order, one of them listed again
// at the end: sorted, with that one repeat and no other.
TEST(ListedNames, TenThousandNamesSortWithTheirOneRepeat)
{
    std::vector<std::string> listed;
    // 7919 shares no factor with 10000, so (i*7919)%10000 reaches every number from 0 to 9999
    // once, in scrambled order.
    for (int i = 0; i < 10000; ++i)
        listed.push_back("Ext" + std::to_string((i * 7919) % 10000));
    // Index 10000 repeats the name at index 5, so only index 5 becomes kRepeat and Find gives
    // 10000.
    listed.push_back(listed[5]);
    Listing listing(listed);
    listing.Table().Sort();
    for (std::size_t i = 0; i + 1 < listing.order.size(); ++i) {
        const ListedName& a = listing.names[listing.order[i]];
        const ListedName& b = listing.names[listing.order[i + 1]];
        // Each comparison uses the folded copies, which sit one byte behind each name's NUL.
        ASSERT_LE(CompareFolded(listing.block.data() + a.offset + a.bytes + 1, a.bytes,
                                listing.block.data() + b.offset + b.bytes + 1, b.bytes),
                  0)
            << "not sorted at " << i;
    }
    const std::vector<std::uint32_t> states = listing.States();
    EXPECT_EQ(std::count(states.begin(), states.end(), R), 1);
    EXPECT_EQ(states[5], R) << "listed again at the end";
    EXPECT_EQ(listing.Find("EXT" + listed[5].substr(3)), 10000u);
}
