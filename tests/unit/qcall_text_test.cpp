// The words, numbers and quoting of qcall's command lines, scripts and
// transcripts.
#include "text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using qcall::Word;

// Negatives are stored in two's complement: -1 gives 0xFFFFFFFF, -2147483648 gives 0x80000000 and
// -0x10 gives 0xFFFFFFF0, but -2147483649 is refused. Hex needs 0x or 0X with digits after it. A
// lone sign, a plus, a leading blank, a stray letter or a value past 4294967295 fails.
TEST(QcallNumber, AcceptsEvery32BitValueAndNothingElse)
{
    struct Row {
        const char* text;
        bool ok;
        std::uint32_t value;
    } const rows[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"-1", true, 0xFFFFFFFFu},
        {"-2147483648", true, 0x80000000u},
        {"-2147483649", false, 0},
        {"4294967295", true, 0xFFFFFFFFu},
        {"4294967296", false, 0},
        {"0x0", true, 0},
        {"0x2001F", true, 0x2001F},
        {"0XffffFFFF", true, 0xFFFFFFFFu},
        {"0x100000000", false, 0},
        {"-0x10", true, 0xFFFFFFF0u},
        {"0x", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"12a", false, 0},
        {"0x12g", false, 0},
        {" 1", false, 0},
        {"+1", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        std::uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(qcall::ParseNumber(row.text, value), row.ok);
        if (row.ok) {
            EXPECT_EQ(value, row.value);
        }
    }
}

