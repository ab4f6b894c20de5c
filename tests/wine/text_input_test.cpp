// IsStringEnglish and DelSpase: the English byte test and the trimming of typed
// text, in the caller's own buffer.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "guarded_buffer.h"
#include "machine_kind.h"
#include "message_box_catcher.h"
#include "stack_call.h"
#include "quillet_setup.h"

using namespace harness;
using namespace probe;

namespace {

// The exact message that every refused text must show in its box; the failing-text tests compare
// the box text against it.
constexpr char kTypeEnglishText[] = "Please type the name using English alphabet only.";
// A handle value that names no window; DelSpase is given it for passing texts, and these return 1
// without showing any box.
const HWND kJunkWindow = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x0BADF00D));

class TextInputTest : public testing::Test {
protected:
    // Both exports are resolved before each test; an ASSERT failure here stops the test before any
    // export is called through a null pointer.
    void SetUp() override
    {
        dll_ = LoadTestLibrary("qsetup.dll");
        ASSERT_TRUE(dll_) << GetLastError();
        isStringEnglish_ = Export<QSETUP_ISSTRINGENGLISH>(dll_.get(), QSETUP_ISSTRINGENGLISH_SYMBOL);
        // DelSpase is called through the QSETUP_SETUP_FORM type, so the tests pass it a window, a
        // pointer to an int and a pointer to the text.
        delSpase_ = Export<QSETUP_SETUP_FORM>(dll_.get(), "DelSpase");
        ASSERT_NE(isStringEnglish_, nullptr);
        ASSERT_NE(delSpase_, nullptr);
    }

    UniqueLibrary dll_;
    QSETUP_ISSTRINGENGLISH isStringEnglish_ = nullptr;
    QSETUP_SETUP_FORM delSpase_ = nullptr;
};

// Twenty letters, two more than the 18 bytes that DelSpase keeps, so rows built from it show the
// cut.
const std::string kLetters20 = "ABCDEFGHIJKLMNOPQRST";

} // namespace

// The function must be reachable only through QSETUP_ISSTRINGENGLISH_SYMBOL; each plain or
// decorated spelling listed here must fail GetProcAddress.
TEST_F(TextInputTest, IsStringEnglishIsExportedOnlyUnderItsDecoratedSymbol)
{
    for (const char* name :
         {"IsStringEnglish", "IsStringEnglish@4", "_IsStringEnglish@4", "?IsStringEnglish@@YGHPAD@Z"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GetProcAddress(dll_.get(), name), nullptr);
    }
    unsigned char text[] = "abc";
    // One pointer argument is 4 bytes on a 32-bit stack, and the function is expected to remove
    // all 4 of them itself.
    EXPECT_EQ(CalleeRemovedBytes(reinterpret_cast<const void*>(isStringEnglish_), {Argument(text)}), 4);
}

