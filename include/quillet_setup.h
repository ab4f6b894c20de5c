/*
 * quillet_setup.h: the exports of qsetup.dll and qremove.dll, as the Quillet
 * setup and removal engines call them. CALLING.txt beside this header says
 * what each export does; this file gives the types.
 *
 * Both DLLs are 32-bit. Every export uses the stdcall convention (__stdcall,
 * WINAPI): the caller pushes the arguments last to first and the export
 * removes them from the stack itself. No import library is shipped: an engine
 * loads the DLL with LoadLibraryA, finds each export with GetProcAddress under
 * its exported name and calls it through the pointer type given here. Every
 * exported name is the plain name declared below, except one:
 *
 *   IsStringEnglish is exported only under the decorated symbol
 *   QSETUP_ISSTRINGENGLISH_SYMBOL, "?IsStringEnglish@@YGHPAE@Z": the name with
 *   its parameter list, one pointer to unsigned char (YG: __stdcall, H: int
 *   result, PAE: unsigned char *, @Z: end of the list). GetProcAddress(dll,
 *   "IsStringEnglish") finds nothing.
 *
 * Every argument and result is 32 bits wide. Texts are NUL-terminated ANSI
 * texts of the system code page. Valid C89 and C++.
 */
#ifndef QUILLET_SETUP_H
#define QUILLET_SETUP_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- qsetup.dll --------------------------------------------------------- */

/* The setup call form: the setup engine's window, a pointer to a 32-bit
 * integer, and the script's own text buffer, which an export may rewrite in
 * place but never makes longer (its size is not passed). */
typedef int(__stdcall* QSETUP_SETUP_FORM)(HWND window, int* integer, char* text);

int __stdcall GetName(HWND window, int* integer, char* text);
int __stdcall EnumExchangeExt(HWND window, int* integer, char* text);
int __stdcall DelSpase(HWND window, int* integer, char* text);
int __stdcall CheckPlatform(HWND window, int* integer, char* text);
int __stdcall CheckVersion(HWND window, int* integer, char* text);

/* Look it up by this symbol, not by its name (see the top of this file). */
#define QSETUP_ISSTRINGENGLISH_SYMBOL "?IsStringEnglish@@YGHPAE@Z"
typedef int(__stdcall* QSETUP_ISSTRINGENGLISH)(unsigned char* text);
int __stdcall IsStringEnglish(unsigned char* text);

/* The 16-bit Windows file functions over 32-bit handles: a handle is the one
 * CreateFileA returned, -1 a failure. Counts are unsigned, as ReadFile's and
 * WriteFile's are; the seek distance is signed and has no high part. */
typedef int(__stdcall* QSETUP_OPENFILE32)(const char* name, void* ignored, int mode);
typedef int(__stdcall* QSETUP_LCLOSE32)(int file);
typedef int(__stdcall* QSETUP_LREAD32)(int file, void* buffer, unsigned int count);
typedef int(__stdcall* QSETUP_LWRITE32)(int file, const void* buffer, unsigned int count);
typedef int(__stdcall* QSETUP_LLSEEK32)(int file, int distance, int origin);

int __stdcall OpenFile32(const char* name, void* ignored, int mode);
int __stdcall _lclose32(int file);
int __stdcall _lread32(int file, void* buffer, unsigned int count);
int __stdcall _lwrite32(int file, const void* buffer, unsigned int count);
int __stdcall _llseek32(int file, int distance, int origin);

/* ---- qremove.dll -------------------------------------------------------- */

/* The removal engine's hooks: three 32-bit values, none of them read. Also
 * found by ordinal: UninstInitialize is 1, UninstUnInitialize 2. */
typedef int(__stdcall* QREMOVE_HOOK)(DWORD first, DWORD second, DWORD third);

int __stdcall UninstInitialize(DWORD first, DWORD second, DWORD third);
int __stdcall UninstUnInitialize(DWORD first, DWORD second, DWORD third);

#ifdef __cplusplus
}
#endif

#endif /* QUILLET_SETUP_H */
