// A run that dies part way: the process ends (TerminateProcess on itself, as
// the task list or a crash on another thread ends it) just before its k-th
// delete or write, or its k-th registry or process call of any kind (its
// journal's included), for every k of a run. The run is a child process, this
// program started with the tests below; the key is read afterwards here, in
// another process than the one that died, and the next call here puts back
// what the dead run's journal holds.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_test.h"
#include "exchange_key.h"
#include "exchange_killed.h"
#include "fixtures.h"
#include "import_patch.h"
#include "quillet_setup.h"

using namespace exchange_key;
using namespace harness;
using namespace probe;

namespace {

constexpr char kKillAtVariable[] = "QUILLET_EXCHANGE_KILL_AT";
constexpr UINT kKilledCode = exchange_killed::kKilledCode; // plus the number of the call it died before
constexpr UINT kFinishedCode = 0x5F000; // plus the number of its deletes and writes; the run returned 1
constexpr UINT kChildFailedCode = 0x7E;
constexpr UINT kEndedBeforeJournalWrite = exchange_killed::kEndedBeforeJournalWrite;
constexpr DWORD kChildDeadlineMs = 120 * 1000;

constexpr char kEveryCall[] = "every:"; // the variable's prefix that counts every call

int killAt = 0;         // the counted call (1-based) before which the child ends; 0 for none
int changes = 0;        // counted calls the child reached
bool everyCall = false; // every registry and process call counted, or only the extension key's deletes and writes
// The value that another program deletes just before the run's delete of it;
// the child then ends before the run's next journal write.
std::wstring deletedFirst;
bool endBeforeJournalWrite = false;

void Change()
{
    if (++changes == killAt)
        TerminateProcess(GetCurrentProcess(), kKilledCode + changes);
}

void OtherCall()
{
    if (everyCall)
        Change();
}

LONG WINAPI KillingEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                              LPBYTE data, LPDWORD dataLength)
{
    OtherCall();
    return RegEnumValueW(key, index, name, nameLength, reserved, type, data, dataLength);
}

LONG NTAPI KillingQueryValue(HANDLE key, const void* name, int kind, void* info, ULONG size, ULONG* needed)
{
    OtherCall();
    return RealNativeQuery()(key, name, kind, info, size, needed);
}

LONG WINAPI KillingDeleteValueW(HKEY key, LPCWSTR name)
{
    Change();
    if (!deletedFirst.empty() && deletedFirst == name) {
        UniqueKey other;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, other.put()) != ERROR_SUCCESS
            || RegDeleteValueW(other.get(), name) != ERROR_SUCCESS)
            ExitProcess(kChildFailedCode);
        endBeforeJournalWrite = true;
    }
    return RegDeleteValueW(key, name);
}

LONG WINAPI KillingSetValueW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD length)
{
    Change();
    return RegSetValueExW(key, name, reserved, type, data, length);
}

