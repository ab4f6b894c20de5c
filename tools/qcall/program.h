// Reading a qcall run and preparing it: the lines of a script (or the one call
// of a command line), then every DLL loaded, every export found and every
// call's arguments read before the first step runs.
#pragma once

#include "run_wide.h"
#include "steps.h"

#include <string>
#include <vector>

namespace qcall {

// Reads a script: one call or directive a line, # comments, blank lines.
bool ParseScript(const std::string& path, std::vector<ParsedLine>& lines, Fault& fault);
// The call given on the command line: DLL EXPORT ARGUMENT...
bool ParseCommandLine(const std::vector<std::string>& words, std::vector<ParsedLine>& lines, Fault& fault);

// Loads the DLLs, finds the exports and reads every call's arguments; makes
// no call. The steps stand in the order of the lines.
bool Prepare(std::vector<ParsedLine> lines, std::vector<Step>& steps, Fault& fault);

} // namespace qcall
