// OpenFile32, _lclose32, _lread32, _lwrite32 and _llseek32 on real files in
// the prefix: what each mode code opens, creates or deletes, the sharing that
// follows from it, and the counts and positions of the other four.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "import_patch.h"
#include "open_modes.h"
#include "stack_call.h"
#include "quillet_setup.h"

using namespace harness;
using namespace probe;

namespace {

constexpr DWORD kJunkError = 0xDEADBEEF;

struct ModeName {
    int code;
    const char* name;
};
constexpr ModeName kOpeningModes[] = {
    {OF_READ, "OF_READ"},     {OF_WRITE, "OF_WRITE"}, {OF_READWRITE, "OF_READWRITE"},
    {OF_CREATE, "OF_CREATE"}, {OF_EXIST, "OF_EXIST"},
};

class FileAccessTest : public testing::Test {
protected:
    void SetUp() override
    {
        // SetUp runs again for each test, so every test starts from a freshly loaded library and
        // an empty directory, and an ASSERT here ends the test before its body runs.
        dll_ = LoadTestLibrary("qsetup.dll");
        ASSERT_TRUE(dll_) << GetLastError();
        openFile_ = Export<QSETUP_OPENFILE32>(dll_.get(), "OpenFile32");
        close_ = Export<QSETUP_LCLOSE32>(dll_.get(), "_lclose32");
        read_ = Export<QSETUP_LREAD32>(dll_.get(), "_lread32");
        write_ = Export<QSETUP_LWRITE32>(dll_.get(), "_lwrite32");
        seek_ = Export<QSETUP_LLSEEK32>(dll_.get(), "_llseek32");
        // All five exports are checked together: a missing one would leave a null function pointer
        // that each test calls.
        ASSERT_TRUE(openFile_ && close_ && read_ && write_ && seek_);

        char temp[MAX_PATH] = {};
        GetTempPathA(sizeof temp, temp);
        // The process id in the name keeps test processes running at the same time out of each
        // other's directory; the trailing backslash lets Path simply append a file name.
        dir_ = std::string(temp) + "qsetup-files-" + std::to_string(GetCurrentProcessId()) + "\\";
        // Clears what an earlier run with the same process id may have left; it must come first
        // because CreateDirectoryA fails on a directory that already exists.
        RemoveOwnFiles();
        ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << GetLastError();
    }

    void TearDown() override
    {
        RemoveOwnFiles();
        // RemoveDirectoryA only removes an empty directory, so any file a test leaves under a name
        // RemoveOwnFiles does not delete keeps the directory and fails this check.
        EXPECT_FALSE(FileExists(dir_));
    }

    std::string Path(const char* name) const { return dir_ + name; }

    // Opens the way a second, unrelated program would, sharing everything.
    static bool OpensSharingAll(const std::string& path)
    {
        // The open asks to share reading, writing and deleting, so it fails only when a handle
        // already open on the file refuses one of these.
        UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return static_cast<bool>(file);
    }

    // True when nothing holds the file open: it opens exclusively and deletes.
    static bool OpensExclusivelyAndDeletes(const std::string& path)
    {
        {
            // Share mode 0 fails if any other handle is open on the file, whatever that handle's
            // own access or sharing.
            UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
            // The handle closes at the end of this scope, before DeleteFileA runs, so the delete
            // is not refused by this function's own handle.
            if (!file)
                return false;
        }
        return DeleteFileA(path.c_str()) != FALSE;
    }

    UniqueLibrary dll_;
    QSETUP_OPENFILE32 openFile_ = nullptr;
    QSETUP_LCLOSE32 close_ = nullptr;
    QSETUP_LREAD32 read_ = nullptr;
    QSETUP_LWRITE32 write_ = nullptr;
    QSETUP_LLSEEK32 seek_ = nullptr;
    std::string dir_;

private:
    // Each name is deleted before the directory is removed, because RemoveDirectoryA removes only
    // an empty directory.
    void RemoveOwnFiles()
    {
        for (const char* name : {"a.dat", "b.dat", "missing.dat"})
            RemovePath(Path(name));
        RemoveDirectoryA(dir_.c_str());
    }
};

} // namespace

