// The registry functions EnumExchangeExt reads, deletes and writes values
// with, of one character width.
//
// On the NT family the registry keeps names and texts in UTF-16, and its ANSI
// functions convert them through the code page on the way out and back in: a
// character outside the code page comes back as '?', and a text of odd length
// or without its NUL comes back altered. So the values go through the wide
// functions, which hand over the stored bytes as they are. The 95 family keeps
// the registry in ANSI and has the wide functions only as stubs that answer
// ERROR_CALL_NOT_IMPLEMENTED, and some of its builds lack them altogether:
// they are looked up when the export runs, never imported, so that the DLL
// loads there, and the ANSI functions serve instead.
#pragma once

#include <windows.h>

namespace qsetup {

// The native read's information classes: the value's name, type and data
// (KEY_VALUE_FULL_INFORMATION, laid out as a journal record), or its type and
// data behind a 12-byte header (KEY_VALUE_PARTIAL_INFORMATION); and the
// statuses it answers besides success.
inline constexpr DWORD kFullInformation = 1;
inline constexpr DWORD kPartialInformation = 2;
inline constexpr DWORD kPartialHeader = 12;
inline constexpr LONG kNameNotFound = static_cast<LONG>(0xC0000034);
inline constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);
inline constexpr LONG kNotImplemented = static_cast<LONG>(0xC0000002);

// The counted name the native read takes (a UNICODE_STRING).
struct CountedName {
    USHORT bytes;
    USHORT room;
    const void* text;
};

// NtQueryValueKey and RegQueryValueExA.
using NativeQuery = LONG(WINAPI*)(HANDLE key, const CountedName* name, DWORD informationClass, void* information,
                                  DWORD size, DWORD* needed);
using AnsiQuery = LONG(WINAPI*)(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);

// The registry and case functions of one character width. The ANSI and wide
// forms take the same arguments but for the width of a name's characters, so
// one code path serves both through these pointers. A value is read, on the
// NT family, with the native call into the run's own buffer: RegQueryValueExW
// reads a value of more than a few hundred bytes into a block of its own and
// copies it, so a value would need twice its size of a 32-bit caller's
// address space, in two pieces. The native read also gives the name as the
// key stores it.
struct Registry {
    LONG(WINAPI* enumValue)(HKEY, DWORD, void*, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*);
    NativeQuery nativeQuery; // null on the 95 family, which reads with ansiQuery
    AnsiQuery ansiQuery;
    LONG(WINAPI* deleteValue)(HKEY, const void*);
    LONG(WINAPI* setValue)(HKEY, const void*, DWORD, DWORD, const BYTE*, DWORD);
    // Folds the letter case of the given number of characters in place.
    DWORD(WINAPI* upper)(void*, DWORD);
    DWORD charBytes;
    // Whether the platform lists a key's values sorted by name (Wine) rather
    // than in the order they were created (Windows).
    bool sortedListing;
};

// GetProcAddress gives every function under one type; the address is the function's.
template <typename F>
F FunctionAt(FARPROC address)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(address));
}

// Fills `registry` with the wide functions; false when one is missing.
bool FindWideRegistry(Registry& registry);
// Fills `registry` with the ANSI functions.
void UseAnsi(Registry& registry);

// Whether `key` holds a value of this name (`bytes` long, NUL behind it):
// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_CALL_NOT_IMPLEMENTED from a
// stub, or ERROR_INVALID_FUNCTION for any other answer that kept the read
// from telling.
LONG Holds(HKEY key, const Registry& registry, const unsigned char* name, DWORD bytes);

// Writes a value of this name (NUL behind it), type and data, tried twice:
// whatever made the first write fail may have passed.
bool WriteValue(HKEY key, const Registry& registry, const unsigned char* name, DWORD type, const BYTE* data,
                DWORD length);

} // namespace qsetup
