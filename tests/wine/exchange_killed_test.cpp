// A run that dies part way: the process ends (TerminateProcess on itself, as
// the task list or a crash on another thread ends it) just before its k-th
// delete or write, for every k of a run. The run is a child process, this
// program started with the test below; the key is read afterwards here, in
// another process than the one that died.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_test.h"
#include "exchange_key.h"
#include "fixtures.h"
#include "import_patch.h"
#include "quillet_setup.h"

using namespace exchange_key;
using namespace harness;
using namespace probe;

namespace {

constexpr char kKillAtVariable[] = "QUILLET_EXCHANGE_KILL_AT";
constexpr UINT kKilledCode = 0x4B000;   // plus the number of the call it died before
constexpr UINT kFinishedCode = 0x5F000; // plus the number of its deletes and writes; the run returned 1
constexpr UINT kChildFailedCode = 0x7E;
constexpr DWORD kChildDeadlineMs = 120 * 1000;

int killAt = 0;  // the delete or write (1-based) before which the child ends; 0 for none
int changes = 0; // deletes and writes the child reached

void Change()
{
    if (++changes == killAt)
        TerminateProcess(GetCurrentProcess(), kKilledCode + changes);
}

LONG WINAPI KillingDeleteValueW(HKEY key, LPCWSTR name)
{
    Change();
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
        if (lstrcmpA(name, "RegDeleteValueW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&KillingDeleteValueW));
        if (lstrcmpA(name, "RegSetValueExW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&KillingSetValueW));
    }
    return real(module, name);
}

// Runs the child with `kill` in its environment and waits for it; its exit
// code, or a failure that names the child it waited for.
testing::AssertionResult RunChild(int kill, DWORD& exitCode)
{
    return RunChildTest("ExchangeKilledChild.DISABLED_RunUntilKilled", kKillAtVariable, std::to_string(kill),
                        kChildDeadlineMs, "the child to be ended before call " + std::to_string(kill), exitCode);
}

} // namespace

// The child: one run on the key, ended before the delete or write that the
// parent names. Disabled, so that only the parent runs it.
TEST(ExchangeKilledChild, DISABLED_RunUntilKilled)
{
    char value[16] = {};
    GetEnvironmentVariableA(kKillAtVariable, value, sizeof value);
    killAt = std::atoi(value);
    UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
    auto enumExchangeExt = dll ? Export<QSETUP_SETUP_FORM>(dll.get(), "EnumExchangeExt") : nullptr;
    Interceptions hooks(dll.get());
    hooks.add<PROBE_INTERCEPT(GetProcAddress)>("KERNEL32.dll", &FindKillingFunction);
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
