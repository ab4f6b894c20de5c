// EnumExchangeExt on keys that the run must not hold whole: many values of
// 1 MB, and one value of 64 MB, moved by an ordinary 32-bit caller
// (2 GB of address space, this program as the linker made it). The run holds
// the names and one value's data at a time; the run is a child process, whose
// peak memory it reports in its exit code. Each size is chosen for what its
// row shows, and no larger: every MB is written, moved, journaled and read
// back through Wine's server, which a loaded machine makes slow.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_test.h"
#include "exchange_key.h"
#include "exchange_killed.h"
#include "fixtures.h"
#include "quillet_setup.h"

using namespace exchange_key;
using namespace harness;
using namespace probe;

namespace {

constexpr char kNamedVariable[] = "QUILLET_EXCHANGE_LARGE_NAMED";
constexpr DWORD kChildDeadlineMs = 240 * 1000;
constexpr DWORD kChildFailed = 0xFFFF;
constexpr SIZE_T kMb = 1024 * 1024;

// Pattern bytes that differ from value to value and from place to place.
Bytes Pattern(size_t size, unsigned seed)
{
    Bytes bytes(size);
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<BYTE>(x >> 16);
    }
    return bytes;
}

// Whether the value holds the pattern of `seed`, `size` bytes, as binary
// data. Read with the native call into one buffer: RegQueryValueExW would
// need a second block of the value's size, which a 32-bit process may not
// find for a value of hundreds of megabytes.
testing::AssertionResult HoldsPattern(HKEY key, const std::wstring& name, size_t size, unsigned seed)
{
    const size_t room = 12 + size;
    UniquePage buffer(VirtualAlloc(nullptr, room, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!buffer)
        return testing::AssertionFailure() << "no room to read back " << size << " bytes";
    const struct {
        USHORT length;
        USHORT room;
        const wchar_t* text;
    } counted = {static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.c_str()};
    ULONG needed = 0;
    const LONG status = RealNativeQuery()(key, &counted, 2, buffer.get(), static_cast<ULONG>(room), &needed);
    if (status != 0)
        return testing::AssertionFailure()
               << "reading " << testing::PrintToString(name) << " back gave status 0x" << std::hex << status;
    const auto* header = static_cast<const DWORD*>(buffer.get());
    if (header[1] != REG_BINARY || header[2] != size)
        return testing::AssertionFailure()
               << "type " << header[1] << ", " << header[2] << " bytes, " << size << " expected";
    const BYTE* data = static_cast<const BYTE*>(buffer.get()) + 12;
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        if (data[i] != static_cast<BYTE>(x >> 16))
            return testing::AssertionFailure() << "byte " << i << " of " << testing::PrintToString(name) << " changed";
    }
    return testing::AssertionSuccess();
}

// Runs the child, which moves the value named `named` to the front, and
// gives its result and how far its peak working set rose over the run, in
// MB; false with a failure naming what it waited for.
testing::AssertionResult RunChild(const char* named, int& result, DWORD& peakMb)
{
    DWORD code = 0;
    const testing::AssertionResult ran = RunChildTest("ExchangeLargeChild.DISABLED_MoveAndReportPeak", kNamedVariable,
                                                      named, kChildDeadlineMs, "the child moving the large key", code);
    if (!ran)
        return ran;
    if (code == kChildFailed)
        return testing::AssertionFailure() << "the child could not load the DLL or read its memory counters";
    result = static_cast<int>(code >> 16);
    peakMb = code & 0xFFFF;
    return testing::AssertionSuccess();
}

} // namespace