TEST_F(FileAccessTest, OpeningAMissingFileFailsAndCreatesNothing)
{
    const std::string path = Path("missing.dat");
    for (const ModeName& mode : kOpeningModes) {
        // OF_CREATE is the one opening mode that makes a missing file, so it is the one left out
        // of this test.
        if (mode.code == OF_CREATE)
            continue;
        SCOPED_TRACE(mode.name);
        // The junk value is there so that the check on the next line fails unless the failing call
        // set its own error code.
        SetLastError(kJunkError);
        EXPECT_EQ(openFile_(path.c_str(), nullptr, mode.code), -1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_FALSE(FileExists(path));
    }
}

TEST_F(FileAccessTest, CreateEmptiesAnExistingFileAndOpensItForReadingAndWriting)
{
    const std::string path = Path("a.dat");
    WriteFileBytes(path, "old content that must go");

    const int file = openFile_(path.c_str(), nullptr, OF_CREATE);
    ASSERT_NE(file, -1) << GetLastError();
    // OpenFile32 hands back the handle as an int. Going through INT_PTR sign-extends it back to a
    // HANDLE, which GetFileSize can use directly.
    EXPECT_EQ(GetFileSize(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)), nullptr), 0u);
    EXPECT_EQ(write_(file, "new", 3), 3);
    EXPECT_EQ(seek_(file, 0, FILE_BEGIN), 0);
    char back[8];
    // The fill byte shows how far the read reached: with 3 bytes in the file, back[3] must still
    // hold it.
    std::memset(back, 0xBD, sizeof back);
    EXPECT_EQ(read_(file, back, sizeof back), 3);
    EXPECT_EQ(std::string(back, 3), "new");
    EXPECT_EQ(static_cast<unsigned char>(back[3]), 0xBD);
    // A return of 0 from _lclose32 means success; the tests below expect -1 when the close fails.
    EXPECT_EQ(close_(file), 0);
    EXPECT_EQ(ReadFileBytes(path), "new");
}

TEST_F(FileAccessTest, CreateMakesAMissingFile)
{
    const std::string path = Path("a.dat");
    ASSERT_FALSE(FileExists(path));
    const int file = openFile_(path.c_str(), nullptr, OF_CREATE);
    ASSERT_NE(file, -1) << GetLastError();
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(close_(file), 0);
    EXPECT_EQ(ReadFileBytes(path), "");
}

TEST_F(FileAccessTest, DeleteReturnsSixAndTheFileIsGone)
{
    const std::string path = Path("a.dat");
    WriteFileBytes(path, "x");
    // OF_DELETE gives 6 rather than a handle, so its result is never passed to _lclose32.
    EXPECT_EQ(openFile_(path.c_str(), nullptr, OF_DELETE), 6);
    EXPECT_FALSE(FileExists(path));

    SetLastError(kJunkError);
    // The file was deleted just above, so the same call must now fail with the platform's
    // not-found code.
    EXPECT_EQ(openFile_(path.c_str(), nullptr, OF_DELETE), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileAccessTest, ExistReturnsTheValueOfAHandleItHasClosed)
{
    const std::string path = Path("a.dat");
    WriteFileBytes(path, "here");
    // The hooks count and record the platform calls that qsetup.dll makes, so the test can check
    // which handle was opened and whether that same handle was closed.
    int createCalls = 0;
    HANDLE lastCreated = nullptr;
    std::vector<HANDLE> closed;
    Interceptions hooks(dll_.get());
    hooks.add<PROBE_INTERCEPT(CreateFileA)>("KERNEL32.dll", [&](auto real, auto... arguments) {
        ++createCalls;
        // Records the handle that each CreateFileA call returned, so that the result of OpenFile32
        // can be compared with the handle the library opened.
        return lastCreated = real(arguments...);
    });
    hooks.add<PROBE_INTERCEPT(CloseHandle)>("KERNEL32.dll", [&](auto real, HANDLE handle) {
        closed.push_back(handle);
        return real(handle);
    });
    // complete() reports whether every hook was installed. Without it, a zero count below could
    // mean only that a hook was never in place.
    ASSERT_TRUE(hooks.complete());

    const int result = openFile_(path.c_str(), nullptr, OF_EXIST);

    EXPECT_NE(result, -1);
    EXPECT_EQ(createCalls, 1);
    // OF_EXIST returns the value of a handle that the library has already closed, so the caller
    // must not pass it to _lclose32.
    EXPECT_EQ(result, static_cast<int>(reinterpret_cast<INT_PTR>(lastCreated)));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], lastCreated);
    // Besides proving that nothing holds the file, this deletes it. The second half of the test
    // depends on that, since it expects OF_EXIST to fail with not-found.
    EXPECT_TRUE(OpensExclusivelyAndDeletes(path)) << "a handle was left open";

    closed.clear();
    SetLastError(kJunkError);
    EXPECT_EQ(openFile_(path.c_str(), nullptr, OF_EXIST), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A failed CreateFileA gives nothing to close, so OpenFile32 must not call CloseHandle on its
    // failure value.
    EXPECT_TRUE(closed.empty()) << "a failed open has nothing to close";
}

