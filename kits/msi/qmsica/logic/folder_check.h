// Whether GetName can take an installation folder as its directory, decided
// before it is called: GetName cuts its text at the first ";" that begins a
// character (the bytes 0x81-0x9F and 0xE0-0xFC begin a two-byte character
// whatever the code page) and forms the path of qrunner.exe in 511 bytes.
#pragma once

#include <string_view>

namespace qmsica {

enum class FolderProblem {
    none,
    no_backslash,  // the folder does not end in "\", so names appended to it would not be inside it
    too_long,      // with "qrunner.exe" appended it passes GetName's 511 bytes
    semicolon,     // a ";" begins a character: GetName would take the text before it
};

// FOLDER is the ANSI text the action hands GetName before its own ";".
FolderProblem CheckGetNameFolder(std::string_view folder);

}  // namespace qmsica
