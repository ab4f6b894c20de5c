/*
 * Tests ComposeEntryValue, which appends a directory name to the short folder form held in a fixed
 * buffer, and AppendIfFits, which it builds on. The rows show the rule: if the whole result fits,
 * with its NUL, the name is appended; otherwise the value becomes the name alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config_compose.h"
#include "text_copy.h"

using namespace qsetup;

TEST(ComposeEntryValue, AppendsWhenTheWholeFits)
{
    char value[kConfigTextSize] = "C:\\PROGRA~1\\";
    ComposeEntryValue(value, kTempDirName);
    EXPECT_STREQ(value, "C:\\PROGRA~1\\QLMCRTMP\\");
}

TEST(ComposeEntryValue, BoundaryOf511Bytes)
{
    struct {
        std::size_t shortLength;
        bool appended;
    } const rows[] = {
        {511 - 9, true},  // exactly 511 bytes with "QLMCRTMP\"
        {511 - 8, false}, // 512: the value becomes the name alone
        {511, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shortLength);
        char value[kConfigTextSize + 1];
        // The array is one byte longer than the span that is handed over, and that byte holds
        // 0xBD, so the check after the call catches any write past the span.
        std::memset(value, 0xBD, sizeof value);
        std::memset(value, 'x', row.shortLength);
        value[row.shortLength] = '\0';
        ComposeEntryValue(std::span<char>(value, kConfigTextSize), kTempDirName);
        const std::string expected = row.appended ? std::string(row.shortLength, 'x') + kTempDirName
                                                  : std::string(kTempDirName);
        EXPECT_EQ(std::string(value), expected);
        EXPECT_EQ(static_cast<unsigned char>(value[kConfigTextSize]), 0xBD);
    }
}

TEST(ComposeEntryValue, EmptyShortFormGivesTheNameAlone)
{
    char value[kConfigTextSize] = "";
    ComposeEntryValue(value, kMacroDirName);
    EXPECT_STREQ(value, "QLMACRO\\");
    // The value now holds only "QLMACRO\", so appending the empty name fits and leaves it as it
    // was.
    ComposeEntryValue(value, "");
    EXPECT_STREQ(value, "QLMACRO\\");
}

TEST(AppendIfFits, LeavesTheTextWhenItWouldNotFit)
{
    char text[8] = "abc";
    EXPECT_TRUE(AppendIfFits(text, "defg")); // 7 bytes and the NUL
    EXPECT_STREQ(text, "abcdefg");
    // "abcdefg" and its NUL already fill all 8 bytes, so one more byte cannot fit: the call
    // returns false and the text stays whole.
    EXPECT_FALSE(AppendIfFits(text, "h"));
    EXPECT_STREQ(text, "abcdefg");
}
