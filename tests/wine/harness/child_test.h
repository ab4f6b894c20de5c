// This program started again as a child process that runs one of its own
// disabled tests: the tests of runs that die part way, of runs too large for
// this process to measure, and of runs while another process writes the key.
// The child learns what to do from one environment variable, set for it alone;
// its test report goes to NUL (it answers in its exit code), its standard error
// is this program's.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace harness {

class ChildTest {
public:
    // Starts the test `test` ("Suite.DISABLED_Name") in a child with
    // `variable`=`value` in its environment; a failure names the call that
    // failed and its error code.
    testing::AssertionResult Start(const char* test, const char* variable, const std::string& value);

    // Waits for the child to end within `deadlineMs`: its exit code. Past the
    // deadline the child is ended and the failure says that `what` (the child,
    // as the caller names it) did not end within the deadline.
    testing::AssertionResult Wait(DWORD deadlineMs, const std::string& what, DWORD& exitCode);

    // The child's process handle, to wait on while it runs; null before Start.
    HANDLE process() const { return process_; }

    ChildTest() = default;
    ~ChildTest();
    ChildTest(const ChildTest&) = delete;
    ChildTest& operator=(const ChildTest&) = delete;

private:
    HANDLE process_ = nullptr;
};

// Start, then Wait: the exit code of a child that runs the test to its end.
testing::AssertionResult RunChildTest(const char* test, const char* variable, const std::string& value,
                                      DWORD deadlineMs, const std::string& what, DWORD& exitCode);

} // namespace harness
