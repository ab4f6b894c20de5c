// Every key, handle and heap block an export opens is released again, however
// often it is called: the paired platform calls are counted through the DLLs'
// import tables (the platform's own handle count is not reliable on Wine).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange_key.h"
#include "fixtures.h"
#include "import_patch.h"
#include "message_box_catcher.h"
#include "quillet_setup.h"

using namespace harness;
using namespace probe;

namespace {

using exchange_key::kKeyPath;
constexpr int kCalls = 2000;

struct Balance {
    long keysOpened = 0, keysClosed = 0;
    long blocksAllocated = 0, blocksFreed = 0;
    long filesOpened = 0, handlesClosed = 0; // files, and the processes of journals' runs
    long searchesOpened = 0, searchesClosed = 0;
};

// Every pair closed as often as opened and, when `leastOpened` is given, at
// least that many things opened: the loop went through the paths that open.
testing::AssertionResult Balanced(const Balance& b, long leastOpened = 0)
{
    struct Pair {
        const char* what;
        long opened, closed;
    } const pairs[] = {
        {"keys", b.keysOpened, b.keysClosed},
        {"heap blocks", b.blocksAllocated, b.blocksFreed},
        {"file and process handles", b.filesOpened, b.handlesClosed},
        {"searches", b.searchesOpened, b.searchesClosed},
    };
    long opened = 0;
    for (const Pair& pair : pairs) {
        if (pair.opened != pair.closed)
            return testing::AssertionFailure()
                   << pair.what << ": " << pair.opened << " opened, " << pair.closed << " closed";
        opened += pair.opened;
    }
    if (opened < leastOpened)
        return testing::AssertionFailure()
               << opened << " things opened, fewer than the " << leastOpened << " calls that each open one";
    return testing::AssertionSuccess();
}

// Counts every paired call of one loaded DLL for the lifetime of the object.
// A DLL that does not import a function cannot leak what it opens, so a
// missing import is no fault here.
class Counting {
public:
    explicit Counting(HMODULE dll) : hooks_(dll)
    {
        Balance& b = balance_;
        hooks_.add<PROBE_INTERCEPT(RegOpenKeyExA)>("ADVAPI32.dll", [&b](auto real, auto... arguments) {
            const LONG status = real(arguments...);
            b.keysOpened += status == ERROR_SUCCESS;
            return status;
        });
        hooks_.add<PROBE_INTERCEPT(RegCreateKeyExA)>("ADVAPI32.dll", [&b](auto real, auto... arguments) {
            const LONG status = real(arguments...);
            b.keysOpened += status == ERROR_SUCCESS;
            return status;
        });
        hooks_.add<PROBE_INTERCEPT(RegCloseKey)>("ADVAPI32.dll", [&b](auto real, HKEY key) {
            ++b.keysClosed;
            return real(key);
        });
        hooks_.add<PROBE_INTERCEPT(HeapAlloc)>("KERNEL32.dll", [&b](auto real, auto... arguments) {
            LPVOID block = real(arguments...);
            b.blocksAllocated += block != nullptr;
            return block;
        });
        hooks_.add<PROBE_INTERCEPT(HeapFree)>("KERNEL32.dll", [&b](auto real, HANDLE heap, DWORD flags, LPVOID block) {
            b.blocksFreed += block != nullptr;
            return real(heap, flags, block);
        });
        hooks_.add<PROBE_INTERCEPT(CreateFileA)>("KERNEL32.dll", [&b](auto real, auto... arguments) {
            HANDLE file = real(arguments...);
            b.filesOpened += file != INVALID_HANDLE_VALUE;
            return file;
        });
        // EnumExchangeExt opens the process of each journal's run, to tell
        // whether the run may still be under way.
        hooks_.add<PROBE_INTERCEPT(OpenProcess)>("KERNEL32.dll", [&b](auto real, auto... arguments) {
            HANDLE process = real(arguments...);
            b.filesOpened += process != nullptr;
            return process;
        });
        hooks_.add<PROBE_INTERCEPT(CloseHandle)>("KERNEL32.dll", [&b](auto real, HANDLE handle) {
            const BOOL closed = real(handle);
            b.handlesClosed += closed != FALSE;
            return closed;
        });
        hooks_.add<PROBE_INTERCEPT(FindFirstFileA)>("KERNEL32.dll", [&b](auto real, auto... arguments) {
            HANDLE search = real(arguments...);
            b.searchesOpened += search != INVALID_HANDLE_VALUE;
            return search;
        });
        hooks_.add<PROBE_INTERCEPT(FindClose)>("KERNEL32.dll", [&b](auto real, HANDLE search) {
            ++b.searchesClosed;
            return real(search);
        });
    }
    const Balance& balance() const { return balance_; }

private:
    Balance balance_;
    Interceptions hooks_;
};

void FillExtensions()
{
    UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kKeyPath);
    SetValue(key.get(), Sz("Alpha", "4.0;a.dll;1"));
    SetValue(key.get(), Sz("QuilletGuard", "4.0;q.dll;1"));
    SetValue(key.get(), Sz("Beta", "4.0;b.dll;1"));
}

} // namespace

