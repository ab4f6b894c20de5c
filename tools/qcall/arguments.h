// Reading the words of a call into the arguments of its form, one reader a
// form; each fault names the form and the argument that does not fit.
#pragma once

#include "program.h"

#include <string>

namespace qcall {

using Reader = bool(Call& call, const HandleNames& handles, Fault& fault);

Reader ReadSetup;      // WINDOW INTEGER TEXT
Reader ReadText;       // TEXT
Reader ReadOpenFile;   // NAME MODE
Reader ReadClose;      // HANDLE
Reader ReadRead;       // HANDLE COUNT
Reader ReadWrite;      // HANDLE TEXT [COUNT]
Reader ReadSeek;       // HANDLE DISTANCE ORIGIN
Reader ReadHook;       // VALUE VALUE VALUE

// A word as a fault message shows it: quoted as written, or 'literal'.
std::string Shown(const Word& word);

// Sets the fault for arguments that do not fit the call's form; false.
bool ArgumentFault(const Call& call, const std::string& detail, Fault& fault);

} // namespace qcall
