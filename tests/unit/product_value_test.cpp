/*
 * Tests NamesProductValue, which is given bytes, their length and a character width, and tells
 * whether they spell the product's name. Any letter case passes at width 1 and, through Wide, at
 * width 2. A letter more or less, a stray byte, a mismatched width, empty text or a width of 3
 * fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "product_value.h"

using namespace qremove;

namespace {

// Makes two-byte text from ASCII by following each byte with a zero, so "ab" becomes a, 0, b, 0.
std::string Wide(const std::string& ascii)
{
    std::string wide;
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

bool Names(const std::string& bytes, std::size_t charBytes)
{
    return NamesProductValue(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), charBytes);
}

} // namespace

TEST(ProductValue, TheProductsNameInAnyCaseOfEitherWidth)
{
    for (const char* name : {"QuilletGuard", "quilletguard", "QUILLETGUARD", "qUILLETgUARD"}) {
        EXPECT_TRUE(Names(name, 1)) << name;
        EXPECT_TRUE(Names(Wide(name), 2)) << name;
    }
}

TEST(ProductValue, OtherNamesAreOthers)
{
    struct Row {
        const char* what;
        std::string bytes;
        std::size_t charBytes;
    } const rows[] = {
        {"one letter short", "QuilletGuar", 1},
        {"one letter more", "QuilletGuards", 1},
        {"a soft hyphen inside", std::string("Quillet\xAD") + "Guard", 1},
        {"the wide name read as ANSI", Wide("QuilletGuard"), 1},
        {"the ANSI name read as wide", "QuilletGuardQuilletGuard", 2},
        {"a letter's high byte set", Wide("QuilletGuar") + "d\x01", 2},
        {"a letter 0x20 away that is no case", "Quillet\x07uard", 1},
        {"the empty name", "", 2},
        {"a width of 3", "QuilletGuard", 3},
    };
    for (const Row& row : rows)
        EXPECT_FALSE(Names(row.bytes, row.charBytes)) << row.what;
}