TEST_F(FileAccessTest, UnknownCodesMakeNoPlatformCall)
{
    const std::string existing = Path("a.dat");
    const std::string missing = Path("missing.dat");
    WriteFileBytes(existing, "keep me");
    int createCalls = 0;
    int deleteCalls = 0;
    Interceptions hooks(dll_.get());
    hooks.add<PROBE_INTERCEPT(CreateFileA)>("KERNEL32.dll", [&](auto real, auto... arguments) {
        ++createCalls;
        return real(arguments...);
    });
    hooks.add<PROBE_INTERCEPT(DeleteFileA)>("KERNEL32.dll", [&](auto real, LPCSTR name) {
        ++deleteCalls;
        return real(name);
    });
    ASSERT_TRUE(hooks.complete());

    // Combined codes count as unknown here, even when each flag is a known mode on its own. So
    // does 3, which is below OF_CREATE and is none of the named modes.
    struct Row {
        const char* name;
        int code;
    } const rows[] = {
        {"3", 3},
        {"0x40 (OF_SHARE_DENY_NONE)", OF_SHARE_DENY_NONE},
        {"0x41 (OF_WRITE | OF_SHARE_DENY_NONE)", OF_WRITE | OF_SHARE_DENY_NONE},
        {"0x1002 (OF_CREATE | OF_READWRITE)", OF_CREATE | OF_READWRITE},
        {"0x4200 (OF_EXIST | OF_DELETE)", OF_EXIST | OF_DELETE},
        {"-1", -1},
        {"INT_MIN", INT_MIN},
    };
    for (const Row& row : rows) {
        // Each code is tried on a file that exists and on one that does not, so that an unknown
        // code can neither open, create nor delete a file.
        for (const std::string* path : {&existing, &missing}) {
            SCOPED_TRACE(std::string(row.name) + " on " + *path);
            createCalls = 0;
            deleteCalls = 0;
            SetLastError(kJunkError);
            EXPECT_EQ(openFile_(path->c_str(), nullptr, row.code), -1);
            EXPECT_EQ(createCalls, 0);
            EXPECT_EQ(deleteCalls, 0);
            // The junk value survives only if no platform call that sets the last error ran, which
            // agrees with the two zero counts above.
            EXPECT_EQ(GetLastError(), kJunkError);
        }
    }
    EXPECT_EQ(ReadFileBytes(existing), "keep me");
    EXPECT_FALSE(FileExists(missing));

    // The hooks see the known codes, so a zero above is not a hook that missed.
    createCalls = 0;
    // A known code on a missing file reaches CreateFileA exactly once, showing that the hook is in
    // place and counting.
    EXPECT_EQ(openFile_(missing.c_str(), nullptr, OF_READ), -1);
    EXPECT_EQ(createCalls, 1);
}

