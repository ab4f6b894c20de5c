#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "import_patch.h"
#include "kind_of_prefix.h"
#include "machine_kind.h"

namespace {

// GoogleTest hands every failure to OutputDebugStringA as well. Wine raises a
// debug-print exception for it, and unwinding from that handler crashed the
// 32-bit loader under qemu, ending the run at its first failure.
void WINAPI IgnoreDebugString(LPCSTR) {}

// The same test runs in prefixes of several kinds (32- or 64-bit, code page
// 1252 or 932): every failure says which one it failed in.
class NameTheMachine : public testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const testing::UnitTest&) override
    {
        std::printf("Running in %s\n", harness::MachineDescription().c_str());
    }
    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (result.failed())
            std::printf("  (failed in %s)\n", harness::MachineDescription().c_str());
    }
};

} // namespace

int main(int argc, char** argv)
{
    // A crash in a DLL under test must end the test process, not wait for a
    // debugger dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    probe::ImportPatch quiet(GetModuleHandleA(nullptr), "KERNEL32.dll", "OutputDebugStringA", &IgnoreDebugString);
    testing::InitGoogleTest(&argc, argv);
    // Run for a kind of prefix (ctest sets QUILLET_TEST_KIND), the suite first
    // proves it stands on that Windows: each test picks its texts by GetACP(),
    // so in a prefix of the wrong kind it would pass on another kind's tables.
    const char* kind = std::getenv("QUILLET_TEST_KIND");
    if (kind != nullptr && kind[0] != '\0') {
        const std::string mismatch = kind_of_prefix::Mismatch(kind);
        if (!mismatch.empty()) {
            std::printf("[  FAILED  ] %s\n", mismatch.c_str());
            return 1;
        }
    }
    // After the default printer, so the line follows the failure it belongs to.
    testing::UnitTest::GetInstance()->listeners().Append(new NameTheMachine);
    return RUN_ALL_TESTS();
}