// Bytes up to and including 0x80 pass and any byte from 0x81 up fails, wherever it sits; the text
// must also be left unchanged.
TEST_F(TextInputTest, IsStringEnglishTable)
{
    struct Row {
        const char* name;
        std::string text;
        int result;
    } const rows[] = {
        {"empty", "", 1},
        {"plain letters and punctuation", "Quillet 2.0 (c) Tarvolin!", 1},
        {"0x01 to 0x80",
         [] {
             std::string s;
             // The range starts at 1 because a NUL would end the text early.
             for (int b = 1; b <= 0x80; ++b)
                 s += char(b);
             return s;
         }(),
         1},
        {"0x81 last", "abc\x81", 0},
        {"0xA0 (no-break space in 1252) first",
         "\xA0"
         "abc",
         0},
        {"0xE9 in the middle", "caf\xE9 au lait", 0},
        {"0xFF", "\xFF", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GuardedBuffer text = GuardedBuffer::Text(row.text);
        const std::string before = text.all();
        EXPECT_EQ(isStringEnglish_(text.bytes()), row.result);
        // Comparing the whole buffer before and after the call shows that the test only reads the
        // text.
        EXPECT_EQ(text.all(), before);
    }
    // A null text counts as the empty text.
    EXPECT_EQ(isStringEnglish_(nullptr), 1);
}

// Leading white space is skipped, and what follows is kept up to 18 bytes, trailing spaces
// included. For example, "\v\f" plus 18 letters is 20 bytes: after the 2-byte skip exactly 18
// remain.
TEST_F(TextInputTest, DelSpaseTrimsAPassingTextInPlace)
{
    struct Row {
        const char* name;
        std::string input;
        std::string expected;
    } const rows[] = {
        {"empty", "", ""},
        {"spaces only", "      ", ""},
        {"tab CR LF two spaces abc two spaces", "\t\r\n  abc  ", "abc  "},
        {"25 letters", "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqr"},
        {"three spaces and 20 letters", "   " + kLetters20, kLetters20.substr(0, 18)},
        {"exactly 18 bytes after the skip", "\v\f" + kLetters20.substr(0, 18), kLetters20.substr(0, 18)},
        {"leading 0x80 is kept",
         "\x80"
         "abc",
         "\x80"
         "abc"},
        {"no white space, short", "Quillet", "Quillet"},
    };
    MessageBoxCatcher catcher;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GuardedBuffer text = GuardedBuffer::Text(row.input);
        // Set to 7 as a marker: a passing text must leave the int untouched.
        int value = 7;
        EXPECT_EQ(delSpase_(kJunkWindow, &value, text.data()), 1);
        EXPECT_EQ(text.text(), row.expected);
        // Rewritten in place: the new text and its NUL, and behind them the
        // caller's bytes as they were.
        const std::string given = row.input + '\0';
        // For "\t\r\n  abc  " the 11 given bytes become "abc  \0" followed by given.substr(6),
        // which is "bc  \0". The rest of the buffer is not cleared.
        EXPECT_TRUE(SameBytes(row.expected + '\0' + given.substr(row.expected.size() + 1), text.contents()));
        EXPECT_TRUE(GuardKept(text));
        EXPECT_EQ(value, 7);
    }
    EXPECT_TRUE(catcher.boxes().empty());
}

