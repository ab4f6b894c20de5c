// GetName: the configuration entries in quill.ini, against the real profile API.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "guarded_buffer.h"
#include "import_patch.h"
#include "machine_kind.h"
#include "message_box_catcher.h"
#include "quillet_setup.h"

using namespace harness;
using namespace probe;

namespace {

const std::string kProductDir = "C:\\Program Files\\Quillet Test\\";
constexpr char kAbsent[] = "<absent>";
constexpr char kInUseText[] = "Error in QUILL.INI\nCheck if file is open or in use by other application";

std::string IniPath()
{
    return WindowsDirectory() + "\\quill.ini";
}

std::string IniValue(const char* section, const char* key)
{
    char value[2048] = {};
    GetPrivateProfileStringA(section, key, kAbsent, value, sizeof value, "quill.ini");
    return value;
}

std::string ShortPath(const std::string& path)
{
    char out[MAX_PATH] = {};
    const DWORD length = GetShortPathNameA(path.c_str(), out, sizeof out);
    return length > 0 && length < sizeof out ? out : "";
}

class GetNameTest : public testing::Test {
protected:
    void SetUp() override
    {
        Clean();
        ASSERT_TRUE(media_.entered());
        dll_ = LoadTestLibrary("qsetup.dll");
        ASSERT_TRUE(dll_);
        getName_ = Export<QSETUP_SETUP_FORM>(dll_.get(), "GetName");
        ASSERT_NE(getName_, nullptr);
    }
    void TearDown() override
    {
        dll_.reset();
        Clean();
    }
    static void Clean()
    {
        RemovePath(IniPath());
        RemovePath(kProductDir + "qrunner.exe");
        RemovePath(kProductDir);
    }
    static void MakeProduct(bool withExecutable)
    {
        MakeDirectory(kProductDir);
        if (withExecutable)
            WriteFileBytes(kProductDir + "qrunner.exe", "MZ");
    }
    int Call(GuardedBuffer& text)
    {
        int integer = 7;
        const int result = getName_(nullptr, &integer, text.data());
        EXPECT_EQ(integer, 7) << "the integer is not GetName's to write";
        EXPECT_TRUE(GuardKept(text));
        return result;
    }

    // Every test runs where a text without a directory part must not reach.
    const InstallationMedia media_;
    UniqueLibrary dll_;
    QSETUP_SETUP_FORM getName_ = nullptr;
};

} // namespace

TEST_F(GetNameTest, WritesShortPathsAndCutsTheCallersText)
{
    MakeProduct(true);
    ASSERT_TRUE(WritePrivateProfileStringA("Other", "Kept", "yes", "quill.ini")) << GetLastError();
    ASSERT_TRUE(WritePrivateProfileStringA("QUILL", "Extra", "stays", "quill.ini")) << GetLastError();
    const std::string shortDir = ShortPath(kProductDir);
    ASSERT_NE(shortDir, "");
    ASSERT_NE(shortDir, kProductDir) << "the test needs a directory whose short form differs";

    MessageBoxCatcher catcher;
    GuardedBuffer text = GuardedBuffer::Text(kProductDir + ";C:\\further;text");
    EXPECT_EQ(Call(text), 1);

    // Only the separator changed: the further text is still behind the new terminator.
    EXPECT_EQ(text.contents(), kProductDir + '\0' + "C:\\further;text" + '\0');
    EXPECT_EQ(IniValue("QUILL", "DIR"), shortDir + "QLMCRTMP\\");
    EXPECT_EQ(IniValue("QUILL", "PROC"), ShortPath(kProductDir + "qrunner.exe"));
    EXPECT_EQ(IniValue("QUILL", "MACRO"), shortDir + "QLMACRO\\");
    EXPECT_EQ(IniValue("QUILL", "Extra"), "stays");
    EXPECT_EQ(IniValue("Other", "Kept"), "yes");
    EXPECT_TRUE(catcher.boxes().empty());
}

