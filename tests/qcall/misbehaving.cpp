// A DLL that breaks the call forms on purpose, for the warnings of qcall: each
// export carries the name of a real export and does one thing a real one
// must not (EnumExchangeExt one of two).
#include <windows.h>

namespace {

void Upper(char* text)
{
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
}

} // namespace

extern "C" {

// cdecl: leaves its twelve argument bytes on the stack.
__declspec(dllexport) int __cdecl CheckPlatform(HWND, int*, char*)
{
    return 1;
}

// Cuts the text at its semicolon, as the real one does, then marks the byte
// behind the new NUL, still inside the caller's buffer.
__declspec(dllexport) int __stdcall GetName(HWND, int*, char* text)
{
    char* cut = text;
    while (*cut != '\0' && *cut != ';')
        ++cut;
    if (*cut == ';' && cut[1] != '\0') {
        cut[0] = '\0';
        cut[1] = '!';
    }
    return 1;
}

// Writes two bytes past the text's NUL.
__declspec(dllexport) int __stdcall DelSpase(HWND, int*, char* text)
{
    const int length = lstrlenA(text);
    text[length + 1] = 'X';
    text[length + 2] = 'Y';
    return 1;
}

// Two faults, chosen by the integer: without one (as the leak test of the
// Wine suite calls it) it opens a key and never closes it; with one it
// upper-cases the name it was only to look for, in the caller's buffer.
__declspec(dllexport) int __stdcall EnumExchangeExt(HWND, int* integer, char* name)
{
    if (integer == nullptr) {
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key);
        return 0;
    }
    Upper(name);
    return 1;
}

// Upper-cases the text it was only to judge. misbehaving.def exports it
// under the decorated symbol of the real one.
int __stdcall IsStringEnglishStandIn(unsigned char* text)
{
    Upper(reinterpret_cast<char*>(text));
    return 1;
}

// Fills the argument it must ignore.
__declspec(dllexport) int __stdcall OpenFile32(const char*, void* ignored, int)
{
    static_cast<char*>(ignored)[0] = 0;
    return -1;
}

// Declares a second argument that its call form does not have and writes
// it: stdcall, it removes eight bytes where the caller pushed four, and its
// write lands in the caller's stack above the arguments.
__declspec(dllexport) int __stdcall _lclose32(int, int second)
{
    lstrcpynA(reinterpret_cast<char*>(&second), "bad", sizeof second);
    return 0;
}

// Reads through a null pointer.
__declspec(dllexport) int __stdcall CheckVersion(HWND, int* integer, char*)
{
    return *static_cast<volatile int*>(integer) + 4;
}

} // extern "C"