TEST_F(FileAccessTest, ReadersShareAndWritersShareNothing)
{
    const std::string path = Path("a.dat");
    WriteFileBytes(path, "shared?");

    const int first = openFile_(path.c_str(), nullptr, OF_READ);
    ASSERT_NE(first, -1);
    // Two OF_READ handles can be held at once, which means a reader shares reading with the
    // others.
    const int second = openFile_(path.c_str(), nullptr, OF_READ);
    EXPECT_NE(second, -1);
    EXPECT_NE(openFile_(path.c_str(), nullptr, OF_EXIST), -1);
    // A reader shares only reading.
    EXPECT_EQ(openFile_(path.c_str(), nullptr, OF_WRITE), -1);
    EXPECT_EQ(close_(second), 0);
    EXPECT_EQ(close_(first), 0);

    // OF_WRITE, OF_READWRITE and OF_CREATE all open with no sharing, so while one of them holds
    // the file every opening mode must fail.
    for (const int holder : {OF_WRITE, OF_READWRITE, OF_CREATE}) {
        SCOPED_TRACE(holder == OF_WRITE       ? "held by OF_WRITE"
                     : holder == OF_READWRITE ? "held by OF_READWRITE"
                                              : "held by OF_CREATE");
        const int held = openFile_(path.c_str(), nullptr, holder);
        ASSERT_NE(held, -1) << GetLastError();
        for (const ModeName& mode : kOpeningModes) {
            SCOPED_TRACE(mode.name);
            SetLastError(kJunkError);
            EXPECT_EQ(openFile_(path.c_str(), nullptr, mode.code), -1);
            // ERROR_SHARING_VIOLATION rather than not-found shows that the file is there and that
            // only the held handle refuses the open.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        EXPECT_FALSE(OpensSharingAll(path));
        EXPECT_EQ(close_(held), 0);
        // Once the held handle is closed, a second program can open the file again, proving that
        // the refusal above came from that handle.
        EXPECT_TRUE(OpensSharingAll(path));
    }
}

TEST_F(FileAccessTest, RoundTripOfTenThousandBytes)
{
    const std::string path = Path("b.dat");
    std::string data(10000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);

    const int file = openFile_(path.c_str(), nullptr, OF_CREATE);
    ASSERT_NE(file, -1) << GetLastError();
    EXPECT_EQ(write_(file, data.data(), 10000), 10000);
    EXPECT_EQ(seek_(file, 0, FILE_BEGIN), 0);

    std::vector<char> back(10001, static_cast<char>(0xBD));
    // Asking for more than is there gives what is there.
    EXPECT_EQ(read_(file, back.data(), static_cast<unsigned int>(back.size())), 10000);
    EXPECT_EQ(std::string(back.data(), 10000), data);
    // The buffer has one byte more than the file. The fill byte in that last place shows that the
    // read stopped at the 10000 bytes that are there.
    EXPECT_EQ(static_cast<unsigned char>(back[10000]), 0xBD);

    EXPECT_EQ(seek_(file, 0, FILE_END), 10000);
    SetLastError(kJunkError);
    // At the end of the file a read returns 0, the count of bytes read, and not -1 for a failure.
    EXPECT_EQ(read_(file, back.data(), 100), 0);
    // FILE_CURRENT counts from the end position that the FILE_END seek set: 10000 - 100 gives
    // 9900.
    EXPECT_EQ(seek_(file, -100, FILE_CURRENT), 9900);
    EXPECT_EQ(read_(file, back.data(), 100), 100);
    EXPECT_EQ(std::string(back.data(), 100), data.substr(9900));
    EXPECT_EQ(seek_(file, 42, FILE_BEGIN), 42);
    EXPECT_EQ(read_(file, back.data(), 1), 1);
    EXPECT_EQ(back[0], data[42]);
    // Before the start of the file: SetFilePointer's failure value comes back as is.
    SetLastError(kJunkError);
    EXPECT_EQ(seek_(file, -1, FILE_BEGIN), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));

    EXPECT_EQ(close_(file), 0);
    EXPECT_EQ(ReadFileBytes(path), data);

    // The closed handle and one that never was: every call fails.
    for (const int bad : {file, -1}) {
        SCOPED_TRACE(bad == -1 ? "handle -1" : "closed handle");
        SetLastError(kJunkError);
        EXPECT_EQ(read_(bad, back.data(), 10), -1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kJunkError);
        EXPECT_EQ(write_(bad, data.data(), 10), -1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // For the seek only the -1 result is checked here, not the error code.
        EXPECT_EQ(seek_(bad, 0, FILE_BEGIN), -1);
    }
    // The failed writes through bad handles must leave the 10000 bytes on disk as they were.
    EXPECT_EQ(ReadFileBytes(path), data);
}

// Each origin from a position inside the file, so that FILE_CURRENT and
// FILE_END give different answers: from the end of the file they agree.
TEST_F(FileAccessTest, SeekFromEachOriginInsideTheFile)
{
    const std::string path = Path("a.dat");
    // A hundred different bytes: every position reads back as itself.
    std::string data;
    // 37 is odd, so i*37 never repeats modulo 256 within 256 values. That makes all 100 bytes
    // differ, and a read at the wrong position shows.
    for (int i = 0; i < 100; ++i)
        data += static_cast<char>(i * 37 + 11);
    WriteFileBytes(path, data);

    struct Row {
        const char* name;
        int start; // set with FILE_BEGIN first
        int distance;
        int origin;
        int expected;
    } const rows[] = {
        {"FILE_BEGIN forward", 60, 17, FILE_BEGIN, 17},
        {"FILE_CURRENT forward", 10, 5, FILE_CURRENT, 15},
        {"FILE_CURRENT back", 70, -25, FILE_CURRENT, 45},
        {"FILE_CURRENT by nothing", 33, 0, FILE_CURRENT, 33},
        {"FILE_END back", 10, -3, FILE_END, 97},
        {"FILE_END by nothing", 20, 0, FILE_END, 100},
        {"FILE_END back to the start", 50, -100, FILE_END, 0},
    };
    const int file = openFile_(path.c_str(), nullptr, OF_READ);
    ASSERT_NE(file, -1) << GetLastError();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row first puts the pointer at its own start, so the rows do not depend on the order
        // in which they run.
        if (seek_(file, row.start, FILE_BEGIN) != row.start) {
            ADD_FAILURE() << "cannot seek to " << row.start << " from the start";
            continue;
        }
        EXPECT_EQ(seek_(file, row.distance, row.origin), row.expected);
        // The bytes read are those at the new position, so the file pointer
        // itself moved, not only the result.
        char back[4];
        std::memset(back, 0xBD, sizeof back);
        const int got = read_(file, back, sizeof back);
        // substr stops at the end of the data, so at position 100 the expected string is empty and
        // the read must return 0.
        const std::string expected = data.substr(static_cast<std::size_t>(row.expected), sizeof back);
        EXPECT_EQ(got, static_cast<int>(expected.size()));
        // A negative count from a failed read is turned into an empty string here, so that the
        // std::string constructor is not given a huge length.
        EXPECT_TRUE(SameBytes(expected, std::string(back, got > 0 ? static_cast<std::size_t>(got) : 0)));
    }
    EXPECT_EQ(close_(file), 0);
}