// The child: one run, then its result in the high half of the exit code and
// the rise of its peak working set over the run, in MB, in the low half.
TEST(ExchangeLargeChild, DISABLED_MoveAndReportPeak)
{
    char named[64] = {};
    GetEnvironmentVariableA(kNamedVariable, named, sizeof named);
    UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
    auto enumExchangeExt = dll ? Export<QSETUP_SETUP_FORM>(dll.get(), "EnumExchangeExt") : nullptr;
    PROCESS_MEMORY_COUNTERS before = {};
    before.cb = sizeof before;
    if (enumExchangeExt == nullptr || !K32GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before))
        ExitProcess(kChildFailed);
    const int result = enumExchangeExt(nullptr, nullptr, named);
    PROCESS_MEMORY_COUNTERS after = {};
    after.cb = sizeof after;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after))
        ExitProcess(kChildFailed);
    const SIZE_T rise = after.PeakWorkingSetSize > before.WorkingSetSize
                            ? after.PeakWorkingSetSize - before.WorkingSetSize
                            : 0;
    ExitProcess((static_cast<DWORD>(result) << 16) | static_cast<DWORD>(rise / kMb < 0xFFFE ? rise / kMb : 0xFFFE));
}

// The bound docs/exports.md states: the run holds the names and one value's
// data, read into its own buffer, so the peak working set rises by at most
// the largest value and 16 MB.
TEST(ExchangeLarge, KeyAndValueBiggerThanTheRunHoldsMoveWithinTheBound)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    struct Row {
        const char* what;
        int values;
        size_t size;
        SIZE_T largest;
    } const rows[] = {
        // A run that held the key whole would rise by 48 MB, three times the
        // bound of 17 MB: holding one value at a time is what keeps it in.
        {"48 values of 1 MB: the key is not held whole", 48, kMb, kMb},
        // A run that read the value through RegQueryValueExW, or copied it
        // into its journal record, would rise by twice the value, 48 MB past
        // the bound of 80 MB: one copy of the value in the caller is what
        // keeps it in.
        {"one value of 64 MB: one copy of it", 1, 64 * kMb, 64 * kMb},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RemoveTestKey();
        {
            UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kKeyPath);
            ASSERT_TRUE(key);
            ASSERT_EQ(SetExactly(key.get(), Text(L"Alpha", L"alpha.dll")), ERROR_SUCCESS);
            for (int i = 0; i < row.values; ++i) {
                const Bytes data = Pattern(row.size, i);
                ASSERT_EQ(RegSetValueExW(key.get(), (L"Big" + std::to_wstring(1000 + i)).c_str(), 0, REG_BINARY,
                                         data.data(), static_cast<DWORD>(data.size())),
                          ERROR_SUCCESS)
                    << "value " << i;
            }
            ASSERT_EQ(SetExactly(key.get(), Text(L"Zulu", L"zulu.dll")), ERROR_SUCCESS);
        }
        int result = -1;
        DWORD peakMb = 0;
        ASSERT_TRUE(RunChild("Zulu", result, peakMb));
        EXPECT_EQ(result, 1);
        const SIZE_T boundMb = row.largest / kMb + 16;
        EXPECT_LE(peakMb, boundMb) << "the peak working set rose by " << peakMb << " MB over the run";
        RecordProperty(row.values == 1 ? "peak_rise_mb_one_value" : "peak_rise_mb_many_values",
                       static_cast<int>(peakMb));
        UniqueKey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, key.put()), ERROR_SUCCESS);
        for (int i = 0; i < row.values; ++i)
            EXPECT_TRUE(HoldsPattern(key.get(), L"Big" + std::to_wstring(1000 + i), row.size, i));
        // Off the registry at once: Wine saves a changed hive now and then.
        RemoveTestKey();
        if (HasFailure())
            return;
    }
}

// A run ended before the delete and before the write of a value of 64 MB,
// far larger than any buffer the registry calls copy through: journaled and
// still in the key, then out of the key and in the journal byte for byte,
// and after the next call back in the key. Every other call of a run is
// ended in wine.qsetup.exchange with a value of 1 MB, which takes the same
// paths (the buffer grown, the journal written, the value read back): a
// sweep of every call at 64 MB would move 64 MB some thirty times to show
// nothing more.
TEST(ExchangeKilledLarge, ValueOf64MegabytesAroundItsMove)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    exchange_killed::KillAroundTheMoveOf(
        {
            Raw(L"Big", REG_BINARY, Pattern(64 * kMb, 64)),
            Text(L"QuilletGuard", L"4.0;C:\\Quillet\\qguard.dll;1"),
        },
        L"Big");
}
