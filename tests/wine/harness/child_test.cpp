/*
 * Runs this same test program again as a child process limited to one named test, usually a
 * disabled one. Start sets one environment variable only around process creation, so the child
 * inherits it and this process does not keep it. Start sends the child's standard input and output
 * to NUL and shares this program's standard error. Wait then bounds the child by a deadline,
 * ending it when late, and reads its exit code. The destructor ends any child still held, and
 * RunChildTest is the plain Start-then-Wait pairing.
 */
#include "child_test.h"

#include <utility>

#include "unique_handle.h"

namespace harness {

testing::AssertionResult ChildTest::Start(const char* test, const char* variable, const std::string& value)
{
    char exe[MAX_PATH];
    if (GetModuleFileNameA(nullptr, exe, MAX_PATH) == 0)
        return testing::AssertionFailure() << "GetModuleFileNameA failed: " << GetLastError();
    // The path is quoted so a space in it stays one argument; the filter alone would skip a
    // DISABLED_ test, hence the extra flag, e.g. `"C:\t\tests.exe" --gtest_also_run_disabled_tests
    // --gtest_filter=Suite.DISABLED_Crash`.
    std::string command = std::string("\"") + exe + "\" --gtest_also_run_disabled_tests --gtest_filter=" + test;
    // The NUL handle must be inheritable, because the child receives it through
    // STARTF_USESTDHANDLES with handle inheritance turned on in CreateProcessA.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    quillet::UniqueFile nul(
        CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = nul.get();                     // the child's own test report
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE); // heap warnings under the heap check
    PROCESS_INFORMATION process = {};
    // The child inherits this process's environment as it is at the call.
    SetEnvironmentVariableA(variable, value.c_str());
    // CreateProcessA may write into its command-line buffer, so it gets the string's mutable data
    // rather than a literal.
    const BOOL created = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                        &process);
    // The error is saved before SetEnvironmentVariableA runs, since that call may overwrite the
    // last error.
    const DWORD error = GetLastError();
    // A null value removes the variable, so later children of this process start without it.
    SetEnvironmentVariableA(variable, nullptr);
    if (!created)
        return testing::AssertionFailure() << "CreateProcessA(" << command << ") failed: " << error;
    // Only the process handle is kept; the thread handle is not needed.
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    return testing::AssertionSuccess();
}

testing::AssertionResult ChildTest::Wait(DWORD deadlineMs, const std::string& what, DWORD& exitCode)
{
    if (process_ == nullptr)
        return testing::AssertionFailure() << what << " was not started";
    const DWORD waited = WaitForSingleObject(process_, deadlineMs);
    // A timeout and a failed wait both end the child here.
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        CloseHandle(std::exchange(process_, nullptr));
        // Integer division: a 1500 ms deadline is reported as 1 s.
        return testing::AssertionFailure() << what << " did not end within " << deadlineMs / 1000 << " s";
    }
    // On this failure process_ still holds the handle, so the destructor closes it.
    if (!GetExitCodeProcess(process_, &exitCode))
        return testing::AssertionFailure() << "GetExitCodeProcess failed: " << GetLastError();
    // exchange clears process_ so the destructor does not close the handle a second time.
    CloseHandle(std::exchange(process_, nullptr));
    return testing::AssertionSuccess();
}

ChildTest::~ChildTest()
{
    // A test that returned early leaves no child behind.
    if (process_ != nullptr) {
        TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
}

testing::AssertionResult RunChildTest(const char* test, const char* variable, const std::string& value,
                                      DWORD deadlineMs, const std::string& what, DWORD& exitCode)
{
    // A local object means that whichever way this returns, the destructor ends a child that is
    // still running.
    ChildTest child;
    const testing::AssertionResult started = child.Start(test, variable, value);
    if (!started)
        return started;
    return child.Wait(deadlineMs, what, exitCode);
}

} // namespace harness