TEST(Leaks, TheBalanceCheckFailsOnAnUnbalancedCount)
{
    Balance keyKept;
    keyKept.keysOpened = 3;
    keyKept.keysClosed = 2;
    // The check as the tests below use it fails, and names the pair.
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(Balanced(keyKept)), "keys: 3 opened, 2 closed");
    Balance searchClosedTwice;
    searchClosedTwice.searchesOpened = 1;
    searchClosedTwice.searchesClosed = 2;
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(Balanced(searchClosedTwice)), "searches: 1 opened, 2 closed");
    // Balanced, but the loop never reached the code that opens anything.
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(Balanced(Balance{}, kCalls)), "0 things opened");

    // A DLL built to leave a key open is caught through its import table.
    UniqueLibrary leaky = LoadTestLibrary("qcall_misbehaving.dll");
    ASSERT_TRUE(leaky) << GetLastError();
    auto leave = Export<QSETUP_SETUP_FORM>(leaky.get(), "EnumExchangeExt");
    ASSERT_NE(leave, nullptr);
    Counting counting(leaky.get());
    char name[] = "QuilletGuard";
    leave(nullptr, nullptr, name);
    EXPECT_EQ(counting.balance().keysOpened, 1);
    EXPECT_FALSE(Balanced(counting.balance()));
}

TEST(Leaks, EnumExchangeExtReleasesEveryRecordAndKey)
{
    UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
    auto enumExchangeExt = Export<QSETUP_SETUP_FORM>(dll.get(), "EnumExchangeExt");
    ASSERT_NE(enumExchangeExt, nullptr);
    DeleteTree(HKEY_LOCAL_MACHINE, kKeyPath);
    const AtExit removeKey([] { DeleteTree(HKEY_LOCAL_MACHINE, kKeyPath); });
    FillExtensions();
    {
        Counting counting(dll.get());
        for (int i = 0; i < kCalls; ++i) {
            char name[] = "quilletguard";
            ASSERT_EQ(enumExchangeExt(nullptr, nullptr, name), 1) << i;
        }
        EXPECT_TRUE(Balanced(counting.balance(), kCalls));
    }
    EXPECT_EQ(ReadValues(HKEY_LOCAL_MACHINE, kKeyPath).size(), 3u);
    // A value bigger than the first data buffer: the buffer is given up for
    // one of the size the read reports, and that one is freed too.
    {
        UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kKeyPath);
        SetValue(key.get(), Sz("Gamma", std::string(1100, 'z')));
    }
    {
        Counting counting(dll.get());
        for (int i = 0; i < kCalls; ++i) {
            char name[] = "quilletguard";
            ASSERT_EQ(enumExchangeExt(nullptr, nullptr, name), 1) << i;
        }
        EXPECT_TRUE(Balanced(counting.balance(), kCalls));
    }
    // The failure path: records and the grown buffer are taken for the values
    // before one whose name holds a NUL, and all are freed when the run
    // refuses the key. The native call writes the name by its length.
    {
        using NtSetValueKeyFn = LONG(NTAPI*)(HANDLE, const UNICODE_STRING*, ULONG, ULONG, const void*, ULONG);
        const auto ntSetValueKey = reinterpret_cast<NtSetValueKeyFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSetValueKey")));
        ASSERT_NE(ntSetValueKey, nullptr);
        UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kKeyPath);
        wchar_t hidden[] = L"Zulu\0x";
        const UNICODE_STRING name = {6 * sizeof(wchar_t), 6 * sizeof(wchar_t), hidden};
        const BYTE data[] = {1, 2, 3};
        ASSERT_EQ(ntSetValueKey(key.get(), &name, 0, REG_BINARY, data, sizeof data), 0);
    }
    {
        Counting counting(dll.get());
        for (int i = 0; i < kCalls; ++i) {
            char name[] = "QuilletGuard";
            ASSERT_EQ(enumExchangeExt(nullptr, nullptr, name), 0) << i;
        }
        EXPECT_TRUE(Balanced(counting.balance(), kCalls));
    }
}

