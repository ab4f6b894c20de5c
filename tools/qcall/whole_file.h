// A whole file read through the platform's own file calls: qcall is linked
// statically, and <fstream> would bring libstdc++'s locale and stream code
// (two thirds of the program) with it for this one read.
#pragma once

#include <string>

namespace qcall {

// The bytes of the file at `path`, opened as fopen(path, "rb") opens it: for
// reading, while others may read and write it. False when it cannot be opened
// or read; `bytes` then holds what was read before the fault.
bool ReadWholeFile(const std::string& path, std::string& bytes);

} // namespace qcall
