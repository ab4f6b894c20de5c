#include "forms.h"

#include "open_modes.h"
#include "report.h"
#include "stack_call.h"

#include <algorithm>
#include <string_view>

namespace qcall {

// Neither constexpr nor defined: a .def file that names a form the table of
// forms lacks stops the compilation at the row of the export table that names it.
void NoCallFormOfThisName();

namespace {

using probe::GuardedBuffer;
using Results = std::vector<std::uint32_t>;

// The size of the OFSTRUCT that the 16-bit OpenFile filled in, for the
// argument that OpenFile32 ignores.
constexpr std::size_t kIgnoredBlock = 136;
// Read data beyond this is left out of the transcript.
constexpr std::size_t kShownData = 4096;

std::string Signed(std::uint32_t value)
{
    return std::to_string(static_cast<std::int32_t>(value));
}

// The text in a guarded buffer of exactly its length and NUL; its address, or
// 0 for null.
std::uint32_t PassText(const TextArgument& text, Frame& frame)
{
    frame.text = GuardedBuffer::Text(text.value_or(""));
    return text ? frame.text.argument() : 0;
}

std::string ShownText(const TextArgument& text)
{
    return text ? Quote(*text) : "null";
}

// The handle as written, or the result of the call whose line gave its name.
std::uint32_t Value(const HandleArgument& handle, const Results& results)
{
    const ResultOf* named = std::get_if<ResultOf>(&handle);
    return named != nullptr ? results[named->step] : std::get<std::uint32_t>(handle);
}

// Only the codes that do something are named: a sharing flag alone is a code
// that OpenFile32 turns down.
std::string ModeText(std::uint32_t mode)
{
    const probe::OpenModeName* named = probe::FindOpenModeName(mode);
    if (named == nullptr || named->alone == probe::ModeEffect::None)
        return Hex(mode);
    return Hex(mode) + " " + named->name;
}

std::string OriginText(std::uint32_t origin)
{
    const char* name = OriginName(origin);
    return name != nullptr ? std::to_string(origin) + " " + name : Hex(origin);
}

// Passing the arguments: one function a form's record.

void Pass(const SetupArguments& a, const Results&, Frame& frame)
{
    frame.integer = a.integer.value_or(0);
    const std::uint32_t integer = a.integer ? probe::Argument(&frame.integer) : 0;
    frame.arguments = {a.window, integer, PassText(a.text, frame)};
    frame.shown = Hex(a.window) + ", " + (a.integer ? "&" + Signed(*a.integer) : "null") + ", " + ShownText(a.text);
}

void Pass(const TextArguments& a, const Results&, Frame& frame)
{
    frame.arguments = {PassText(a.text, frame)};
    frame.shown = ShownText(a.text);
}

void Pass(const OpenFileArguments& a, const Results&, Frame& frame)
{
    frame.ignored = GuardedBuffer::Room(kIgnoredBlock);
    frame.arguments = {PassText(a.name, frame), frame.ignored.argument(), a.mode};
    frame.shown = ShownText(a.name) + ", &ignored, " + ModeText(a.mode);
}

void Pass(const CloseArguments& a, const Results& results, Frame& frame)
{
    const std::uint32_t handle = Value(a.handle, results);
    frame.arguments = {handle};
    frame.shown = HandleText(handle);
}

void Pass(const ReadArguments& a, const Results& results, Frame& frame)
{
    const std::uint32_t handle = Value(a.handle, results);
    frame.data = GuardedBuffer::Room(a.count);
    frame.arguments = {handle, frame.data.argument(), a.count};
    frame.shown = HandleText(handle) + ", buffer, " + std::to_string(a.count);
}

void Pass(const WriteArguments& a, const Results& results, Frame& frame)
{
    const std::uint32_t handle = Value(a.handle, results);
    // The data without a NUL: the count says how much the export may read.
    frame.data = GuardedBuffer::Data(a.data);
    frame.arguments = {handle, frame.data.argument(), a.count};
    frame.shown = HandleText(handle) + ", " + Quote(a.data.substr(0, a.count)) + ", " + std::to_string(a.count);
}

void Pass(const SeekArguments& a, const Results& results, Frame& frame)
{
    const std::uint32_t handle = Value(a.handle, results);
    frame.arguments = {handle, a.distance, a.origin};
    frame.shown = HandleText(handle) + ", " + Signed(a.distance) + ", " + OriginText(a.origin);
}

void Pass(const HookArguments& a, const Results&, Frame& frame)
{
    frame.arguments.assign(a.values.begin(), a.values.end());
    frame.shown = Hex(a.values[0]) + ", " + Hex(a.values[1]) + ", " + Hex(a.values[2]);
}

// The result: a number, or the handle OpenFile32 opened.

template <typename Record>
Result Outcome(const Record&, std::int32_t value)
{
    return {std::to_string(value)};
}

Result Outcome(const OpenFileArguments& a, std::int32_t value)
{
    const probe::ModeEffect effect = probe::EffectOf(a.mode);
    const auto handle = static_cast<std::uint32_t>(value);
    if (value == -1 || effect == probe::ModeEffect::None || effect == probe::ModeEffect::Deletes)
        return {std::to_string(value)};
    if (effect == probe::ModeEffect::Opens)
        return {ResultLabel(LabelKind::File, handle, true), handle};
    // OF_EXIST closes the file before it returns: the value names a handle
    // that is closed already, and the caller owns nothing.
    return {ResultLabel(LabelKind::File, handle, false)};
}

// After the call: the buffers as the export left them.

// A text the export may only read must come back byte for byte; one it may
// rewrite must end within its buffer, with nothing changed behind its new NUL.
void ReportText(const TextArgument& given, TextUse use, const Frame& frame, Warnings& warn)
{
    if (!given)
        return;
    const GuardedBuffer& text = frame.text;
    const std::string size = std::to_string(text.room());
    Line("  text " + Quote(text.text()));
    warn(!text.guardIntact(), "wrote past the end of its text (" + size + " bytes with the NUL)");
    const std::string after = text.contents();
    if (use == TextUse::Read) {
        warn(after != *given + '\0', "changed the text it was given, which it must only read");
        return;
    }
    warn(after.find('\0') == std::string::npos,
         "left no NUL in the " + size + " bytes of its text: the text it wrote is longer than the one it was given");
    const std::size_t behind = ChangedBehindNewEnd(*given, after);
    warn(behind != std::string::npos, "changed the byte at offset " + std::to_string(behind) + " of the " + size
                                          + " bytes of its text, behind the NUL that ends its new text");
}

// A form whose record has no buffer: nothing to look at.
template <typename Record>
void Report(const Record&, const CallForm&, const Frame&, Warnings&, std::int32_t)
{
}

void Report(const SetupArguments& a, const CallForm& form, const Frame& frame, Warnings& warn, std::int32_t)
{
    if (a.integer)
        Line("  integer " + Signed(frame.integer));
    ReportText(a.text, form.text, frame, warn);
}

void Report(const TextArguments& a, const CallForm& form, const Frame& frame, Warnings& warn, std::int32_t)
{
    ReportText(a.text, form.text, frame, warn);
}

void Report(const OpenFileArguments& a, const CallForm&, const Frame& frame, Warnings& warn, std::int32_t)
{
    const std::string untouched(kIgnoredBlock, static_cast<char>(GuardedBuffer::kGuardByte));
    warn(!frame.ignored.guardIntact() || frame.ignored.contents() != untouched,
         "wrote into its second argument, which it must ignore");
    warn(frame.text.contents() != a.name.value_or("") + '\0' || !frame.text.guardIntact(),
         "changed the file name it was given");
}

void Report(const ReadArguments& a, const CallForm&, const Frame& frame, Warnings& warn, std::int32_t result)
{
    if (result > 0 && static_cast<std::uint32_t>(result) <= a.count) {
        const std::string read = frame.data.contents().substr(0, static_cast<std::size_t>(result));
        Line("  data " + Quote(read.substr(0, kShownData)) + (read.size() > kShownData ? "..." : ""));
    }
    warn(!frame.data.guardIntact(), "wrote past the " + std::to_string(a.count) + " bytes it was asked to read");
}

void Report(const WriteArguments& a, const CallForm&, const Frame& frame, Warnings& warn, std::int32_t)
{
    warn(frame.data.contents() != a.data || !frame.data.guardIntact(), "changed the data it was given to write");
}

// The forms by the names the .def files give them. An export of the setup
// form may rewrite its text or only read it: two rows.
constexpr CallForm kCallForms[] = {
    {"setup-rewrite", "WINDOW INTEGER TEXT", 3, 3, ReadSetup, TextUse::Rewrite, false},
    {"setup-read", "WINDOW INTEGER TEXT", 3, 3, ReadSetup, TextUse::Read, false},
    {"text", "TEXT", 1, 1, ReadText, TextUse::Read, false},
    {"open-file", "NAME MODE", 2, 2, ReadOpenFile, TextUse::Read, true},
    {"close", "HANDLE", 1, 1, ReadClose, TextUse::Read, true},
    {"read", "HANDLE COUNT", 2, 2, ReadRead, TextUse::Read, true},
    {"write", "HANDLE TEXT [COUNT]", 2, 3, ReadWrite, TextUse::Read, true},
    {"seek", "HANDLE DISTANCE ORIGIN", 3, 3, ReadSeek, TextUse::Read, true},
    {"hook", "VALUE VALUE VALUE", 3, 3, ReadHook, TextUse::Read, false},
};

consteval const CallForm& FormNamed(std::string_view name)
{
    for (const CallForm& form : kCallForms)
        if (name == form.name)
            return form;
    NoCallFormOfThisName();
    return kCallForms[0];
}

// Every export of qsetup.dll and qremove.dll with its form, in the order of
// the .def files.
constexpr ExportForm kExports[] = {
#include "qcall_exports.inc"
};

} // namespace

void Warnings::operator()(bool broken, const std::string& what)
{
    if (!broken)
        return;
    Line("  warning: " + symbol_ + " " + what);
    clean_ = false;
}

const ExportForm* FindExportForm(const std::string& symbol)
{
    const auto* found = std::find_if(std::begin(kExports), std::end(kExports),
                                     [&](const ExportForm& e) { return symbol == e.symbol; });
    return found == std::end(kExports) ? nullptr : found;
}

bool ArgumentsOf(const CallLine& line, const CallForm& form, const HandleNames& names, Arguments& arguments,
                 Fault& fault)
{
    const std::size_t n = line.words.size();
    std::string detail;
    if (n < form.fewest || n > form.most)
        detail = std::to_string(n) + (n == 1 ? " argument given" : " arguments given");
    else if (form.read(line.words, names, arguments, detail))
        return true;
    fault = {kUsage, Where(line.place) + line.symbol + " takes " + form.usage + ": " + detail};
    return false;
}

void Marshal(const Call& call, const std::vector<std::uint32_t>& results, Frame& frame)
{
    std::visit([&](const auto& record) { Pass(record, results, frame); }, call.arguments);
}

Result ResultFor(const Call& call, std::int32_t value)
{
    return std::visit([&](const auto& record) { return Outcome(record, value); }, call.arguments);
}

void ReportBuffers(const Call& call, const Frame& frame, Warnings& warn, std::int32_t value)
{
    std::visit([&](const auto& record) { Report(record, *call.form, frame, warn, value); }, call.arguments);
}

std::string KnownExports()
{
    std::string text;
    for (const ExportForm& e : kExports)
        text += std::string("    ") + e.symbol + " " + e.form.usage + "\n";
    return text;
}

std::string CallFormList()
{
    std::string text;
    for (const ExportForm& e : kExports)
        text += std::string(e.dll) + " " + e.symbol + "\n";
    return text;
}

} // namespace qcall