TEST_F(TextInputTest, DelSpaseRejectsAFailingTextWithOneOwnerlessBox)
{
    // A window of this thread is active, as the setup engine's would be; the
    // box must still have no owner.
    const UniqueWindow window = ActiveWindowTitled("setup engine");
    ASSERT_TRUE(window);

    struct Row {
        const char* name;
        std::string input;
    } const rows[] = {
        {"0xE9 behind the 18th byte", "   " + kLetters20 + "\xE9"},
        {"0xA0 among the leading white space", " \t\xA0 abc"},
        {"0x81 first", "\x81"
                       "abc"},
        {"0xFF alone", "\xFF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GuardedBuffer text = GuardedBuffer::Text(row.input);
        const std::string before = text.all();
        int value = 7;
        // A new catcher for each row, so each row's count of exactly one box is counted on its
        // own.
        MessageBoxCatcher catcher;

        EXPECT_EQ(delSpase_(window.get(), &value, text.data()), 0);

        ASSERT_EQ(catcher.boxes().size(), 1u);
        const ShownBox& box = catcher.boxes()[0];
        EXPECT_EQ(box.caption, "Installing Quillet");
        EXPECT_EQ(box.text, kTypeEnglishText);
        EXPECT_EQ(box.style, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
        EXPECT_EQ(box.owner, nullptr);
        // On failure the int is set to 0 and the text is left byte for byte as it was.
        EXPECT_EQ(value, 0);
        EXPECT_EQ(text.all(), before);
    }
}

// Names a user of this code page types, passed in the system's ANSI code
// page. The test is on bytes, whatever the code page: a byte above 0x80 fails
// it, so every double-byte character of 932 (its first byte is 0x81 or more)
// and every letter of 1252 outside ASCII does, while 1252's euro sign, 0x80,
// passes.
TEST_F(TextInputTest, NamesTypedInTheSystemsCodePage)
{
    struct Row {
        const char* name;
        const wchar_t* typed;
        bool english;
    };
    // The rows are keyed by ANSI code page; only the table for this system's code page is run.
    const std::map<UINT, std::vector<Row>> tables = {
        {1252,
         {
             {"letters with diaeresis", L"Zo\u00EB M\u00FCller", false},
             {"a no-break space (0xA0) between two words", L"Quillet\u00A0Tarvolin", false},
             {"\u00FF, the last byte", L"Ma\u00FFa", false},
             {"the euro sign is 0x80, inside the English range", L"Tarvolin \u20AC5", true},
             {"ASCII alone", L"Zoe Mueller", true},
         }},
        {932,
         {
             {"kanji", L"\u5C71\u7530\u592A\u90CE", false},
             {"\u30BD and \u8868, whose second bytes are 0x5C", L"\u30BD\u8868", false},
             {"\u30A2, whose second byte is the letter A (0x41)", L"Quillet \u30A2", false},
             {"half-width katakana, one byte each, above 0xA0", L"\uFF78\uFF72\uFF99", false},
             {"full-width Latin letters", L"\uFF31\uFF55\uFF49\uFF4C\uFF4C", false},
             {"ASCII alone", L"Yamada Taro", true},
         }},
    };
    for (const Row& row : RowsForThisCodePage(tables)) {
        SCOPED_TRACE(row.name);
        const std::string typed = InAnsiCode(row.typed);
        // An empty conversion would make every row pass trivially, so the test stops here instead.
        ASSERT_FALSE(typed.empty());

        GuardedBuffer tested = GuardedBuffer::Text(typed);
        EXPECT_EQ(isStringEnglish_(tested.bytes()), row.english ? 1 : 0);
        EXPECT_TRUE(SameBytes(typed, tested.text()));

        // Typed after two spaces, as a careless user would.
        GuardedBuffer text = GuardedBuffer::Text("  " + typed);
        const std::string before = text.all();
        int value = 7;
        MessageBoxCatcher catcher;
        // Passing a null window shows that a refused text still gets its box.
        EXPECT_EQ(delSpase_(nullptr, &value, text.data()), row.english ? 1 : 0);
        EXPECT_TRUE(GuardKept(text));
        if (row.english) {
            // The two typed spaces are skipped, so the kept text is the typed bytes up to 18
            // bytes.
            EXPECT_TRUE(SameBytes(typed.substr(0, 18), text.text()));
            EXPECT_EQ(value, 7);
            EXPECT_TRUE(catcher.boxes().empty());
        } else {
            EXPECT_EQ(text.all(), before) << "a refused text is left as it was";
            EXPECT_EQ(value, 0);
            ASSERT_EQ(catcher.boxes().size(), 1u);
            EXPECT_EQ(catcher.boxes()[0].text, kTypeEnglishText);
        }
    }
}

TEST_F(TextInputTest, DelSpaseNullPointers)
{
    MessageBoxCatcher catcher;
    int value = 7;
    // A null text is treated as passing: the call returns 1, shows no box and leaves the int
    // untouched.
    EXPECT_EQ(delSpase_(nullptr, &value, nullptr), 1);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(catcher.boxes().empty());

    // A failing text with no integer to set still shows its box.
    GuardedBuffer text = GuardedBuffer::Text("\xE9t\xE9");
    // With no int to set, a failing text still returns 0 and shows one box.
    EXPECT_EQ(delSpase_(nullptr, nullptr, text.data()), 0);
    EXPECT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(text.text(), "\xE9t\xE9");
}

TEST_F(TextInputTest, DelSpaseRemovesItsTwelveArgumentBytes)
{
    GuardedBuffer text = GuardedBuffer::Text("  abc");
    int value = 7;
    // Three 4-byte arguments (window, int pointer and text pointer) give 12 bytes. The trim to
    // "abc" shows that the call did its work.
    EXPECT_EQ(CalleeRemovedBytes(reinterpret_cast<const void*>(delSpase_), {0, Argument(&value), text.argument()}), 12);
    EXPECT_EQ(text.text(), "abc");
}
