// The call forms. One row a form holds its name (the one the .def files give
// each export), its usage, the argument counts that fit, its reader, what an
// export of the form may do with its text and whether a -1 result comes with
// an error; how the arguments are passed and what is looked at after the call
// follow from the form's argument record. The table of exports, which gives
// each export its form, is made from the .def files when qcall is built.
#pragma once

#include "arguments.h"
#include "guarded_buffer.h"
#include "run_wide.h"
#include "steps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qcall {

// The handle value that no call hands over.
constexpr std::uint32_t kNoHandle = 0xFFFFFFFFu;

// What one call passes, and the buffers qcall looks at after it. The
// arguments point into it: it stays where the caller made it.
struct Frame {
    std::vector<std::uint32_t> arguments;
    std::string shown; // the arguments as the call line prints them
    std::uint32_t integer = 0;
    probe::GuardedBuffer text = probe::GuardedBuffer::Room(0);
    probe::GuardedBuffer ignored = probe::GuardedBuffer::Room(0);
    probe::GuardedBuffer data = probe::GuardedBuffer::Room(0);
};

// The warning lines of one call; any of them makes the run end with status 1.
class Warnings {
public:
    explicit Warnings(const std::string& symbol) : symbol_(symbol) {}
    void operator()(bool broken, const std::string& what);
    bool clean() const { return clean_; }

private:
    const std::string& symbol_;
    bool clean_ = true;
};

// The result line's text, and the handle that the result hands to the caller.
struct Result {
    std::string text;
    std::uint32_t handedOver = kNoHandle;
};

// What an export may do with the text it is given.
enum class TextUse { Read, Rewrite };

struct CallForm {
    const char* name;
    const char* usage;
    std::size_t fewest, most; // the argument counts that fit
    Reader* read;
    TextUse text;
    bool filesCall; // a -1 result comes with the error the export left
};

struct ExportForm {
    const char* dll;
    const char* symbol; // as GetProcAddress finds it
    const CallForm& form;
};

const ExportForm* FindExportForm(const std::string& symbol);

// The line's words read into the argument record of `form`; `names` are the
// names earlier lines gave. The fault gives the form's usage.
bool ArgumentsOf(const CallLine& line, const CallForm& form, const HandleNames& names, Arguments& arguments,
                 Fault& fault);

// The 32-bit arguments, with the buffers they point to, and the call line's
// text of them. `results` holds each earlier step's result, which a handle
// name stands for.
void Marshal(const Call& call, const std::vector<std::uint32_t>& results, Frame& frame);
Result ResultFor(const Call& call, std::int32_t value);
// Lines about the buffers as the call left them, with their warnings.
void ReportBuffers(const Call& call, const Frame& frame, Warnings& warn, std::int32_t value);

// "    EXPORT USAGE" a line, for --help and for an export without a form.
std::string KnownExports();
// "DLL EXPORT" a line, one for every call form qcall knows, in its table's order.
std::string CallFormList();

} // namespace qcall
