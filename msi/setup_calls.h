// Calling qsetup.dll and qremove.dll exports by name, with the texts they take:
// ANSI texts of the system code page.
#pragma once

#include "package_dll.h"

namespace qmsica {

// The text in the system code page; false when a character has no byte of its
// own there (it would reach the DLL as "?" or a look-alike). The bytes are
// followed by a NUL that the size does not count.
bool ToAnsi(const wchar_t *text, DWORD count, Bytes &ansi);
// The ANSI bytes back as UTF-16.
void FromAnsi(const char *ansi, Text &text);

// Why GetName cannot take FOLDER (ANSI, ending in a backslash) as its
// directory, or null when it can: GetName cuts its text at the first ";" that
// begins a character (the lead bytes 0x81-0x9F and 0xE0-0xFC take the next
// byte with them, whatever the code page), and forms the path of qrunner.exe
// in buffers of 511 bytes.
const wchar_t *FolderRefusal(const Bytes &folder);

}  // namespace qmsica