TEST_F(GetNameTest, EntriesForMissingPathsAndOddTexts)
{
    ASSERT_NE(ShortPath("qrunner.exe"), "") << "the working directory must give the bare name a short form";

    struct Row {
        const char* name;
        bool makeDir, makeExe;
        const char* input; // null: a null text
        std::string textAfter;
        bool shortDirPrefix; // DIR and MACRO carry the short directory
    } const rows[] = {
        {"directory without qrunner.exe", true, false, "C:\\Program Files\\Quillet Test\\;x", kProductDir, true},
        {"directory that does not exist", false, false, "C:\\Program Files\\Quillet Test\\;x", kProductDir, false},
        {"no separator", true, true, "C:\\Program Files\\Quillet Test\\", kProductDir, false},
        {"leading semicolon", true, true, ";C:\\Program Files\\Quillet Test\\", "", false},
        {"empty text", true, true, "", "", false},
        {"null text", true, true, nullptr, "", false},
        // 0xE9 is a lead byte of the fixed ranges: the ';' after it is its second byte.
        {"lead byte hides the semicolon", true, true, "C:\\Program Files\\Quillet Test\\caf\xE9;x",
         "C:\\Program Files\\Quillet Test\\caf\xE9;x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Clean();
        if (row.makeDir)
            MakeProduct(row.makeExe);
        MessageBoxCatcher catcher;
        if (row.input != nullptr) {
            GuardedBuffer text = GuardedBuffer::Text(row.input);
            EXPECT_EQ(Call(text), 1);
            EXPECT_EQ(text.text(), row.textAfter);
        } else {
            int integer = 7;
            EXPECT_EQ(getName_(nullptr, &integer, nullptr), 1);
            EXPECT_EQ(integer, 7);
        }
        const std::string prefix = row.shortDirPrefix ? ShortPath(kProductDir) : "";
        EXPECT_EQ(IniValue("QUILL", "DIR"), prefix + "QLMCRTMP\\");
        EXPECT_EQ(IniValue("QUILL", "PROC"), "") << "written, and empty";
        EXPECT_EQ(IniValue("QUILL", "MACRO"), prefix + "QLMACRO\\");
        EXPECT_TRUE(catcher.boxes().empty());
    }
}

// Where texts are cut, held to the platform's own tables of code page 932:
// real Japanese paths, whose second bytes include 0x5C, cut at the semicolon
// after them; and for every byte, a semicolon right after it is that byte's
// second half exactly when the code page says the byte leads a character.
TEST_F(GetNameTest, WhichBytesHideTheSemicolonAfterThem)
{
    struct RealText {
        const char* name;
        const wchar_t* directory;
    } const realTexts[] = {
        // "ソフト\表計算\": ソ is 0x83 0x5C and 表 is 0x95 0x5C.
        {"full-width katakana and kanji", L"C:\\\u30BD\u30D5\u30C8\\\u8868\u8A08\u7B97\\"},
        // "ｿﾌﾄ": half-width katakana, one byte each, from the range between the lead bytes.
        {"half-width katakana", L"C:\\\uFF7F\uFF8C\uFF84\\"},
    };
    for (const RealText& real : realTexts) {
        SCOPED_TRACE(real.name);
        const std::string directory = InCodePage932(real.directory);
        ASSERT_FALSE(directory.empty());
        GuardedBuffer text = GuardedBuffer::Text(directory + ";D:\\further;text");
        EXPECT_EQ(Call(text), 1);
        EXPECT_TRUE(SameBytes(directory, text.text()));
    }

    std::vector<std::string> wrong;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte == ';')
            continue;
        const std::string before = "C:\\Q" + std::string(1, static_cast<char>(byte));
        GuardedBuffer text = GuardedBuffer::Text(before + ";x;y");
        Call(text);
        const std::string expected = IsLeadByteOf932(static_cast<unsigned char>(byte)) ? before + ";x" : before;
        if (text.text() != expected) {
            char hex[8];
            wsprintfA(hex, "0x%02X", byte);
            wrong.push_back(std::string(hex) + (expected == before ? " hid the semicolon" : " let it cut"));
        }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

// Directories a user of this code page has, made on disk and passed in the
// system's ANSI code page, as the setup engine passes them. The text is cut at
// the first semicolon that begins a character by the fixed lead bytes of 932,
// whatever the code page: under 1252 a letter of 0x81-0x9F or 0xE0-0xFC takes
// the byte after it. Where the cut leaves a directory, the entries name it.
TEST_F(GetNameTest, DirectoriesNamedInTheSystemsCodePage)
{
    struct Row {
        const char* name;
        const wchar_t* directory;
        bool cutAfterIt; // false: the semicolon after it is hidden, the next one cuts
    };
    const std::map<UINT, std::vector<Row>> tables = {
        {1252,
         {
             {"0xEB (\u00EB) takes the backslash as its second byte", L"C:\\Quillet Zo\u00EB\\", true},
             {"0xFC, 0xE9 and 0xDF inside the name", L"C:\\Quillet M\u00FCller Caf\u00E9 Stra\u00DFe\\", true},
             {"0xE9 right before the semicolon hides it", L"C:\\Quillet Caf\u00E9", false},
         }},
        {932,
         {
             {"\u8868 and \u30BD, whose second bytes are 0x5C", L"C:\\Quillet \u8868\u30BD\\", true},
             {"katakana and hiragana", L"C:\\\u30AF\u30A4\u30EB\u30EC\u30C3\u30C8 \u3075\u3041\u3044\u308B\\", true},
             {"half-width katakana, one byte each", L"C:\\\uFF78\uFF72\uFF99\uFF9A\uFF6F\uFF84\\", true},
             {"\u8868 right before the semicolon: its 0x5C is no backslash, the semicolon begins a character",
              L"C:\\Quillet \u8868", true},
         }},
    };
    for (const Row& row : RowsForThisCodePage(tables)) {
        SCOPED_TRACE(row.name);
        const std::string directory = InAnsiCode(row.directory);
        ASSERT_FALSE(directory.empty());
        const bool isFolder = directory.back() == '\\';
        const RemoveAtExit remove({directory + "qrunner.exe", directory});
        if (isFolder) {
            MakeDirectory(directory);
            WriteFileBytes(directory + "qrunner.exe", "MZ");
            ASSERT_NE(ShortPath(directory), "");
        }
        RemovePath(IniPath());

        GuardedBuffer text = GuardedBuffer::Text(directory + ";D:\\further;text");
        EXPECT_EQ(Call(text), 1);
        EXPECT_TRUE(SameBytes(row.cutAfterIt ? directory : directory + ";D:\\further", text.text()));
        if (isFolder && row.cutAfterIt) {
            EXPECT_TRUE(SameBytes(ShortPath(directory) + "QLMCRTMP\\", IniValue("QUILL", "DIR")));
            EXPECT_TRUE(SameBytes(ShortPath(directory + "qrunner.exe"), IniValue("QUILL", "PROC")));
            EXPECT_TRUE(SameBytes(ShortPath(directory) + "QLMACRO\\", IniValue("QUILL", "MACRO")));
        }
    }
}

TEST_F(GetNameTest, UnwritableFileShowsOneMessageOwnedByTheActiveWindow)
{
    MakeProduct(true);
    // Wine writes a read-only INI file anyway; a directory of that name makes
    // every profile write fail, on Wine and on Windows.
    ASSERT_TRUE(CreateDirectoryA(IniPath().c_str(), nullptr));

    for (const bool withWindow : {false, true}) {
        SCOPED_TRACE(withWindow ? "active window" : "no active window");
        UniqueWindow window;
        if (withWindow) {
            window = ActiveWindowTitled("setup engine");
            ASSERT_TRUE(window);
        }
        ASSERT_EQ(GetActiveWindow(), window.get());

        MessageBoxCatcher catcher;
        GuardedBuffer text = GuardedBuffer::Text(kProductDir + ";x");
        EXPECT_EQ(Call(text), 1);
        ASSERT_EQ(catcher.boxes().size(), 1u);
        const ShownBox& box = catcher.boxes()[0];
        EXPECT_EQ(box.caption, "Internal Error");
        EXPECT_EQ(box.text, kInUseText);
        EXPECT_EQ(box.style, static_cast<UINT>(MB_OK));
        EXPECT_EQ(box.owner, window.get());
    }
}

// The failing write also activates another window, as a program that holds
// the file and comes to the front would: the box still belongs to the window
// that was active when GetName was called.
TEST_F(GetNameTest, FailedWriteStopsTheLaterKeysAndShowsOneMessage)
{
    MakeProduct(true);
    struct Row {
        const char* failing;
        bool dir, proc, macro;
    } const rows[] = {
        {"DIR", false, false, false},
        {"PROC", true, false, false},
        {"MACRO", true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failing);
        RemovePath(IniPath());
        const UniqueWindow engine = ActiveWindowTitled("setup engine");
        ASSERT_TRUE(engine);
        UniqueWindow holder;
        PROBE_INTERCEPT(WritePrivateProfileStringA) write(
            dll_.get(), "KERNEL32.dll", [&](auto real, LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
                if (key == nullptr || lstrcmpA(key, row.failing) != 0)
                    return real(section, key, value, file);
                holder = ActiveWindowTitled("program holding quill.ini");
                SetLastError(ERROR_SHARING_VIOLATION);
                return FALSE;
            });
        ASSERT_TRUE(write);

        MessageBoxCatcher catcher;
        GuardedBuffer text = GuardedBuffer::Text(kProductDir + ";x");
        EXPECT_EQ(Call(text), 1);
        EXPECT_EQ(IniValue("QUILL", "DIR") != kAbsent, row.dir);
        EXPECT_EQ(IniValue("QUILL", "PROC") != kAbsent, row.proc);
        EXPECT_EQ(IniValue("QUILL", "MACRO") != kAbsent, row.macro);
        ASSERT_TRUE(holder) << "the failing write was not reached";
        ASSERT_EQ(catcher.boxes().size(), 1u);
        EXPECT_EQ(catcher.boxes()[0].text, kInUseText);
        EXPECT_EQ(catcher.boxes()[0].owner, engine.get())
            << "owned by the window active after the failure (" << holder.get() << ")";
    }
}

TEST_F(GetNameTest, WorkingTextBoundariesOf511Bytes)
{
    struct Row {
        std::size_t dirLength;
        bool dirConverted, exeConverted;
        bool dirAppended;   // DIR is the directory followed by "QLMCRTMP\"
        bool macroAppended; // MACRO is the directory followed by "QLMACRO\"
    } const rows[] = {
        {500, true, true, true, true},     // executable path of exactly 511 bytes
        {501, true, false, true, true},    // executable path of 512 bytes: PROC empty
        {502, true, false, true, true},    // DIR value of exactly 511 bytes
        {503, true, false, false, true},   // DIR 512 bytes: the name alone; MACRO exactly 511
        {504, true, false, false, false},  // MACRO 512 bytes
        {511, true, false, false, false},  // the longest directory part that is used
        {512, false, false, false, false}, // too long: handled as a path with no short form
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dirLength);
        RemovePath(IniPath());
        // Stands in for a platform whose short form of a path is the path
        // itself, so that values of any length reach the composition.
        std::vector<std::string> converted;
        PROBE_INTERCEPT(GetShortPathNameA) shortPath(dll_.get(), "KERNEL32.dll",
                                                     [&](auto, LPCSTR path, LPSTR out, DWORD room) -> DWORD {
                                                         converted.push_back(path);
                                                         const DWORD length = lstrlenA(path);
                                                         if (length >= room)
                                                             return length + 1;
                                                         lstrcpyA(out, path);
                                                         return length;
                                                     });
        ASSERT_TRUE(shortPath);

        const std::string dir = "C:\\" + std::string(row.dirLength - 4, 'd') + "\\";
        ASSERT_EQ(dir.size(), row.dirLength);
        GuardedBuffer text = GuardedBuffer::Text(dir + ";" + std::string(600, 'f'));
        EXPECT_EQ(Call(text), 1);
        EXPECT_EQ(text.text(), dir);

        const std::string exe = dir + "qrunner.exe";
        std::vector<std::string> expected;
        if (row.dirConverted)
            expected.push_back(dir);
        if (row.exeConverted)
            expected.push_back(exe);
        if (row.dirConverted)
            expected.push_back(dir);
        EXPECT_EQ(converted, expected);

        EXPECT_EQ(IniValue("QUILL", "DIR"), row.dirAppended ? dir + "QLMCRTMP\\" : "QLMCRTMP\\");
        EXPECT_EQ(IniValue("QUILL", "PROC"), row.exeConverted ? exe : "");
        EXPECT_EQ(IniValue("QUILL", "MACRO"), row.macroAppended ? dir + "QLMACRO\\" : "QLMACRO\\");
    }
}

