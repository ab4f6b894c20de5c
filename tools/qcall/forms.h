// The call forms: one row a form holds how qcall reads its arguments, passes
// them and looks at what the export left behind; and one row an export names
// its form.
#pragma once

#include "guarded_buffer.h"
#include "program.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qcall {

// The handle value that no call hands over.
constexpr std::uint32_t kNoHandle = 0xFFFFFFFFu;

// What one call passes, and the buffers qcall looks at after it.
struct Frame {
    std::vector<std::uint32_t> arguments;
    std::string shown;            // the arguments as the call line prints them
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

struct CallForm {
    const char* usage;
    std::size_t fewest, most;     // the argument counts that fit
    // Reads the arguments into the call; `handles` are the names earlier lines gave.
    bool (*parse)(Call& call, const HandleNames& handles, Fault& fault);
    // The 32-bit arguments, with the buffers they point to.
    void (*marshal)(const Call& call, Frame& frame);
    Result (*result)(const Call& call, std::int32_t value);
    // Lines about the buffers as the call left them, with their warnings.
    void (*report)(const Call& call, Frame& frame, std::int32_t result, Warnings& warn);
    bool filesCall;               // a -1 result comes with the error the export left
};

// What an export of the setup call form may do with its text.
enum class TextUse { Read, Rewrite };

struct ExportForm {
    const char* dll;
    const char* symbol;           // as GetProcAddress finds it
    const CallForm& form;
    TextUse text;
};

const ExportForm* FindExportForm(const std::string& symbol);

// Fits the call's arguments to its form; fills in numbers, text and handle name.
bool CheckArguments(Call& call, const HandleNames& handles, Fault& fault);

// "    EXPORT USAGE" a line, for --help and for an export without a form.
std::string KnownExports();
// "DLL EXPORT" a line, one for every call form qcall knows, in its table's order.
std::string CallFormList();

} // namespace qcall
