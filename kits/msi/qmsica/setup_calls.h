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

// Why GetName cannot take FOLDER (ANSI) as its directory, for the log, or
// null when it can (logic/folder_check.h).
const wchar_t *FolderRefusal(const Bytes &folder);

}  // namespace qmsica