// What each mode code does to a file that is there, seen from the file and
// from a second program: whether the caller gets a handle that reads or
// writes, whether the file is emptied, kept from others or deleted.
TEST_F(FileAccessTest, WhatEachModeDoesToAnExistingFile)
{
    const std::string path = Path("a.dat");
    const std::string original = "existing bytes";
    // Handle rows keep a handle to use. ClosedHandle is OF_EXIST, whose result must already be
    // closed. Deleted is OF_DELETE, which returns 6.
    enum class Outcome { Handle, ClosedHandle, Deleted };
    struct Row {
        const char* name;
        int code;
        Outcome outcome;
        bool reads, writes, empties;  // through the caller's handle
        bool othersRead, othersWrite; // a second program while the handle is held
    } const rows[] = {
        {"OF_READ", OF_READ, Outcome::Handle, true, false, false, true, false},
        {"OF_WRITE", OF_WRITE, Outcome::Handle, false, true, false, false, false},
        {"OF_READWRITE", OF_READWRITE, Outcome::Handle, true, true, false, false, false},
        {"OF_CREATE", OF_CREATE, Outcome::Handle, true, true, true, false, false},
        {"OF_EXIST", OF_EXIST, Outcome::ClosedHandle, false, false, false, true, true},
        {"OF_DELETE", OF_DELETE, Outcome::Deleted, false, false, false, false, false},
    };
    // A second program opening for `access` and sharing everything, so that
    // only what the caller's handle shares decides.
    const auto othersMayOpen = [&](DWORD access) {
        return static_cast<bool>(
            UniqueFile(CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The file is written again for every row, since the row before may have emptied it,
        // changed it or deleted it.
        WriteFileBytes(path, original);
        const int result = openFile_(path.c_str(), nullptr, row.code);
        if (row.outcome == Outcome::Deleted) {
            EXPECT_EQ(result, 6);
            EXPECT_FALSE(FileExists(path));
            continue;
        }
        ASSERT_NE(result, -1) << GetLastError();
        if (row.outcome == Outcome::ClosedHandle) {
            EXPECT_TRUE(OpensExclusivelyAndDeletes(path)) << "the file is still held";
            continue;
        }
        bool held = true;
        // If an ASSERT or an exception leaves the loop body early, the guard still closes the
        // handle. The held flag is cleared before the explicit close further down, so the handle
        // is not closed twice.
        const AtExit release([&] {
            if (held)
                close_(result);
        });
        EXPECT_EQ(GetFileSize(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(result)), nullptr),
                  row.empties ? 0u : original.size());
        // othersMayOpen shares everything, so only the sharing of the caller's handle decides
        // these results: OF_READ lets others read, and the three modes that write let nobody in.
        EXPECT_EQ(othersMayOpen(GENERIC_READ), row.othersRead);
        EXPECT_EQ(othersMayOpen(GENERIC_WRITE), row.othersWrite);

        std::string expected = row.empties ? "" : original;
        char back[5];
        const int canRead = static_cast<int>(std::min(sizeof back, expected.size()));
        // A handle opened without read access gives -1. Otherwise the read gets up to 5 bytes: 5
        // from the 14 original bytes, and 0 after OF_CREATE has emptied the file.
        EXPECT_EQ(read_(result, back, sizeof back), row.reads ? canRead : -1);
        const std::size_t at = row.reads ? static_cast<std::size_t>(canRead) : 0;
        EXPECT_EQ(write_(result, "W", 1), row.writes ? 1 : -1);
        // The write goes where the read left the pointer. OF_READWRITE turns "existing bytes" into
        // "existWng bytes", OF_WRITE gives "Wxisting bytes", and for OF_CREATE the empty string
        // becomes "W".
        if (row.writes)
            expected.replace(at, 1, "W");
        held = false;
        EXPECT_EQ(close_(result), 0);
        EXPECT_TRUE(SameBytes(expected, ReadFileBytes(path)));
    }
}

// qcall reads from the probe library's table of named codes whether a result
// of OpenFile32 is a handle its caller owns (and so whether one is left
// open): each row is held to what qsetup.dll does with that code alone.
TEST_F(FileAccessTest, QcallsTableOfNamedCodesAgreesWithOpenFile32)
{
    const std::string path = Path("a.dat");
    for (const OpenModeName& mode : kOpenModeNames) {
        SCOPED_TRACE(mode.name);
        // "kept" is written again for every mode, because a Deletes row removes the file and an
        // Opens row may change it.
        WriteFileBytes(path, "kept");
        const int result = openFile_(path.c_str(), nullptr, static_cast<int>(mode.code));
        switch (mode.alone) {
        case ModeEffect::None:
            EXPECT_EQ(result, -1);
            EXPECT_EQ(ReadFileBytes(path), "kept");
            break;
        case ModeEffect::Opens:
            ASSERT_NE(result, -1) << GetLastError();
            // When a handle to the caller is open, the exclusive open fails, so the file stays in
            // place for _lclose32 below.
            EXPECT_FALSE(OpensExclusivelyAndDeletes(path)) << "no handle holds the file";
            EXPECT_EQ(close_(result), 0);
            break;
        case ModeEffect::OpensAndCloses:
            EXPECT_NE(result, -1);
            // Here the exclusive open must succeed, so the file is deleted; the next mode starts
            // from the write at the top of the loop.
            EXPECT_TRUE(OpensExclusivelyAndDeletes(path)) << "the file is still held";
            break;
        case ModeEffect::Deletes:
            EXPECT_EQ(result, 6);
            EXPECT_FALSE(FileExists(path));
            break;
        }
    }
}

TEST_F(FileAccessTest, CloseTwiceGivesZeroThenMinusOne)
{
    const std::string path = Path("a.dat");
    WriteFileBytes(path, "x");
    const int file = openFile_(path.c_str(), nullptr, OF_READ);
    ASSERT_NE(file, -1);
    EXPECT_EQ(close_(file), 0);
    SetLastError(kJunkError);
    // The handle is no longer open after the first close, so the second close must fail and set
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(close_(file), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileAccessTest, SecondArgumentIsNeverTouched)
{
    const std::string path = Path("a.dat");
    // Every code once, in an order that needs no file made by other means.
    struct Step {
        const char* name;
        int code;
        bool opens;
        int result;
    } const steps[] = {
        {"OF_CREATE", OF_CREATE, true, 0},
        {"OF_READ", OF_READ, true, 0},
        {"OF_WRITE", OF_WRITE, true, 0},
        {"OF_READWRITE", OF_READWRITE, true, 0},
        {"OF_EXIST", OF_EXIST, false, 0},
        {"OF_DELETE", OF_DELETE, false, 6},
        {"OF_DELETE on the deleted file", OF_DELETE, false, -1},
        {"3", 3, false, -1},
    };
    unsigned char guard[sizeof(OFSTRUCT) + 16];
    // A read or a write through this page would fault, so any use of the second argument by
    // OpenFile32 would end the test.
    const UniquePage page = NoAccessPage();
    ASSERT_TRUE(page);
    struct Second {
        const char* name;
        void* pointer;
    } const seconds[] = {
        {"null", nullptr},
        {"guard buffer", guard},
        {"no-access page", page.get()},
    };
    for (const Second& second : seconds) {
        SCOPED_TRACE(second.name);
        // The guard is filled again for each pass. The check after every step then points to the
        // step that wrote into it.
        std::memset(guard, 0xBD, sizeof guard);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const int result = openFile_(path.c_str(), second.pointer, step.code);
            if (step.opens) {
                EXPECT_NE(result, -1);
                if (result != -1) {
                    EXPECT_EQ(close_(result), 0);
                }
            } else if (step.code == OF_EXIST) {
                // OF_EXIST gives a handle value that is already closed, so no exact result can be
                // expected; only -1 is ruled out.
                EXPECT_NE(result, -1);
            } else {
                EXPECT_EQ(result, step.result);
            }
            EXPECT_TRUE(SameBytes(std::string(sizeof guard, '\xBD'),
                                  std::string(reinterpret_cast<const char*>(guard), sizeof guard)));
        }
        // The two OF_DELETE steps have removed the file, so the pass ends with no file left
        // behind.
        EXPECT_FALSE(FileExists(path));
    }
}

TEST_F(FileAccessTest, CalleesRemoveTheirArguments)
{
    const std::string missing = Path("missing.dat");
    char buffer[4];
    struct Row {
        const char* name;
        const void* function;
        std::vector<std::uint32_t> args;
        int bytes;
    } const rows[] = {
        {"OpenFile32", reinterpret_cast<const void*>(openFile_), {Argument(missing.c_str()), 0, OF_READ}, 12},
        {"_lclose32", reinterpret_cast<const void*>(close_), {0}, 4},
        {"_lread32", reinterpret_cast<const void*>(read_), {0, Argument(buffer), sizeof buffer}, 12},
        {"_lwrite32", reinterpret_cast<const void*>(write_), {0, Argument(buffer), sizeof buffer}, 12},
        {"_llseek32", reinterpret_cast<const void*>(seek_), {0, 0, FILE_BEGIN}, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // CalleeRemovedBytes reports how many argument bytes the function itself took off the
        // stack. That count must match the argument size in the table.
        EXPECT_EQ(CalleeRemovedBytes(row.function, row.args), row.bytes);
    }
}

// Files past 2 GB, made sparse (the platform keeps only their length): a
// position the 32-bit signed result cannot hold is a failure with
// ERROR_ARITHMETIC_OVERFLOW, and the file pointer stays where it was.
namespace {
// A SetFilePointer that leaves the last-error value as it found it on success,
// as the documentation allows: only the caller's own NO_ERROR before the call
// tells a position whose low part is all ones from a failure.
DWORD WINAPI SetFilePointerKeepingLastError(HANDLE file, LONG distance, PLONG high, DWORD method)
{
    // The value read here is whatever the caller set before the call. If it was NO_ERROR, it is
    // the only sign left that the call succeeded.
    const DWORD before = GetLastError();
    const DWORD low = SetFilePointer(file, distance, high, method);
    // A real failure keeps the error code set by SetFilePointer. A success, including a low part
    // of all ones with NO_ERROR, puts the earlier value back, as a SetFilePointer that leaves the
    // last-error value alone on success would.
    if (low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR)
        SetLastError(before);
    return low;
}
} // namespace

TEST_F(FileAccessTest, SeekToALowPartOfAllOnesIsNoFailure)
{
    // From here on, the library's own import of SetFilePointer goes to the wrapper above. If the
    // library does not set NO_ERROR itself before its call, it cannot tell a low part of all ones
    // from a failure.
    probe::ImportPatch patch(dll_.get(), "KERNEL32.dll", "SetFilePointer", &SetFilePointerKeepingLastError);
    ASSERT_TRUE(patch) << "qsetup.dll does not import SetFilePointer";
    const std::string path = Path("ones.dat");
    {
        UniqueFile file(
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file) << GetLastError();
        LARGE_INTEGER end;
        // 0x1FFFFFFFF has a low part of 0xFFFFFFFF, the same value as INVALID_SET_FILE_POINTER.
        // Only the error code can tell this position from a failure.
        end.QuadPart = 0x1FFFFFFFFLL; // 8 GB - 1: the low part of its end is all ones
        ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()))
            << "cannot make a sparse file: " << GetLastError();
    }
    const int file = openFile_(path.c_str(), nullptr, OF_READ);
    ASSERT_NE(file, -1) << GetLastError();
    ASSERT_EQ(seek_(file, 100, FILE_BEGIN), 100);
    SetLastError(kJunkError);
    // 8 GB - 1 does not fit in the int result, so the seek must be refused with an overflow error
    // and not taken for a failure of the platform.
    EXPECT_EQ(seek_(file, 0, FILE_END), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ARITHMETIC_OVERFLOW))
        << "a position of 8 GB - 1 taken for a failed seek";
    LARGE_INTEGER zero = {};
    LARGE_INTEGER now = {};
    // The position is read straight through the platform, so a position that _llseek32 might
    // report wrongly cannot hide where the pointer really is.
    ASSERT_TRUE(SetFilePointerEx(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)), zero, &now, FILE_CURRENT));
    // The refused seek must put the pointer back at 100, where the seek before left it.
    EXPECT_EQ(now.QuadPart, 100) << "the file pointer";
    EXPECT_EQ(close_(file), 0);
    ASSERT_TRUE(DeleteFileA(path.c_str())) << GetLastError();
}

