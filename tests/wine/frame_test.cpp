// qsetup's frame: loading, the loader's notifications, the resources.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "fixtures.h"
#include "message_box_catcher.h"
#include "quillet_version.h"

using namespace harness;
using namespace probe;

namespace {

// Thread entry that returns at once; it exists only so the library gets a thread attach and a
// thread detach.
DWORD WINAPI DoNothing(void*)
{
    return 0;
}

std::string LoadText(HMODULE module, UINT id)
{
    char text[512] = {};
    // LoadStringA is given the whole 512-byte array as room and answers the count of bytes copied,
    // or 0 when the table has no such id.
    const int length = LoadStringA(module, id, text, sizeof text);
    // A zero answer gives an empty string, which is how an absent id shows up in the string table
    // test.
    return std::string(text, length > 0 ? length : 0);
}

} // namespace

TEST(Frame, LoadThreadsAndUnloadShowNothing)
{
    MessageBoxCatcher catcher;
    // Three rounds load, notify and unload the library in turn; the catcher spans all of them, so
    // a box from any round fails the check at the end.
    for (int round = 0; round < 3; ++round) {
        UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
        ASSERT_TRUE(dll) << "LoadLibraryA(qsetup.dll) failed: " << GetLastError();
        ASSERT_NE(GetProcAddress(dll.get(), "GetName"), nullptr);

        // Thread attach and detach reach the entry routine and must change nothing.
        HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);

        // The module handle kept on process attach is still the one that loads texts.
        EXPECT_EQ(LoadText(dll.get(), 102), "Internal Error");
    }
    EXPECT_TRUE(catcher.boxes().empty());
}

TEST(Resources, StringTableHoldsTheFourTexts)
{
    // Mapped as a data file, the library's resources can be read without its entry routine
    // running.
    UniqueLibrary dll(LoadLibraryExA("qsetup.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(dll);
    struct Row {
        UINT id;
        const char* text;
    } const rows[] = {
        {102, "Internal Error"},
        {103, "Error in %s\nCheck if file is open or in use by other application"},
        {109, "Installing Quillet"},
        {110, "Please type %s using English alphabet only."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(LoadText(dll.get(), row.id), row.text);
    }
    // The length is 11 bytes before the newline, 1 for it, and 52 after it, so the newline must be
    // one byte.
    EXPECT_EQ(LoadText(dll.get(), 103).size(), 64u);
    // Id 101 has no entry, so LoadStringA answers 0 and LoadText gives an empty string.
    EXPECT_EQ(LoadText(dll.get(), 101), "");
}

TEST(Resources, VersionResource)
{
    char path[MAX_PATH] = {};
    {
        UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
        ASSERT_TRUE(dll);
        // Only the path is kept; the version API reads the file by name, so the library is
        // released before the version block is read.
        GetModuleFileNameA(dll.get(), path, sizeof path);
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    ASSERT_NE(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedLength));
    // The build's version, as project() sets it: major and minor in the high
    // double word, patch and tweak in the low one.
    constexpr DWORD kVersionHigh = MAKELONG(QUILLET_VERSION_MINOR, QUILLET_VERSION_MAJOR);
    // MAKELONG takes the low word first: patch 4 and tweak 1 give 0x00040001.
    constexpr DWORD kVersionLow = MAKELONG(QUILLET_VERSION_TWEAK, QUILLET_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, kVersionHigh);
    EXPECT_EQ(fixed->dwFileVersionLS, kVersionLow);
    EXPECT_EQ(fixed->dwProductVersionMS, kVersionHigh);
    EXPECT_EQ(fixed->dwProductVersionLS, kVersionLow);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    // 0x40004 is VOS_NT_WINDOWS32, and a file type of 1 is VFT_APP.
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, 1u);

    struct {
        WORD language, codePage;
    }* translation = nullptr;
    UINT translationLength = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &translationLength));
    // 0x0409 is the U.S. English language id, and 0x04E4 is code page 1252.
    EXPECT_EQ(translation->language, 0x0409);
    EXPECT_EQ(translation->codePage, 0x04E4);

    struct Row {
        const char* name;
        const char* value;
    } const rows[] = {
        // The file version's text stays "2.0" whatever the build's number.
        {"FileVersion", "2.0"},         {"ProductVersion", QUILLET_VERSION_TEXT},
        {"InternalName", "qsetup.dll"}, {"OriginalFilename", "qsetup.dll"},
        {"CompanyName", "Tarvolin"},    {"ProductName", "Quillet"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char* value = nullptr;
        UINT valueLength = 0;
        // 040904E4 is the language and code page checked above, joined in hexadecimal.
        const std::string query = std::string("\\StringFileInfo\\040904E4\\") + row.name;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &valueLength));
        EXPECT_STREQ(value, row.value);
    }
}
