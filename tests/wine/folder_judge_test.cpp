// The part of the installation folder rule that asks Windows how the system
// code page spells a folder (kits/common/folder_judge.cpp), with the calls it
// makes put in its hands: each of its two checks shown deciding alone, in a
// case that the other one would let through.
#include <gtest/gtest.h>

#include <windows.h>

#include "folder_judge.h"

namespace {

using qfolder::FolderVerdict;

// A system code page of UTF-8 (65001), which no prefix kind has: the
// conversions are asked for CP_ACP and given in UTF-8.
UINT WINAPI Utf8Acp()
{
    return CP_UTF8;
}

int WINAPI Utf8ToAnsi(UINT, DWORD flags, LPCWCH text, int length, LPSTR out, int room, LPCCH fallback, LPBOOL used)
{
    return WideCharToMultiByte(CP_UTF8, flags, text, length, out, room, fallback, used);
}

int WINAPI Utf8ToWide(UINT, DWORD flags, LPCCH text, int length, LPWSTR out, int room)
{
    return MultiByteToWideChar(CP_UTF8, flags, text, length, out, room);
}

// A conversion that spells every character as the system's does, bytes that
// convert back exactly, but says it used the default character.
int WINAPI ToAnsiUsingDefault(UINT page, DWORD flags, LPCWCH text, int length, LPSTR out, int room, LPCCH fallback,
                              LPBOOL used)
{
    const int size = WideCharToMultiByte(page, flags, text, length, out, room, fallback, used);
    if (used != nullptr)
        *used = TRUE;
    return size;
}

int Verdict(const wchar_t* folder, const qfolder::CodePageCalls& calls)
{
    return static_cast<int>(qfolder::JudgeWideFolder(folder, lstrlenW(folder), calls));
}

// Under UTF-8 the conversion takes neither WC_NO_BEST_FIT_CHARS nor the
// default-character question; a lone surrogate becomes U+FFFD's three bytes,
// which the rule would take. Only the way back tells.
TEST(FolderJudge, TheWayBackRefusesWhatUtf8CannotSpell)
{
    const qfolder::CodePageCalls utf8 = {Utf8Acp, Utf8ToAnsi, Utf8ToWide};
    EXPECT_EQ(static_cast<int>(FolderVerdict::accepted), Verdict(L"C:\\Quillet\\\u00E9t\u00E9", utf8));
    EXPECT_EQ(static_cast<int>(FolderVerdict::not_in_code_page), Verdict(L"C:\\Quillet\\x\xD800y", utf8));
    EXPECT_EQ(static_cast<int>(FolderVerdict::not_in_code_page), Verdict(L"C:\\Quillet\\\xDC00", utf8));
}

// The bytes come back exactly; only the default-character flag refuses them.
TEST(FolderJudge, TheDefaultCharacterFlagRefusesAlone)
{
    const qfolder::CodePageCalls flagged = {GetACP, ToAnsiUsingDefault, MultiByteToWideChar};
    const qfolder::CodePageCalls system = {GetACP, WideCharToMultiByte, MultiByteToWideChar};
    EXPECT_EQ(static_cast<int>(FolderVerdict::accepted), Verdict(L"C:\\Quillet", system));
    EXPECT_EQ(static_cast<int>(FolderVerdict::not_in_code_page), Verdict(L"C:\\Quillet", flagged));
}

} // namespace
