/*
 * Converts texts between UTF-16 and the system ANSI code page for the setup DLLs, accepting a
 * conversion only when it converts back unchanged. It also turns the shared folder judge's verdict
 * into a reason for the log.
 */
#include "setup_calls.h"

#include "folder_judge.h"

namespace qmsica {

bool ToAnsi(const wchar_t* text, DWORD count, Bytes& ansi)
{
    ansi.Clear();
    if (count) {
        // The first call only measures: a size of 0 or less leaves room null, and the conversion
        // fails.
        int size = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
        unsigned char* room = size > 0 ? ansi.Grow(static_cast<DWORD>(size)) : nullptr;
        if (!room
            || WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(count), reinterpret_cast<char*>(room), size,
                                   nullptr, nullptr)
                   != size)
            return false;
    }
    // Pushing a NUL and then truncating leaves the NUL after the bytes but outside the size, so
    // FromAnsi below can read data() as a C string.
    ansi.Push(0);
    ansi.Truncate(ansi.size() - 1);
    if (ansi.failed())
        return false;
    // Exact only when the bytes convert back to the same text: this holds for
    // every code page, the UTF-8 one and those with best-fit letters included.
    Text back;
    FromAnsi(reinterpret_cast<const char*>(ansi.data()), back);
    // A dropped character changes the size; a look-alike character keeps the size but fails the
    // unit-by-unit check below.
    if (back.failed() || back.size() != count)
        return false;
    for (DWORD i = 0; i < count; ++i)
        if (back.c_str()[i] != text[i])
            return false;
    return true;
}

void FromAnsi(const char* ansi, Text& text)
{
    text.Clear();
    int length = static_cast<int>(Length(ansi));
    if (length == 0)
        return;
    int size = MultiByteToWideChar(CP_ACP, 0, ansi, length, nullptr, 0);
    // This fills the text with placeholders so buffer() has room for the second conversion to
    // overwrite.
    for (int i = 0; i < size; ++i)
        text.Char(L' ');
    // Any failure leaves the text empty rather than half converted.
    if (size <= 0 || text.failed() || MultiByteToWideChar(CP_ACP, 0, ansi, length, text.buffer(), size) != size)
        text.Clear();
}

bool FolderRefusal(const Text& folder, Text& why)
{
    const qfolder::FolderVerdict verdict = qfolder::JudgeWideFolder(folder.c_str(), static_cast<int>(folder.size()));
    if (verdict == qfolder::FolderVerdict::accepted)
        return false;
    // Each byte of the verdict's text is appended to WHY, which is not cleared first.
    for (const char* c = qfolder::FolderVerdictText(verdict); *c; ++c)
        why.Char(static_cast<wchar_t>(*c));
    return true;
}

} // namespace qmsica
