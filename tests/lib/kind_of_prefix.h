// What each Wine prefix kind of tools/wine-prefix.sh stands for, read from its
// name alone: "win64..." is 64-bit Windows (a 32-bit process runs under
// WoW64), "...-cp932" has ANSI code page 932, the rest 1252. The kinds'
// environments (tools/wine-kind.sh) are checked against this, so a kind made
// with the wrong architecture or locale fails its tests instead of quietly
// running another kind's tables.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace kind_of_prefix {

struct Expected {
    bool known = false;
    UINT code_page = 0;
    bool wow64 = false;
};

inline Expected ExpectedOf(const char* kind)
{
    static const char* const kinds[] = {"win32", "win64", "win32-cp932", "win64-cp932"};
    Expected expected;
    for (const char* name : kinds)
        expected.known = expected.known || std::strcmp(name, kind) == 0;
    expected.code_page = std::strstr(kind, "-cp932") != nullptr ? 932 : 1252;
    expected.wow64 = std::strncmp(kind, "win64", 5) == 0;
    return expected;
}

// "ANSI code page 932, a 32-bit process under WoW64": this process's Windows.
inline std::string ThisProcess()
{
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    return "ANSI code page " + std::to_string(GetACP())
           + (wow64 ? ", a 32-bit process under WoW64" : ", a 32-bit process on 32-bit Windows");
}

// Empty when this process runs on the Windows KIND stands for, else why not.
inline std::string Mismatch(const char* kind)
{
    const Expected expected = ExpectedOf(kind);
    if (!expected.known)
        return std::string("'") + kind + "' is no prefix kind (win32, win64, win32-cp932 or win64-cp932)";
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64))
        return "IsWow64Process failed with error " + std::to_string(GetLastError());
    if (GetACP() == expected.code_page && (wow64 != FALSE) == expected.wow64)
        return "";
    return std::string("this is not a ") + kind + " prefix: it should give ANSI code page "
           + std::to_string(expected.code_page)
           + (expected.wow64 ? " and run 32-bit processes under WoW64" : " and be 32-bit Windows") + ", but gives "
           + ThisProcess();
}

} // namespace kind_of_prefix