TEST_F(FileAccessTest, SeekPastTwoGigabytesFailsAndKeepsThePosition)
{
    constexpr LONGLONG kTwoGb = 0x80000000LL;
    constexpr LONGLONG kFourGb = 0x100000000LL;
    struct Row {
        const char* what;
        LONGLONG length;
    } const rows[] = {
        {"2 GB + 10", kTwoGb + 10},
        {"4 GB - 1", kFourGb - 1},
        {"4 GB + 10", kFourGb + 10},
    };
    const std::string path = Path("big.dat");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            UniqueFile file(
                CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(file) << GetLastError();
            LARGE_INTEGER end;
            end.QuadPart = row.length;
            ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get()))
                << "cannot make a sparse file of " << row.length << " bytes: " << GetLastError();
        }
        const int file = openFile_(path.c_str(), nullptr, OF_READ);
        ASSERT_NE(file, -1) << GetLastError();
        struct Seek {
            int start; // set with FILE_BEGIN first
            int distance;
            int origin;
            int expected; // -1: refused, the position stays at start
        } const seeks[] = {
            {100, 0, FILE_END, -1},
            {100, -11, FILE_END, row.length == kTwoGb + 10 ? 0x7FFFFFFF : -1},
            {0x7FFFFFFF, 0, FILE_CURRENT, 0x7FFFFFFF},
            {0x7FFFFFFF, 1, FILE_CURRENT, -1},
            {0x7FFFFFF0, 0x10, FILE_CURRENT, -1},
            {0x7FFFFFFF, -0x7FFFFFFF, FILE_CURRENT, 0},
            {5, -6, FILE_CURRENT, -1}, // before the start: the platform's own failure
        };
        for (const Seek& seek : seeks) {
            SCOPED_TRACE("from " + std::to_string(seek.start) + " by " + std::to_string(seek.distance) + " from origin "
                         + std::to_string(seek.origin));
            // Each seek starts from a known position set through the library itself. Every start
            // fits in an int, so this seek must succeed.
            ASSERT_EQ(seek_(file, seek.start, FILE_BEGIN), seek.start);
            SetLastError(kJunkError);
            EXPECT_EQ(seek_(file, seek.distance, seek.origin), seek.expected);
            if (seek.expected == -1) {
                // Only the -6 row fails in the platform, which refuses a position before the start
                // with ERROR_NEGATIVE_SEEK. Every other refusal is an overflow of the int result.
                EXPECT_EQ(GetLastError(),
                          static_cast<DWORD>(seek.distance == -6 ? ERROR_NEGATIVE_SEEK : ERROR_ARITHMETIC_OVERFLOW));
            }
            LARGE_INTEGER zero = {};
            LARGE_INTEGER now = {};
            ASSERT_TRUE(
                SetFilePointerEx(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)), zero, &now, FILE_CURRENT));
            EXPECT_EQ(now.QuadPart, seek.expected == -1 ? seek.start : seek.expected) << "the file pointer";
        }
        EXPECT_EQ(close_(file), 0);
        // The file is deleted after each row, so the next row's CREATE_ALWAYS starts it afresh and
        // TearDown never finds a file it does not name.
        ASSERT_TRUE(DeleteFileA(path.c_str())) << GetLastError();
    }
}
