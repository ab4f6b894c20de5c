#include "folder_judge.h"

namespace qfolder {
namespace {

// A folder the rule can take has at most kFolderMaxBytes bytes; one this much
// longer is refused as too long whatever else it holds.
constexpr int kRoom = 512;

// How the system code page spells CHARACTER exactly, in at most two bytes,
// into SPELT (NUL-terminated); empty when it has no character of its own for it.
void SpellExactly(wchar_t character, char (&spelt)[3])
{
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL usedDefault = FALSE;
    char bytes[2];
    const int size = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, &character, 1, bytes, sizeof bytes,
                                         nullptr, utf8 ? nullptr : &usedDefault);
    wchar_t back[2];
    if (size <= 0 || usedDefault || MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, size, back, 2) != 1
        || back[0] != character)
        return;
    for (int i = 0; i < size; ++i)
        spelt[i] = bytes[i];
}

CodePageLeads SystemLeads()
{
    CodePageLeads leads{};
    for (unsigned b = 0; b < 256; ++b)
        leads.lead[b] = IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(b)) != FALSE;
    for (int d = 0; d < kDevicePortOtherDigits; ++d)
        SpellExactly(static_cast<wchar_t>(kDevicePortDigits[kDevicePortAsciiDigits + d]), leads.port_digits[d]);
    return leads;
}

} // namespace

FolderVerdict JudgeAnsiFolder(const char* folder)
{
    const CodePageLeads leads = SystemLeads();
    return JudgeFolder(folder != nullptr ? std::string_view(folder, lstrlenA(folder)) : std::string_view(), leads);
}

FolderVerdict JudgeWideFolder(const wchar_t* folder, int length)
{
    const CodePageCalls system = {GetACP, WideCharToMultiByte, MultiByteToWideChar};
    return JudgeWideFolder(folder, length, system);
}

FolderVerdict JudgeWideFolder(const wchar_t* folder, int length, const CodePageCalls& calls)
{
    if (folder == nullptr || length <= 0)
        return FolderVerdict::not_full_path;
    if (length >= kRoom)
        return FolderVerdict::too_long;
    // WC_NO_BEST_FIT_CHARS and the default-character flag say whether a
    // character has no byte of its own; the UTF-8 code page takes neither (and
    // spells every character). The way back catches what both would miss.
    const bool utf8 = calls.acp() == CP_UTF8;
    BOOL usedDefault = FALSE;
    char ansi[kRoom * 2];
    const int size = calls.to_ansi(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, folder, length, ansi, sizeof ansi - 1,
                                   nullptr, utf8 ? nullptr : &usedDefault);
    if (size <= 0)
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? FolderVerdict::too_long : FolderVerdict::not_in_code_page;
    if (usedDefault)
        return FolderVerdict::not_in_code_page;
    wchar_t back[kRoom];
    if (calls.to_wide(CP_ACP, MB_ERR_INVALID_CHARS, ansi, size, back, kRoom) != length)
        return FolderVerdict::not_in_code_page;
    for (int i = 0; i < length; ++i)
        if (back[i] != folder[i])
            return FolderVerdict::not_in_code_page;
    ansi[size] = '\0';
    const CodePageLeads leads = SystemLeads();
    return JudgeFolder(std::string_view(ansi, static_cast<std::size_t>(size)), leads);
}

} // namespace qfolder