// GetShortPathNameA answers the size it needs, its NUL counted, when the
// buffer is too small, and the length without the NUL when the path fitted:
// an answer of exactly the buffer's size means the short path did not fit,
// whatever the buffer holds then. Here the buffer holds a plausible path
// and its NUL, which must not be taken for the short form.
TEST_F(GetNameTest, ShortPathAnswerOfTheBuffersSizeIsNoShortForm)
{
    MakeProduct(true);
    struct Row {
        const char* what;
        int fromRoom; // the answer is the buffer's size plus this
        bool used;
    } const rows[] = {
        {"the buffer's size: the short form did not fit", 0, false},
        {"one more than the buffer's size", 1, false},
        {"one less: the length of a path that fitted", -1, true},
    };
    const std::string shortForm = "C:\\SHORT~1\\";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RemovePath(IniPath());
        DWORD rooms = 0;
        PROBE_INTERCEPT(GetShortPathNameA) shortPath(dll_.get(), "KERNEL32.dll",
                                                     [&](auto, LPCSTR, LPSTR out, DWORD room) -> DWORD {
                                                         rooms = room;
                                                         lstrcpyA(out, shortForm.c_str());
                                                         return room + row.fromRoom;
                                                     });
        ASSERT_TRUE(shortPath);
        GuardedBuffer text = GuardedBuffer::Text(kProductDir + ";x");
        EXPECT_EQ(Call(text), 1);
        ASSERT_GT(rooms, shortForm.size());
        EXPECT_EQ(IniValue("QUILL", "DIR"), row.used ? shortForm + "QLMCRTMP\\" : "QLMCRTMP\\");
        EXPECT_EQ(IniValue("QUILL", "PROC"), row.used ? shortForm : "");
        EXPECT_EQ(IniValue("QUILL", "MACRO"), row.used ? shortForm + "QLMACRO\\" : "QLMACRO\\");
    }
}
