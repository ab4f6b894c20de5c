// The probe library on a DLL that breaks the rules on purpose
// (qcall_misbehaving.dll): what qcall and the other tests build on must hold
// where a DLL is at its worst.
#include <gtest/gtest.h>

#include <windows.h>

#include "fixtures.h"
#include "import_patch.h"
#include "stack_call.h"

using namespace harness;
using namespace probe;

namespace {

using ExchangeForm = int(WINAPI*)(HWND, int*, char*);
using OpenKey = PROBE_INTERCEPT(RegOpenKeyExA);

// Without an integer the stand-in EnumExchangeExt opens HKLM\Software once
// (and would leave it open).
struct OpenCounter {
    int calls = 0;
    LSTATUS status = -1;
};

OpenKey::Handler CountingOpen(OpenCounter& counter)
{
    return [&counter](auto real, HKEY root, LPCSTR path, DWORD options, REGSAM sam, PHKEY key) {
        ++counter.calls;
        counter.status = real(root, path, options, sam, key);
        if (counter.status == ERROR_SUCCESS)
            RegCloseKey(*key);
        return counter.status;
    };
}

} // namespace

// A second interception of a function on a module whose slot already holds
// the first one's: the newer handler runs and reaches the platform function
// (not the first interception's thunk, which would call the newer handler
// again without end); when it goes, the first handler runs again.
TEST(Probe, AFunctionInterceptedTwiceOnOneModule)
{
    UniqueLibrary dll = LoadTestLibrary("qcall_misbehaving.dll");
    ASSERT_TRUE(dll);
    const auto exchange = Export<ExchangeForm>(dll.get(), "EnumExchangeExt");
    ASSERT_NE(exchange, nullptr);
    char name[] = "QuilletGuard";

    OpenCounter outer, inner;
    Interceptions outerHooks(dll.get());
    ASSERT_TRUE(outerHooks.add<OpenKey>("ADVAPI32.dll", CountingOpen(outer)));
    {
        Interceptions innerHooks(dll.get());
        ASSERT_TRUE(innerHooks.add<OpenKey>("ADVAPI32.dll", CountingOpen(inner)));
        exchange(nullptr, nullptr, name);
        EXPECT_EQ(inner.calls, 1);
        EXPECT_EQ(inner.status, ERROR_SUCCESS);
        EXPECT_EQ(outer.calls, 0);
    }
    exchange(nullptr, nullptr, name);
    EXPECT_EQ(inner.calls, 1);
    EXPECT_EQ(outer.calls, 1);
    EXPECT_EQ(outer.status, ERROR_SUCCESS);
}

// A stdcall function declared with more parameters than it is given takes
// them off the stack and writes one: the call measures the bytes it took and
// returns with the caller's registers intact.
TEST(Probe, StackCallSurvivesACalleeThatTakesMoreThanItIsGiven)
{
    UniqueLibrary dll = LoadTestLibrary("qcall_misbehaving.dll");
    ASSERT_TRUE(dll);
    const void* close = reinterpret_cast<const void*>(GetProcAddress(dll.get(), "_lclose32"));
    ASSERT_NE(close, nullptr);
    const StackCall call = CallPushingArguments(close, {7});
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.leftOnStack, -4);
    EXPECT_EQ(CalleeRemovedBytes(close, {7}), 8);
}