TEST(Leaks, FileExportsReleaseWhatTheyOpen)
{
    UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
    auto openFile = Export<QSETUP_OPENFILE32>(dll.get(), "OpenFile32");
    auto closeFile = Export<QSETUP_LCLOSE32>(dll.get(), "_lclose32");
    ASSERT_NE(openFile, nullptr);
    ASSERT_NE(closeFile, nullptr);
    const std::string path = "C:\\leak-probe.dat";
    const RemoveAtExit remove({path});
    WriteFileBytes(path, "probe");
    {
        Counting counting(dll.get());
        for (int i = 0; i < kCalls; ++i) {
            ASSERT_NE(openFile(path.c_str(), nullptr, 0x4000), -1) << i; // OF_EXIST closes its own
            const int handle = openFile(path.c_str(), nullptr, 0x0000);  // OF_READ: the caller's
            ASSERT_NE(handle, -1) << i;
            ASSERT_EQ(closeFile(handle), 0) << i;
            ASSERT_EQ(openFile("C:\\no-such-file.dat", nullptr, 0x4000), -1) << i; // failure path
        }
        EXPECT_TRUE(Balanced(counting.balance(), kCalls));
    }
}

TEST(Leaks, OtherSetupExportsOpenNothingThatStaysOpen)
{
    UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
    ASSERT_TRUE(dll);
    const RemoveAtExit remove({"C:\\Leak Probe", WindowsDirectory() + "\\quill.ini"});
    MakeDirectory("C:\\Leak Probe");
    {
        Counting counting(dll.get());
        MessageBoxCatcher catcher;
        // The failure path's box, answered at once: 2,000 real boxes take minutes
        // under an emulated Wine, and the box itself is the platform's, not the DLL's.
        long boxes = 0;
        PROBE_INTERCEPT(MessageBoxA) answer(dll.get(), "USER32.dll", [&](auto, HWND, LPCSTR, LPCSTR, UINT) {
            ++boxes;
            return IDOK;
        });
        ASSERT_TRUE(answer);
        struct Call {
            const char* name;
            const char* text;
        } const calls[] = {
            {"GetName", "C:\\Leak Probe\\;x"},
            {"DelSpase", "  typed name"},
            {"DelSpase", "caf\xE9"}, // the failure path shows a box each time
            {"CheckPlatform", ""},
            {"CheckVersion", ""},
        };
        for (const Call& call : calls) {
            SCOPED_TRACE(call.name);
            auto fn = Export<QSETUP_SETUP_FORM>(dll.get(), call.name);
            ASSERT_NE(fn, nullptr);
            for (int i = 0; i < kCalls; ++i) {
                std::string text = call.text;
                int integer = 7;
                fn(nullptr, &integer, text.data());
            }
        }
        EXPECT_EQ(boxes, kCalls);
        EXPECT_TRUE(catcher.boxes().empty());
        EXPECT_TRUE(Balanced(counting.balance()));
    }
}

TEST(Leaks, RemovalHookReleasesEveryKeyAndSearch)
{
    UniqueLibrary dll = LoadTestLibrary("qremove.dll");
    auto unInitialize = Export<QREMOVE_HOOK>(dll.get(), "UninstUnInitialize");
    ASSERT_NE(unInitialize, nullptr);
    const std::string dataFile = WindowsDirectory() + "\\extend.dat";
    const AtExit removeFootprint([&] {
        DeleteTree(HKEY_LOCAL_MACHINE, kKeyPath);
        RemovePath(dataFile);
    });
    FillExtensions();
    {
        Counting counting(dll.get());
        for (int i = 0; i < kCalls; ++i) {
            if (i % 2 == 0)
                WriteFileBytes(dataFile, "x"); // every other call finds and deletes the file
            ASSERT_EQ(unInitialize(0, 0, 0), 0) << i;
        }
        EXPECT_TRUE(Balanced(counting.balance(), kCalls));
    }
    EXPECT_FALSE(FileExists(dataFile));
}

TEST(Leaks, LoadAndFreeTwoHundredTimes)
{
    MessageBoxCatcher catcher;
    for (const char* name : {"qsetup.dll", "qremove.dll"}) {
        SCOPED_TRACE(name);
        for (int round = 0; round < 200; ++round) {
            HMODULE dll = LoadLibraryA(name);
            ASSERT_NE(dll, nullptr) << round;
            ASSERT_TRUE(FreeLibrary(dll)) << round;
            // Fully unloaded: nothing of it stays mapped between rounds.
            ASSERT_EQ(GetModuleHandleA(name), nullptr) << round;
        }
    }
    EXPECT_TRUE(catcher.boxes().empty());
}
