// The records that pass from one stage of a qcall run to the next. Reading
// turns the script (or the command line) into lines; preparing loads the DLLs,
// finds the exports and reads each call's words into the argument record of
// its form, making the steps; running makes the calls and runs the directives.
// Each record is made whole by one stage and only read by the later ones.
#pragma once

#include <windows.h>

#include "text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qcall {

// Where a line was written: a script's file and line, or the command line.
struct Place {
    std::string file; // empty for the command line
    int line = 0;
};

// "file:line: " or empty, before a message about the line.
inline std::string Where(const Place& place)
{
    return place.file.empty() ? std::string() : Printable(place.file) + ":" + std::to_string(place.line) + ": ";
}

// A call as its line wrote it: [NAME =] DLL EXPORT ARGUMENT...
struct CallLine {
    Place place;
    std::string assign; // the NAME that the call's result gets, or empty
    std::string dll;
    std::string symbol;
    std::vector<Word> words; // the arguments, as yet unread
};

struct DirectiveForm;

// A directive: @name arguments... (@echo keeps the rest of its line in text).
struct Directive {
    Place place;
    const DirectiveForm* form = nullptr;
    std::string text;
    std::vector<Word> arguments;
};

// What reading gives: a line of the script, in its order.
using ParsedLine = std::variant<CallLine, Directive>;

// The arguments of a call, one record a call form, each read whole from the
// call's words by its form's reader.

// A HANDLE: the number written, or the result of the earlier call whose
// NAME = ... line gave the name (that call's index among the steps).
struct ResultOf {
    std::size_t step;
};
using HandleArgument = std::variant<std::uint32_t, ResultOf>;

// A text passed in a buffer; none for the bare word null, a null pointer.
using TextArgument = std::optional<std::string>;

struct SetupArguments { // WINDOW INTEGER TEXT
    std::uint32_t window;
    std::optional<std::uint32_t> integer; // none: a null pointer
    TextArgument text;
};
struct TextArguments { // TEXT
    TextArgument text;
};
struct OpenFileArguments { // NAME MODE
    TextArgument name;
    std::uint32_t mode;
};
struct CloseArguments { // HANDLE
    HandleArgument handle;
};
struct ReadArguments { // HANDLE COUNT
    HandleArgument handle;
    std::uint32_t count;
};
struct WriteArguments { // HANDLE TEXT [COUNT]
    HandleArgument handle;
    std::string data;
    std::uint32_t count;
};
struct SeekArguments { // HANDLE DISTANCE ORIGIN
    HandleArgument handle;
    std::uint32_t distance;
    std::uint32_t origin;
};
struct HookArguments { // VALUE VALUE VALUE
    std::array<std::uint32_t, 3> values;
};

using Arguments = std::variant<SetupArguments, TextArguments, OpenFileArguments, CloseArguments, ReadArguments,
                               WriteArguments, SeekArguments, HookArguments>;

struct CallForm;

// A call ready to run: its export found and its arguments read.
struct Call {
    CallLine line;
    HMODULE module;
    const void* address;
    const CallForm* form;
    Arguments arguments;
};

// What preparing gives: the lines in their order, each call ready to run.
using Step = std::variant<Call, Directive>;

} // namespace qcall
