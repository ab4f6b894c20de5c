// Texts far past every fixed buffer, at every export that takes a text: no
// crash, no byte changed past the caller's terminator, results as documented.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "exchange_key.h"
#include "fixtures.h"
#include "guarded_buffer.h"
#include "message_box_catcher.h"
#include "quillet_setup.h"

using namespace harness;
using namespace probe;

namespace {

using exchange_key::kKeyPath;

// The name is only the SCOPED_TRACE label that says which input a failure came from.
struct Input {
    const char* name;
    std::string text;
};

std::vector<Input> Inputs()
{
    // 0x81 is a lead byte in code page 932, placed just before the terminator. Code that steps two
    // bytes at a lead byte would step over the NUL.
    std::string leadLast(99999, 'a');
    leadLast += '\x81';
    std::string separatorAt600(100000, 'd');
    // Byte 600 is the separator, so a cut there keeps 600 bytes of 'd' ahead of it.
    separatorAt600[600] = ';';
    return {
        {"100,000 bytes without a separator", std::string(100000, 'x')},
        {"separator at byte 600", separatorAt600},
        {"all 0xFF", std::string(100000, '\xFF')},
        {"lead byte before the terminator", leadLast},
    };
}

// The text with guard bytes behind its terminator.
GuardedBuffer Guarded(const std::string& text)
{
    // Puts 64 guard bytes behind the terminator; GuardKept later confirms none of them changed.
    return GuardedBuffer::Text(text, 64);
}

class HostileInput : public testing::Test {
protected:
    void SetUp() override
    {
        dll_ = LoadTestLibrary("qsetup.dll");
        ASSERT_TRUE(dll_);
        // The key is deleted and recreated with the same two values, so each test starts from the
        // same registry contents.
        DeleteTree(HKEY_LOCAL_MACHINE, kKeyPath);
        UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kKeyPath);
        ASSERT_TRUE(key);
        SetValue(key.get(), Sz("Alpha", "4.0;a.dll;1"));
        SetValue(key.get(), Sz("Beta", "4.0;b.dll;1"));
    }
    void TearDown() override
    {
        DeleteTree(HKEY_LOCAL_MACHINE, kKeyPath);
        // GetName writes quill.ini into the Windows directory; removing it keeps one test's
        // entries out of the next.
        RemovePath(WindowsDirectory() + "\\quill.ini");
    }
    template <typename F>
    F Get(const char* name)
    {
        F f = Export<F>(dll_.get(), name);
        // This uses EXPECT rather than ASSERT because GoogleTest's ASSERT macros only work in
        // functions returning void. Each caller asserts on the returned pointer itself.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    UniqueLibrary dll_;
};

} // namespace

TEST_F(HostileInput, GetNameCutsOnlyAtItsSeparator)
{
    auto getName = Get<QSETUP_SETUP_FORM>("GetName");
    ASSERT_NE(getName, nullptr);
    const InstallationMedia media;
    ASSERT_TRUE(media.entered());
    for (const Input& input : Inputs()) {
        SCOPED_TRACE(input.name);
        // The file is removed before every input, so the entries read below can only come from
        // this call.
        RemovePath(WindowsDirectory() + "\\quill.ini");
        GuardedBuffer text = Guarded(input.text);
        MessageBoxCatcher catcher;
        // The value 7 is a sentinel: any write through the int pointer shows up as a changed
        // value.
        int integer = 7;
        EXPECT_EQ(getName(nullptr, &integer, text.data()), 1);
        EXPECT_TRUE(GuardKept(text));
        EXPECT_EQ(integer, 7);
        // The expected text is cut in place at its first ';' only. For "separator at byte 600",
        // bytes 0 to 599 stay and byte 600 becomes NUL; inputs without ';' are expected unchanged.
        const std::size_t separator = input.text.find(';');
        std::string expected = input.text;
        if (separator != std::string::npos)
            expected[separator] = '\0';
        EXPECT_TRUE(SameBytes(expected + '\0', text.contents()));
        // No directory part that fits: the entries carry no prefix, and PROC
        // is not the qrunner.exe of the working directory.
        for (const auto& [key, value] : {std::pair{"DIR", "QLMCRTMP\\"}, {"PROC", ""}, {"MACRO", "QLMACRO\\"}}) {
            char written[64] = {};
            // With no path, the profile API looks for quill.ini in the Windows directory. The
            // "<absent>" default tells a missing entry apart from the empty PROC value that is
            // expected.
            GetPrivateProfileStringA("QUILL", key, "<absent>", written, sizeof written, "quill.ini");
            EXPECT_STREQ(written, value) << key;
        }
        EXPECT_TRUE(catcher.boxes().empty());
    }
}

