// The installation folder rule (logic/folder_rule.h) on a folder as an
// engine holds it, in UTF-16 or in the system code page: the part of the check
// that needs Windows. qfolder.dll exports it to NSIS and Inno Setup, and
// qmsica.dll compiles it in for the Windows Installer, so that every kit
// judges a folder with this one code.
#pragma once

#include <windows.h>

#include "folder_rule.h"

namespace qfolder {

// FOLDER, LENGTH UTF-16 units (no terminator counted), as a Unicode engine
// holds it. A character the system code page cannot spell exactly (no
// character of its own, or only a best-fit look-alike) is refused before the
// rule: GetName would get "?" or another letter in its place.
FolderVerdict JudgeWideFolder(const wchar_t* folder, int length);

// The calls JudgeWideFolder asks Windows to spell a folder in the code page
// with; the tests put others in their place, to show what each check decides
// (a UTF-8 system code page, a conversion that says it used the default
// character).
struct CodePageCalls {
    UINT(WINAPI* acp)();
    int(WINAPI* to_ansi)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);
    int(WINAPI* to_wide)(UINT, DWORD, LPCCH, int, LPWSTR, int);
};
FolderVerdict JudgeWideFolder(const wchar_t* folder, int length, const CodePageCalls& calls);

// FOLDER as an ANSI engine holds it: bytes of the system code page already.
FolderVerdict JudgeAnsiFolder(const char* folder);

} // namespace qfolder
