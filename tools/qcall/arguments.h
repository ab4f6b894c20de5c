// Reading the words of a call into the argument record of its form, one
// reader a form. A reader says which argument does not fit and why; the
// caller puts the form's usage before that.
#pragma once

#include "steps.h"

#include <string>
#include <vector>

namespace qcall {

// A name that an earlier line gave (NAME = ...), with the step whose result
// it holds now: a later NAME = ... line gives the name its own call's result.
struct HandleName {
    std::string name;
    std::size_t step;
};
using HandleNames = std::vector<HandleName>;

// True with the whole record in `arguments`; false with `detail`, what does
// not fit. The number of words fits the form already.
using Reader = bool(const std::vector<Word>& words, const HandleNames& names, Arguments& arguments,
                    std::string& detail);

Reader ReadSetup;    // WINDOW INTEGER TEXT
Reader ReadText;     // TEXT
Reader ReadOpenFile; // NAME MODE
Reader ReadClose;    // HANDLE
Reader ReadRead;     // HANDLE COUNT
Reader ReadWrite;    // HANDLE TEXT [COUNT]
Reader ReadSeek;     // HANDLE DISTANCE ORIGIN
Reader ReadHook;     // VALUE VALUE VALUE

} // namespace qcall
