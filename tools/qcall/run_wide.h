// What holds for a whole qcall run rather than for one stage or one step:
// the options it was started with, and the exit status it ends with, with the
// fault that decided it.
#pragma once

#include <string>

namespace qcall {

// Exit statuses. Every fault found before the first call has its own.
enum Status {
    kSuccess = 0,
    kWarning = 1,     // the run finished, but a call broke its call form, or a directive failed
    kUsage = 2,       // options, script syntax, arguments that do not fit the call form
    kNotLoadable = 3, // a DLL that cannot be loaded
    kNoExport = 4,    // an export that the DLL does not have
    kCrashed = 5,     // an export raised an exception
};

struct Fault {
    Status status;
    std::string message;
};

struct Options {
    bool trace = false;
    bool answerOk = false;
};

} // namespace qcall