TEST_F(HostileInput, EnumExchangeExtWithAHugeNameKeepsEveryValue)
{
    auto enumExchangeExt = Get<QSETUP_SETUP_FORM>("EnumExchangeExt");
    ASSERT_NE(enumExchangeExt, nullptr);
    // This is a snapshot of the two values from SetUp; each call must leave the whole list
    // unchanged.
    const std::vector<RegValue> before = ReadValues(HKEY_LOCAL_MACHINE, kKeyPath);
    for (const Input& input : Inputs()) {
        SCOPED_TRACE(input.name);
        GuardedBuffer text = Guarded(input.text);
        int integer = 7;
        EXPECT_EQ(enumExchangeExt(nullptr, &integer, text.data()), 1);
        EXPECT_TRUE(GuardKept(text));
        EXPECT_TRUE(SameBytes(input.text + '\0', text.contents()));
        EXPECT_EQ(integer, 7);
        EXPECT_EQ(ReadValues(HKEY_LOCAL_MACHINE, kKeyPath), before);
    }
}

TEST_F(HostileInput, TextChecksStayWithinTheText)
{
    auto delSpase = Get<QSETUP_SETUP_FORM>("DelSpase");
    auto isStringEnglish = Get<QSETUP_ISSTRINGENGLISH>(QSETUP_ISSTRINGENGLISH_SYMBOL);
    ASSERT_NE(delSpase, nullptr);
    ASSERT_NE(isStringEnglish, nullptr);
    for (const Input& input : Inputs()) {
        SCOPED_TRACE(input.name);
        // The inputs contain only two non-ASCII bytes, 0xFF and 0x81, so a text is English exactly
        // when it holds neither.
        const bool english = input.text.find('\xFF') == std::string::npos
                             && input.text.find('\x81') == std::string::npos;
        GuardedBuffer checked = Guarded(input.text);
        EXPECT_EQ(isStringEnglish(reinterpret_cast<unsigned char*>(checked.data())), english ? 1 : 0);
        EXPECT_TRUE(SameBytes(input.text + '\0', checked.contents()));

        GuardedBuffer text = Guarded(input.text);
        MessageBoxCatcher catcher;
        int integer = 7;
        // DelSpase accepts only English texts and returns 1 for them; for the others it returns 0.
        EXPECT_EQ(delSpase(nullptr, &integer, text.data()), english ? 1 : 0);
        EXPECT_TRUE(GuardKept(text));
        if (english) {
            // An accepted text comes back truncated to its first 18 bytes. For example, 100,000
            // 'x' become 18 'x', while GuardKept shows nothing was written past the buffer.
            EXPECT_EQ(std::string(text.data()), input.text.substr(0, 18));
            EXPECT_EQ(integer, 7);
            EXPECT_TRUE(catcher.boxes().empty());
        } else {
            EXPECT_TRUE(SameBytes(input.text + '\0', text.contents()));
            // A rejected text is left untouched. The int is set to 0 and exactly one message box
            // is shown.
            EXPECT_EQ(integer, 0);
            EXPECT_EQ(catcher.boxes().size(), 1u);
        }
    }
}

TEST_F(HostileInput, PlatformChecksLeaveTheTextAlone)
{
    for (const char* name : {"CheckPlatform", "CheckVersion"}) {
        SCOPED_TRACE(name);
        auto check = Get<QSETUP_SETUP_FORM>(name);
        ASSERT_NE(check, nullptr);
        for (const Input& input : Inputs()) {
            GuardedBuffer text = Guarded(input.text);
            int integer = 7;
            // The result is not checked here; platform_test covers it. This test only checks that
            // the text, the guard bytes and the sentinel are left alone.
            check(nullptr, &integer, text.data());
            EXPECT_TRUE(GuardKept(text));
            EXPECT_TRUE(SameBytes(input.text + '\0', text.contents()));
            EXPECT_EQ(integer, 7);
        }
    }
}

TEST_F(HostileInput, OpenFile32WithAHugeFileNameFails)
{
    auto openFile = Get<QSETUP_OPENFILE32>("OpenFile32");
    ASSERT_NE(openFile, nullptr);
    for (const Input& input : Inputs()) {
        SCOPED_TRACE(input.name);
        // These are OpenFile's read, write, read-write, delete, create and exist modes. A name
        // that got through with one of them would touch the file system instead of failing.
        for (const int mode : {0x0000, 0x0001, 0x0002, 0x0200, 0x1000, 0x4000}) {
            SCOPED_TRACE(mode);
            GuardedBuffer name = Guarded(input.text);
            // -1 is the failure value, the same one leak_test expects for a missing file.
            EXPECT_EQ(openFile(name.data(), nullptr, mode), -1);
            EXPECT_TRUE(GuardKept(name));
        }
    }
}
