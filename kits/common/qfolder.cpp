// qfolder.dll: the installation folder rule for the NSIS and Inno Setup kits,
// which load it from where they unpack qsetup.dll and call it by name before
// anything is installed. It carries no C runtime and keeps no state.
#include <windows.h>

#include "folder_judge.h"

namespace {

// Appends TEXT to OUT (ROOM units with the terminator, AT used), as much of it
// as fits; OUT stays terminated.
template <typename Out, typename In>
void Append(Out* out, int room, int& at, const In* text)
{
    for (; text != nullptr && *text != 0 && at < room - 1; ++text)
        out[at++] = static_cast<Out>(*text);
    out[at] = 0;
}

// WHY gets "The installation folder FOLDER TEXT.", cut to ROOM units.
template <typename Char>
int Answer(qfolder::FolderVerdict verdict, const Char* folder, Char* why, int room)
{
    if (why != nullptr && room > 0) {
        int at = 0;
        why[0] = 0;
        if (verdict != qfolder::FolderVerdict::accepted) {
            Append(why, room, at, "The installation folder ");
            Append(why, room, at, folder);
            Append(why, room, at, " ");
            Append(why, room, at, qfolder::FolderVerdictText(verdict));
            Append(why, room, at, ".");
        }
    }
    return static_cast<int>(verdict);
}

} // namespace

extern "C" BOOL WINAPI DllEntry(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

// Reads FOLDER (UTF-16, as a Unicode engine holds it); writes into WHY (ROOM
// characters with the terminator; may be null) the sentence that tells the
// user why the folder is refused, or an empty text. Returns 0 when the folder
// is taken, else the number of the reason (FolderVerdict).
extern "C" int WINAPI QuilletFolderRuleW(const wchar_t* folder, wchar_t* why, int room)
{
    const int length = folder != nullptr ? lstrlenW(folder) : 0;
    return Answer(qfolder::JudgeWideFolder(folder, length), folder, why, room);
}

// The same for FOLDER and WHY in the system code page, as an ANSI engine holds them.
extern "C" int WINAPI QuilletFolderRuleA(const char* folder, char* why, int room)
{
    return Answer(qfolder::JudgeAnsiFolder(folder), folder, why, room);
}
