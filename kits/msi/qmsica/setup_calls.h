// Calling qsetup.dll and qremove.dll exports by name, with the texts they take:
// ANSI texts of the system code page.
#pragma once

#include "folder_rule.h"
#include "package_dll.h"

namespace qmsica {

// The text in the system code page; false when a character has no byte of its
// own there (it would reach the DLL as "?" or a look-alike). The bytes are
// followed by a NUL that the size does not count.
bool ToAnsi(const wchar_t* text, DWORD count, Bytes& ansi);
// The ANSI bytes back as UTF-16.
void FromAnsi(const char* ansi, Text& text);

// Whether FOLDER, the Installer's INSTALLDIR, breaks the installation folder
// rule every kit runs (kits/common/folder_judge.h); WHY then gets the reason,
// for the log.
bool FolderRefusal(const Text& folder, Text& why);

} // namespace qmsica
