/*
 * Reports which Windows the suite is running on and converts the tests' wide texts into that
 * system's ANSI code page. The prefix kind comes from the environment, WoW64 status from
 * IsWow64Process, and the code page from GetACP; MachineDescription combines all three into one
 * phrase. Problems are raised through ADD_FAILURE, so the running test fails but carries on. The
 * function then returns a fallback (false or an empty string) instead of stopping.
 */
#include "machine_kind.h"

#include <cstdlib>

namespace harness {

std::string PrefixKind()
{
    const char* kind = std::getenv("QUILLET_PREFIX_KIND");
    // An unset variable and an empty one both give the note, so a blank value is never reported as
    // a kind.
    return kind != nullptr && kind[0] != '\0' ? kind : "(unnamed: not started by tools/wine-run.sh)";
}

bool RunsUnderWow64()
{
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64)) {
        ADD_FAILURE() << "IsWow64Process failed with error " << GetLastError();
        return false;
    }
    return wow64 != FALSE;
}

std::string MachineDescription()
{
    BOOL wow64 = FALSE;
    // The status is not checked here, so building a failure message adds no failure of its own; if
    // the query fails, wow64 stays FALSE.
    IsWow64Process(GetCurrentProcess(), &wow64);
    return "the " + PrefixKind() + " prefix: ANSI code page " + std::to_string(GetACP())
           + (wow64 ? ", a 32-bit process under WoW64" : ", a 32-bit process on 32-bit Windows");
}

std::string InAnsiCode(const wchar_t* text)
{
    BOOL lossy = FALSE;
    // With a null buffer and a length of -1, this call only measures: the size it returns counts
    // the terminator. It sets lossy when some character has no spelling in the code page.
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, &lossy);
    std::string converted(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size <= 0 || lossy
        || WideCharToMultiByte(CP_ACP, 0, text, -1, converted.data(), size, nullptr, nullptr) != size) {
        ADD_FAILURE() << "ANSI code page " << GetACP() << " cannot spell the test's text (WideCharToMultiByte, error "
                      << GetLastError() << ")";
        return "";
    }
    // Because the length was -1, the size included the NUL; for example, L"ab" gives size 3
    // ("ab\0"), trimmed here to "ab".
    converted.pop_back(); // the terminator
    return converted;
}

} // namespace harness
