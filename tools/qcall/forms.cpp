#include "forms.h"

#include "arguments.h"
#include "open_modes.h"
#include "quillet_setup.h"
#include "report.h"
#include "stack_call.h"

#include <algorithm>

namespace qcall {
namespace {

using probe::GuardedBuffer;

// The size of the OFSTRUCT that the 16-bit OpenFile filled in, for the
// argument that OpenFile32 ignores.
constexpr std::size_t kIgnoredBlock = 136;
// Read data beyond this is left out of the transcript.
constexpr std::size_t kShownData = 4096;

std::string Signed(std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); }

// The text argument in a guarded buffer of exactly its length and NUL; its
// address, or 0 for null.
std::uint32_t PassText(const Call& call, Frame& frame)
{
    frame.text = GuardedBuffer::Text(call.bytes);
    return call.textNull ? 0 : frame.text.argument();
}

std::string ShownText(const Call& call) { return call.textNull ? "null" : Quote(call.bytes); }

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

void MarshalSetup(const Call& call, Frame& frame)
{
    const auto& n = call.numbers;
    frame.integer = n[1];
    const std::uint32_t integer = call.integerNull ? 0 : probe::Argument(&frame.integer);
    frame.arguments = {n[0], integer, PassText(call, frame)};
    frame.shown = Hex(n[0]) + ", " + (call.integerNull ? "null" : "&" + Signed(n[1])) + ", " + ShownText(call);
}

void MarshalText(const Call& call, Frame& frame)
{
    frame.arguments = {PassText(call, frame)};
    frame.shown = ShownText(call);
}

void MarshalOpenFile(const Call& call, Frame& frame)
{
    frame.ignored = GuardedBuffer::Room(kIgnoredBlock);
    frame.arguments = {PassText(call, frame), frame.ignored.argument(), call.numbers[0]};
    frame.shown = ShownText(call) + ", &ignored, " + ModeText(call.numbers[0]);
}

void MarshalClose(const Call& call, Frame& frame)
{
    frame.arguments = {call.numbers[0]};
    frame.shown = HandleText(call.numbers[0]);
}

void MarshalRead(const Call& call, Frame& frame)
{
    const auto& n = call.numbers;
    frame.data = GuardedBuffer::Room(n[1]);
    frame.arguments = {n[0], frame.data.argument(), n[1]};
    frame.shown = HandleText(n[0]) + ", buffer, " + std::to_string(n[1]);
}

void MarshalWrite(const Call& call, Frame& frame)
{
    const auto& n = call.numbers;
    // The data without a NUL: the count says how much the export may read.
    frame.data = GuardedBuffer::Data(call.bytes);
    frame.arguments = {n[0], frame.data.argument(), n[1]};
    frame.shown = HandleText(n[0]) + ", " + Quote(call.bytes.substr(0, n[1])) + ", " + std::to_string(n[1]);
}

void MarshalSeek(const Call& call, Frame& frame)
{
    const auto& n = call.numbers;
    frame.arguments = n;
    frame.shown = HandleText(n[0]) + ", " + Signed(n[1]) + ", " + OriginText(n[2]);
}

void MarshalHook(const Call& call, Frame& frame)
{
    const auto& n = call.numbers;
    frame.arguments = n;
    frame.shown = Hex(n[0]) + ", " + Hex(n[1]) + ", " + Hex(n[2]);
}

Result OpenFileResult(const Call& call, std::int32_t value)
{
    const probe::ModeEffect effect = probe::EffectOf(call.numbers[0]);
    const auto handle = static_cast<std::uint32_t>(value);
    if (value == -1 || effect == probe::ModeEffect::None || effect == probe::ModeEffect::Deletes)
        return {std::to_string(value)};
    if (effect == probe::ModeEffect::Opens)
        return {ResultLabel(LabelKind::File, handle, true), handle};
    // OF_EXIST closes the file before it returns: the value names a handle
    // that is closed already, and the caller owns nothing.
    return {ResultLabel(LabelKind::File, handle, false)};
}

// A text the export may only read must come back byte for byte; one it may
// rewrite must end within its buffer, with nothing changed behind its new NUL.
void ReportText(const Call& call, Frame& frame, Warnings& warn)
{
    if (call.textNull)
        return;
    const GuardedBuffer& text = frame.text;
    const std::string size = std::to_string(text.room());
    Line("  text " + Quote(text.text()));
    warn(!text.guardIntact(), "wrote past the end of its text (" + size + " bytes with the NUL)");
    const std::string after = text.contents();
    if (call.form->text == TextUse::Read) {
        warn(after != call.bytes + '\0', "changed the text it was given, which it must only read");
        return;
    }
    warn(after.find('\0') == std::string::npos,
         "left no NUL in the " + size + " bytes of its text: the text it wrote is longer than the one it was given");
    const std::size_t behind = ChangedBehindNewEnd(call.bytes, after);
    warn(behind != std::string::npos, "changed the byte at offset " + std::to_string(behind) + " of the " + size +
                                          " bytes of its text, behind the NUL that ends its new text");
}

void ReportSetup(const Call& call, Frame& frame, std::int32_t, Warnings& warn)
{
    if (!call.integerNull)
        Line("  integer " + Signed(frame.integer));
    ReportText(call, frame, warn);
}

void ReportTextOnly(const Call& call, Frame& frame, std::int32_t, Warnings& warn) { ReportText(call, frame, warn); }

void ReportOpenFile(const Call& call, Frame& frame, std::int32_t, Warnings& warn)
{
    const std::string untouched(kIgnoredBlock, static_cast<char>(GuardedBuffer::kGuardByte));
    warn(!frame.ignored.guardIntact() || frame.ignored.contents() != untouched,
         "wrote into its second argument, which it must ignore");
    warn(frame.text.contents() != call.bytes + '\0' || !frame.text.guardIntact(), "changed the file name it was given");
}

void ReportRead(const Call& call, Frame& frame, std::int32_t result, Warnings& warn)
{
    const std::uint32_t count = call.numbers[1];
    if (result > 0 && static_cast<std::uint32_t>(result) <= count) {
        const std::string read = frame.data.contents().substr(0, static_cast<std::size_t>(result));
        Line("  data " + Quote(read.substr(0, kShownData)) + (read.size() > kShownData ? "..." : ""));
    }
    warn(!frame.data.guardIntact(), "wrote past the " + std::to_string(count) + " bytes it was asked to read");
}

void ReportWrite(const Call& call, Frame& frame, std::int32_t, Warnings& warn)
{
    warn(frame.data.contents() != call.bytes || !frame.data.guardIntact(), "changed the data it was given to write");
}

enum FormIndex { kSetupForm, kTextForm, kOpenFileForm, kCloseForm, kReadForm, kWriteForm, kSeekForm, kHookForm };

// In FormIndex order.
constexpr CallForm kCallForms[] = {
    {"WINDOW INTEGER TEXT", 3, 3, ReadSetup, MarshalSetup, nullptr, ReportSetup, false},
    {"TEXT", 1, 1, ReadText, MarshalText, nullptr, ReportTextOnly, false},
    {"NAME MODE", 2, 2, ReadOpenFile, MarshalOpenFile, OpenFileResult, ReportOpenFile, true},
    {"HANDLE", 1, 1, ReadClose, MarshalClose, nullptr, nullptr, true},
    {"HANDLE COUNT", 2, 2, ReadRead, MarshalRead, nullptr, ReportRead, true},
    {"HANDLE TEXT [COUNT]", 2, 3, ReadWrite, MarshalWrite, nullptr, ReportWrite, true},
    {"HANDLE DISTANCE ORIGIN", 3, 3, ReadSeek, MarshalSeek, nullptr, nullptr, true},
    {"VALUE VALUE VALUE", 3, 3, ReadHook, MarshalHook, nullptr, nullptr, false},
};

// The call form of every export of qsetup.dll and qremove.dll. The text of
// an export that only reads it (or ignores it) must come back unchanged.
constexpr ExportForm kExports[] = {
    {"qsetup.dll", "GetName", kCallForms[kSetupForm], TextUse::Rewrite},
    {"qsetup.dll", "EnumExchangeExt", kCallForms[kSetupForm], TextUse::Read},
    {"qsetup.dll", "DelSpase", kCallForms[kSetupForm], TextUse::Rewrite},
    {"qsetup.dll", "CheckPlatform", kCallForms[kSetupForm], TextUse::Read},
    {"qsetup.dll", "CheckVersion", kCallForms[kSetupForm], TextUse::Read},
    {"qsetup.dll", QSETUP_ISSTRINGENGLISH_SYMBOL, kCallForms[kTextForm], TextUse::Read},
    {"qsetup.dll", "OpenFile32", kCallForms[kOpenFileForm], TextUse::Read},
    {"qsetup.dll", "_lclose32", kCallForms[kCloseForm], TextUse::Read},
    {"qsetup.dll", "_lread32", kCallForms[kReadForm], TextUse::Read},
    {"qsetup.dll", "_lwrite32", kCallForms[kWriteForm], TextUse::Read},
    {"qsetup.dll", "_llseek32", kCallForms[kSeekForm], TextUse::Read},
    {"qremove.dll", "UninstInitialize", kCallForms[kHookForm], TextUse::Read},
    {"qremove.dll", "UninstUnInitialize", kCallForms[kHookForm], TextUse::Read},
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

bool CheckArguments(Call& call, const HandleNames& handles, Fault& fault)
{
    const CallForm& form = call.form->form;
    const std::size_t n = call.arguments.size();
    if (n < form.fewest || n > form.most)
        return ArgumentFault(call, std::to_string(n) + (n == 1 ? " argument given" : " arguments given"), fault);
    return form.parse(call, handles, fault);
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