FARPROC FindKillingFunction(decltype(&GetProcAddress) real, HMODULE module, LPCSTR name)
{
    if (HIWORD(name) != 0) {
        if (lstrcmpA(name, "RegEnumValueW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&KillingEnumValueW));
        if (lstrcmpA(name, "NtQueryValueKey") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&KillingQueryValue));
        if (lstrcmpA(name, "RegDeleteValueW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&KillingDeleteValueW));
        if (lstrcmpA(name, "RegSetValueExW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&KillingSetValueW));
    }
    return real(module, name);
}

// Counts a call of the function the DLL imports, then makes it.
template <typename Real, typename... Arguments>
auto Counted(Real real, Arguments... arguments)
{
    OtherCall();
    return real(arguments...);
}

testing::AssertionResult RunChild(const std::string& kill, DWORD& exitCode)
{
    return exchange_killed::RunKilledChild(kill, exitCode);
}
testing::AssertionResult RunChild(int kill, DWORD& exitCode)
{
    return RunChild(std::to_string(kill), exitCode);
}

// The run of the next caller: this process, the DLL as it is.
int NextCall()
{
    UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
    auto enumExchangeExt = dll ? Export<QSETUP_SETUP_FORM>(dll.get(), "EnumExchangeExt") : nullptr;
    if (enumExchangeExt == nullptr) {
        ADD_FAILURE() << "qsetup.dll or its EnumExchangeExt cannot be had";
        return -1;
    }
    char text[] = "QuilletGuard";
    return enumExchangeExt(nullptr, nullptr, text);
}

} // namespace

namespace {

// After a kill: every value is in the key as it was, but at most one, which
// a journal holds byte for byte. The number of values out of the key.
size_t ExpectAtMostOneOut(const std::vector<Value>& key)
{
    const std::vector<Value> inKey = Values();
    const std::vector<Value> journaled = JournalValues();
    std::vector<Value> out;
    for (const Value& v : key) {
        const auto at = std::find_if(inKey.begin(), inKey.end(), [&](const Value& w) { return w.name == v.name; });
        if (at == inKey.end())
            out.push_back(v);
        else
            EXPECT_EQ(*at, v) << "a value in the key was changed";
    }
    EXPECT_EQ(inKey.size() + out.size(), key.size()) << "the key holds a value it did not hold";
    EXPECT_LE(out.size(), 1u) << "more than one value out of the key";
    for (const Value& v : out)
        EXPECT_TRUE(std::find(journaled.begin(), journaled.end(), v) != journaled.end())
            << "a value out of the key is not in a journal: " << testing::PrintToString(v);
    return out.size();
}

} // namespace

namespace exchange_killed {

testing::AssertionResult StartKilledChild(harness::ChildTest& child, const std::string& kill)
{
    return child.Start("ExchangeKilledChild.DISABLED_RunUntilKilled", kKillAtVariable, kill);
}

testing::AssertionResult RunKilledChild(const std::string& kill, DWORD& exitCode)
{
    return RunChildTest("ExchangeKilledChild.DISABLED_RunUntilKilled", kKillAtVariable, kill, kChildDeadlineMs,
                        "the child to be ended before call " + kill, exitCode);
}

void KillAtEveryCall(const std::vector<Value>& key, bool killTheNextRunToo)
{
    const std::vector<Value> listing = MakeKey(key);
    ASSERT_EQ(Sorted(listing), Sorted(key));
    DWORD code = 0;
    ASSERT_TRUE(RunChild(std::string(kEveryCall) + "0", code));
    ASSERT_GT(code, kFinishedCode) << "the whole run: its calls";
    ASSERT_LT(code, kFinishedCode + 0x1000);
    const int calls = static_cast<int>(code - kFinishedCode);
    ExpectKeyHolds(key);
    EXPECT_FALSE(JournalExists()) << "a run that ends leaves no journal";

    int leftOut = 0; // kills after which a value was out of the key
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("ended before call " + std::to_string(k) + " of " + std::to_string(calls));
        MakeKey(key);
        ASSERT_TRUE(RunChild(std::string(kEveryCall) + std::to_string(k), code));
        EXPECT_EQ(code, kKilledCode + k) << "the child did not end where it was meant to";
        const size_t out = ExpectAtMostOneOut(key);
        if (out == 0) {
            // The next call puts it back, moves the key, and leaves no journal.
            EXPECT_EQ(NextCall(), 1);
            ExpectKeyHolds(key);
            EXPECT_FALSE(JournalExists()) << "the next call left a journal";
            if (testing::Test::HasFailure())
                return;
            continue;
        }
        // The first time a value is out: the next run is killed too, before
        // each of its calls in turn, its recovery's first.
        if (leftOut++ == 0 && killTheNextRunToo) {
            for (int j = 1;; ++j) {
                SCOPED_TRACE("the next run ended before its call " + std::to_string(j));
                MakeKey(key);
                ASSERT_TRUE(RunChild(std::string(kEveryCall) + std::to_string(k), code));
                ASSERT_EQ(code, kKilledCode + k);
                ASSERT_TRUE(RunChild(std::string(kEveryCall) + std::to_string(j), code));
                const bool ended = code != kKilledCode + j;
                if (ended) {
                    EXPECT_GT(code, kFinishedCode) << "the next run did not end with 1";
                }
                ExpectAtMostOneOut(key);
                EXPECT_EQ(NextCall(), 1);
                ExpectKeyHolds(key);
                EXPECT_FALSE(JournalExists()) << "a call after the two killed runs left a journal";
                if (testing::Test::HasFailure() || ended)
                    break;
            }
            MakeKey(key);
            ASSERT_TRUE(RunChild(std::string(kEveryCall) + std::to_string(k), code));
        }
        EXPECT_EQ(NextCall(), 1);
        ExpectKeyHolds(key);
        EXPECT_FALSE(JournalExists()) << "the next call left a journal";
        if (testing::Test::HasFailure())
            return;
    }
    // One kill for each value moved falls between its delete and its write.
    const std::wstring named = L"QuilletGuard";
    EXPECT_EQ(leftOut, static_cast<int>(WritesFor(listing, &named).size()))
        << "the kills did not reach every value's delete-to-write window";
}

void KillAroundTheMoveOf(const std::vector<Value>& key, const std::wstring& moved)
{
    const std::vector<Value> listing = MakeKey(key);
    const std::wstring named = L"QuilletGuard";
    const Names steps = StepsFor(listing, &named);
    int kills = 0;
    for (int k = 1; k <= static_cast<int>(steps.size()); ++k) {
        if (steps[k - 1].substr(1) != moved)
            continue;
        SCOPED_TRACE("ended before " + std::string(k % 2 == 0 ? "the write" : "the delete") + " of the value moved");
        if (kills++ > 0)
            MakeKey(key);
        DWORD code = 0;
        ASSERT_TRUE(RunChild(k, code));
        EXPECT_EQ(code, kKilledCode + k) << "the child did not end where it was meant to";
        EXPECT_EQ(ExpectAtMostOneOut(key), k % 2 == 0 ? 1u : 0u);
        EXPECT_EQ(NextCall(), 1);
        ExpectKeyHolds(key);
        EXPECT_FALSE(JournalExists()) << "the next call left a journal";
        if (testing::Test::HasFailure())
            return;
    }
    EXPECT_EQ(kills, 2) << "the run does not move " << testing::PrintToString(moved);
}

} // namespace exchange_killed

// The child: one run on the key, ended before the delete or write that the
// parent names. Disabled, so that only the parent runs it.
TEST(ExchangeKilledChild, DISABLED_RunUntilKilled)
{
    char value[32] = {};
    GetEnvironmentVariableA(kKillAtVariable, value, sizeof value);
    everyCall = std::strncmp(value, kEveryCall, sizeof kEveryCall - 1) == 0;
    killAt = std::atoi(value + (everyCall ? sizeof kEveryCall - 1 : 0));
    if (const char* slash = std::strchr(value, '/'))
        deletedFirst = Widen(slash + 1);
    UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
    auto enumExchangeExt = dll ? Export<QSETUP_SETUP_FORM>(dll.get(), "EnumExchangeExt") : nullptr;
    Interceptions hooks(dll.get());
    hooks.add<PROBE_INTERCEPT(GetProcAddress)>("KERNEL32.dll", &FindKillingFunction);
    constexpr char kAdvapi[] = "ADVAPI32.dll";
    constexpr char kKernel[] = "KERNEL32.dll";
    hooks.add<PROBE_INTERCEPT(RegOpenKeyExA)>(kAdvapi, [](auto real, auto... a) { return Counted(real, a...); });
    hooks.add<PROBE_INTERCEPT(RegCreateKeyExA)>(kAdvapi, [](auto real, auto... a) { return Counted(real, a...); });
    hooks.add<PROBE_INTERCEPT(RegCloseKey)>(kAdvapi, [](auto real, auto... a) { return Counted(real, a...); });
    hooks.add<PROBE_INTERCEPT(RegSetValueExA)>(kAdvapi, [](auto real, auto... a) {
        if (endBeforeJournalWrite)
            TerminateProcess(GetCurrentProcess(), kEndedBeforeJournalWrite);
        return Counted(real, a...);
    });
    hooks.add<PROBE_INTERCEPT(RegDeleteValueA)>(kAdvapi, [](auto real, auto... a) { return Counted(real, a...); });
    hooks.add<PROBE_INTERCEPT(RegDeleteKeyA)>(kAdvapi, [](auto real, auto... a) { return Counted(real, a...); });
    hooks.add<PROBE_INTERCEPT(RegEnumKeyExA)>(kAdvapi, [](auto real, auto... a) { return Counted(real, a...); });
    hooks.add<PROBE_INTERCEPT(RegQueryInfoKeyA)>(kAdvapi, [](auto real, auto... a) { return Counted(real, a...); });
    hooks.add<PROBE_INTERCEPT(RegQueryValueExA)>(kAdvapi, [](auto real, auto... a) { return Counted(real, a...); });
    hooks.add<PROBE_INTERCEPT(RegEnumValueA)>(kAdvapi, [](auto real, auto... a) { return Counted(real, a...); });
    hooks.add<PROBE_INTERCEPT(OpenProcess)>(kKernel, [](auto real, auto... a) { return Counted(real, a...); });
    hooks.add<PROBE_INTERCEPT(GetProcessTimes)>(kKernel, [](auto real, auto... a) { return Counted(real, a...); });
    if (enumExchangeExt == nullptr || !hooks.complete())
        ExitProcess(kChildFailedCode);
    char text[] = "QuilletGuard";
    const int result = enumExchangeExt(nullptr, nullptr, text);
    ExitProcess(result == 1 ? kFinishedCode + changes : kChildFailedCode);
}

TEST(ExchangeKilled, AtEveryDeleteOrWriteLosesAtMostTheValueInFlight)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    const std::vector<Value> key = HostileKey(10);
    const std::wstring named = L"QuilletGuard";
    const std::vector<Value> listing = MakeKey(key);
    ASSERT_EQ(Sorted(listing), Sorted(key));
    const auto at = std::find_if(listing.begin(), listing.end(), [&](const Value& v) { return v.name == named; });
    ASSERT_TRUE(at != listing.begin() && at + 1 != listing.end()) << "the named value is not in the middle";

    DWORD code = 0;
    ASSERT_TRUE(RunChild(0, code));
    ASSERT_EQ(code, kFinishedCode + 2 * key.size()) << "the whole run: a delete and a write for each value";
    const int calls = static_cast<int>(code - kFinishedCode);
    ExpectKeyHolds(key);

    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("ended before delete or write " + std::to_string(k) + " of " + std::to_string(calls));
        const std::vector<Value> before = MakeKey(key);
        const Names order = WritesFor(before, &named);
        ASSERT_TRUE(RunChild(k, code));
        EXPECT_EQ(code, kKilledCode + k) << "the child did not end where it was meant to";
        // Calls 2j - 1 and 2j delete and write back the j-th value moved:
        // ended before a write, that value is out of the key; ended before a
        // delete, none is.
        ExpectKeyHolds(k % 2 == 0 ? Without(before, order[k / 2 - 1]) : before);
        if (HasFailure())
            return;
    }
}

// Every registry and process call of a run, its journal's included: a key of
// hostile names and texts, with a value of 1 MB that grows the run's buffer;
// and the next run's calls, its recovery's first, after a kill that left a
// value out.
TEST(ExchangeKilled, AtEveryCallNothingIsLostForGood)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    std::vector<Value> key = HostileKey(10);
    Bytes big(1024 * 1024);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<BYTE>(i * 131 + i / 977);
    key.push_back(Raw(L"\u0411\u043E\u043B\u044C\u0448\u043E\u0439 1 MB", REG_BINARY, big));
    exchange_killed::KillAtEveryCall(key, true);
}