// Outside quotes every byte is literal, backslashes and semicolons included. Quoting sets the flag
// that tells "null" from null, and decodes \\, \", \t, \n, \r and \x with two hex digits. So \x00
// yields a real NUL, which is why that row gives an explicit length of ten.
TEST(QcallWords, SplitsALineIntoLiteralWordsAndQuotedTexts)
{
    struct Row {
        const char* line;
        std::vector<Word> words;
    } const rows[] = {
        {"", {}},
        {"  \t ", {}},
        {"qsetup.dll GetName 0 7 C:\\xfer\\;x", {{"qsetup.dll"}, {"GetName"}, {"0"}, {"7"}, {"C:\\xfer\\;x"}}},
        {"a \"b c\"\td", {{"a"}, {"b c", true}, {"d"}}},
        {"\"\"", {{"", true}}},
        {"\"null\" null", {{"null", true}, {"null"}}},
        {"\"\\\\ \\\" \\t\\n\\r\\x00\\xE9\\x7f\"", {{std::string("\\ \" \t\n\r\0\xE9\x7F", 10), true}}},
        {"log = x", {{"log"}, {"="}, {"x"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // The vector starts with a stale word, so the rows without words show that SplitWords
        // replaces the vector's contents rather than appending to them.
        std::vector<Word> words{{"junk"}};
        std::string error;
        ASSERT_TRUE(qcall::SplitWords(row.line, words, error)) << error;
        ASSERT_EQ(words.size(), row.words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i].text, row.words[i].text) << "word " << i;
            EXPECT_EQ(words[i].quoted, row.words[i].quoted) << "word " << i;
        }
    }
}

// A backslash before the last quote escapes it and leaves the text unclosed. A quote may only
// start a word, and must end it before a blank or the end of the line.
TEST(QcallWords, RefusesWhatItCannotReadWithAReason)
{
    struct Row {
        const char* line;
        const char* error;
    } const rows[] = {
        {"a \"open", "quoted text without its closing \""},
        {"\"ends in a backslash\\\"", "quoted text without its closing \""},
        {"\"C:\\Quillet\"", "unknown escape \\Q in a quoted text (write \\\\ for a backslash)"},
        {"\"\\x4\"", "\\x in a quoted text needs two hexadecimal digits"},
        {"\"\\x\"", "\\x in a quoted text needs two hexadecimal digits"},
        {"\"a\"b", "a quoted text must be followed by a blank or the end of the line"},
        {"ab\"c\"", "a double quote inside a word; quote the whole word"},
        // The byte after the backslash is repeated escaped: messages are plain ASCII.
        {"\"\\\xE9\"", "unknown escape \\\\xE9 in a quoted text (write \\\\ for a backslash)"},
        {"x \"\\\x01\"", "unknown escape \\\\x01 in a quoted text (write \\\\ for a backslash)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::vector<Word> words;
        std::string error;
        EXPECT_FALSE(qcall::SplitWords(row.line, words, error));
        EXPECT_EQ(error, row.error);
    }
}

// An argument is one whole word. Unquoted, it keeps its blanks and backslashes. Starting with a
// quote, its escapes are decoded, and text after the closing quote fails.
TEST(QcallWords, TakesACommandLineArgumentAsQuotedOnlyWhenItStartsWithAQuote)
{
    Word word;
    std::string error;
    ASSERT_TRUE(qcall::ParseArgument("C:\\Program Files\\Q\\;x", word, error));
    EXPECT_EQ(word.text, "C:\\Program Files\\Q\\;x");
    EXPECT_FALSE(word.quoted);
    ASSERT_TRUE(qcall::ParseArgument("\"caf\\xE9\"", word, error));
    EXPECT_EQ(word.text, "caf\xE9");
    EXPECT_TRUE(word.quoted);
    EXPECT_FALSE(qcall::ParseArgument("\"a\" b", word, error));
    EXPECT_EQ(error, "text after the closing quote");
}

// Quote over all 256 byte values must give printable ASCII that ParseArgument reads back to the
// same bytes.
TEST(QcallQuote, PrintsEveryByteAsPlainAsciiThatReadsBackToTheSameBytes)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string quoted = qcall::Quote(all);
    for (const char c : quoted)
        ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << int(static_cast<unsigned char>(c));
    Word word;
    std::string error;
    ASSERT_TRUE(qcall::ParseArgument(quoted, word, error)) << error;
    EXPECT_EQ(word.text, all);

    // Quote doubles backslashes, escapes double quotes and writes 0x7F and above as \xHH, leaving
    // ';' and '~' as they are. Printable adds no quotes, keeps backslashes single and writes a tab
    // as \x09.
    EXPECT_EQ(qcall::Quote("C:\\Q\\;\"x\"\xE9\x7F~"), "\"C:\\\\Q\\\\;\\\"x\\\"\\xE9\\x7F~\"");
    EXPECT_EQ(qcall::Printable("C:\\Q\\\t\xA0"), "C:\\Q\\\\x09\\xA0");
}

// A fault message shows the word as it was written, so the user can find it,
// and in plain ASCII whatever bytes it held.
TEST(QcallQuote, ShowsAWordInAMessageQuotedOrLiteralAsWritten)
{
    // A literal word goes in single quotes, with an apostrophe inside left as it is. A quoted word
    // appears as Quote writes it. Either way, NULs and high bytes become \xHH.
    struct Row {
        Word word;
        const char* shown;
    } const rows[] = {
        {{"hwnd", false}, "'hwnd'"},
        {{"7", true}, "\"7\""},
        {{"", false}, "''"},
        {{"", true}, "\"\""},
        {{"it's", false}, "'it's'"},
        {{std::string("caf\xE9\0x", 6), false}, "'caf\\xE9\\x00x'"},
        {{"a\"b\\\xFF", true}, "\"a\\\"b\\\\\\xFF\""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(qcall::Shown(row.word), row.shown) << row.shown;
}

// Only one CR right before an LF is dropped, so "lone CR\r\r\n" keeps a CR; other CRs and NULs
// stay. A last line end adds no empty line. The byte order mark is removed only whole, only at the
// start, and only once.
TEST(QcallScript, SplitsLinesKeepingEveryByteButTheLineEndsAndALeadingByteOrderMark)
{
    using Lines = std::vector<std::string>;
    const std::string nul(1, '\0');
    struct Row {
        std::string content;
        Lines lines;
    } const rows[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\n\nb", {"a", "", "", "b"}},
        {"lone CR\r\r\n", {"lone CR\r"}},
        {"mid\rline\n", {"mid\rline"}},
        {"@echo [" + nul + "]\n" + nul + "\n", {"@echo [" + nul + "]", nul}},
        {"\xEF\xBB\xBF# first\r\nsecond", {"# first", "second"}},
        {"\xEF\xBB\xBF", {}},
        // Only the whole mark, and only at the start.
        {"\xEF\xBB# x", {"\xEF\xBB# x"}},
        {"a\n\xEF\xBB\xBF b", {"a", "\xEF\xBB\xBF b"}},
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", {"\xEF\xBB\xBFx"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(qcall::Quote(row.content));
        EXPECT_EQ(qcall::ScriptLines(row.content), row.lines);
    }
}

// The new end is the first NUL in the buffer after the call. Each later byte is compared with what
// held that place before, and the index of the first difference is returned, or npos if there is
// none. "ab;cd" turned into "ab" and four NULs ends at 2 and gives 3, where 'c' became zero. With
// no NUL left the result is npos.
TEST(QcallRewrittenText, FindsTheFirstByteChangedBehindTheNewNul)
{
    constexpr std::size_t kNone = std::string::npos;
    const std::string nul(1, '\0');
    struct Row {
        const char* why;
        std::string before; // the text given; its buffer is these bytes and a NUL
        std::string after;  // the whole buffer after the call
        std::size_t changed;
    } const rows[] = {
        {"untouched", "C:\\Q\\;x", "C:\\Q\\;x" + nul, kNone},
        {"cut at the semicolon", "C:\\Q\\;x", "C:\\Q\\" + nul + "x" + nul, kNone},
        {"a byte behind the cut", "C:\\Q\\;x", "C:\\Q\\" + nul + "!" + nul, 6},
        {"the old NUL overwritten", "C:\\Q\\;x", "C:\\Q\\" + nul + "xZ", 7},
        {"zeros behind the cut", "ab;cd", "ab" + nul + nul + nul + nul, 3},
        {"copied shorter, as lstrcpyA leaves it", "  Ada", "Ada" + nul + "a" + nul, kNone},
        {"the tail moved, not cut", "  Ada", "Ada" + nul + nul + nul, 4},
        {"emptied", "abc", nul + "bc" + nul, kNone},
        {"a NUL inside the text given", "na" + nul + "me", "na" + nul + "me" + nul, kNone},
        {"no NUL left: longer than given", "abc", "abcd", kNone},
        {"the empty text", "", nul, kNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        ASSERT_EQ(row.after.size(), row.before.size() + 1);
        EXPECT_EQ(qcall::ChangedBehindNewEnd(row.before, row.after), row.changed);
    }
}

// Names follow identifier rules: a letter or underscore first, with digits allowed after it. Empty
// text, '-' and '.' are refused.
TEST(QcallNames, AreIdentifiers)
{
    EXPECT_TRUE(qcall::IsName("log"));
    EXPECT_TRUE(qcall::IsName("_h2"));
    EXPECT_FALSE(qcall::IsName("2h"));
    EXPECT_FALSE(qcall::IsName(""));
    EXPECT_FALSE(qcall::IsName("a-b"));
    EXPECT_FALSE(qcall::IsName("a.b"));
}

} // namespace
