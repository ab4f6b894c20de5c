#include "arguments.h"

#include "forms.h"
#include "open_modes.h"
#include "report.h"

#include <algorithm>
#include <string_view>

namespace qcall {
namespace {

// qcall's own read buffer, not a limit of the export.
constexpr std::uint32_t kMaxReadCount = 1u << 20;

bool IsNull(const Word& word) { return !word.quoted && word.text == "null"; }

bool Number(const Word& word, std::uint32_t& value)
{
    return !word.quoted && ParseNumber(word.text, value);
}

bool NumberOrNull(const Word& word, std::uint32_t& value)
{
    value = 0;
    return IsNull(word) || Number(word, value);
}

// One OF_ name or a number.
bool ModePart(std::string_view part, std::uint32_t& value)
{
    if (ParseNumber(part, value))
        return true;
    for (const probe::OpenModeName& mode : probe::kOpenModeNames)
        if (part == mode.name) {
            value = mode.code;
            return true;
        }
    return false;
}

// OF_WRITE|OF_SHARE_DENY_NONE, 0x41, 1|0x40: the parts are joined as the
// engine's script would join the flags, and the export gets the whole code.
bool Mode(const Word& word, std::uint32_t& value)
{
    if (word.quoted || word.text.empty() || word.text.back() == '|')
        return false;
    value = 0;
    std::string_view rest = word.text;
    for (;;) {
        const std::size_t bar = rest.find('|');
        std::uint32_t one = 0;
        if (!ModePart(rest.substr(0, bar), one))
            return false;
        value |= one;
        if (bar == std::string_view::npos)
            return true;
        rest.remove_prefix(bar + 1);
    }
}

bool Origin(const Word& word, std::uint32_t& value)
{
    if (Number(word, value))
        return true;
    for (std::uint32_t origin = 0; OriginName(origin) != nullptr; ++origin)
        if (!word.quoted && word.text == OriginName(origin)) {
            value = origin;
            return true;
        }
    return false;
}

bool Handle(Call& call, const Word& word, const HandleNames& handles, Fault& fault)
{
    std::uint32_t value = 0;
    if (Number(word, value)) {
        call.numbers.push_back(value);
        return true;
    }
    if (word.quoted || !IsName(word.text) || word.text == "null")
        return ArgumentFault(call, "HANDLE must be a 32-bit number or a handle name, not " + Shown(word), fault);
    if (std::find(handles.begin(), handles.end(), word.text) == handles.end())
        return ArgumentFault(
            call, "handle " + word.text + " is not named by an earlier line (NAME = ... OpenFile32 ...)", fault);
    call.handleName = word.text;
    call.numbers.push_back(0);
    return true;
}

using WordReader = bool (*)(const Word& word, std::uint32_t& value);

// The word as the call's next number, read by `read`; or the fault that
// gives the argument's `rule` and the word.
bool Take(Call& call, const Word& word, WordReader read, const std::string& rule, Fault& fault)
{
    std::uint32_t value = 0;
    if (!read(word, value))
        return ArgumentFault(call, rule + ", not " + Shown(word), fault);
    call.numbers.push_back(value);
    return true;
}

// COUNT: a number from 0 to `limit`, which `limitText` names.
bool Count(Call& call, const Word& word, std::uint32_t limit, const std::string& limitText, Fault& fault)
{
    std::uint32_t count = 0;
    if (!Number(word, count) || count > limit)
        return ArgumentFault(call, "COUNT must be a number from 0 to " + limitText + ", not " + Shown(word), fault);
    call.numbers.push_back(count);
    return true;
}

// Any word is a text; the bare word null is a null pointer.
void Text(Call& call, const Word& word)
{
    call.textNull = IsNull(word);
    call.bytes = call.textNull ? std::string() : word.text;
}

} // namespace

std::string Shown(const Word& word) { return word.quoted ? Quote(word.text) : "'" + Printable(word.text) + "'"; }

bool ArgumentFault(const Call& call, const std::string& detail, Fault& fault)
{
    fault = {kUsage, Where(call.place) + call.symbol + " takes " + call.form->form.usage + ": " + detail};
    return false;
}

bool ReadSetup(Call& call, const HandleNames&, Fault& fault)
{
    const auto& a = call.arguments;
    if (!Take(call, a[0], NumberOrNull, "WINDOW must be a 32-bit number or null", fault) ||
        !Take(call, a[1], NumberOrNull, "INTEGER must be a 32-bit number, or null for a null pointer", fault))
        return false;
    call.integerNull = IsNull(a[1]);
    Text(call, a[2]);
    return true;
}

bool ReadText(Call& call, const HandleNames&, Fault&)
{
    Text(call, call.arguments[0]);
    return true;
}

bool ReadOpenFile(Call& call, const HandleNames&, Fault& fault)
{
    Text(call, call.arguments[0]);
    return Take(call, call.arguments[1], Mode, "MODE must be a 32-bit number or OF_ flags joined by |", fault);
}

bool ReadClose(Call& call, const HandleNames& handles, Fault& fault)
{
    return Handle(call, call.arguments[0], handles, fault);
}

bool ReadRead(Call& call, const HandleNames& handles, Fault& fault)
{
    return Handle(call, call.arguments[0], handles, fault) &&
           Count(call, call.arguments[1], kMaxReadCount,
                 std::to_string(kMaxReadCount) + " (the size of the buffer qcall passes)", fault);
}

bool ReadWrite(Call& call, const HandleNames& handles, Fault& fault)
{
    const auto& a = call.arguments;
    if (!Handle(call, a[0], handles, fault))
        return false;
    if (IsNull(a[1]))
        return ArgumentFault(call, "TEXT is the data to write; a null buffer is not a call a script makes", fault);
    Text(call, a[1]);
    const auto length = static_cast<std::uint32_t>(call.bytes.size());
    if (a.size() == 3)
        return Count(call, a[2], length, "the length of TEXT (" + std::to_string(length) + ")", fault);
    call.numbers.push_back(length);
    return true;
}

bool ReadSeek(Call& call, const HandleNames& handles, Fault& fault)
{
    const auto& a = call.arguments;
    return Handle(call, a[0], handles, fault) &&
           Take(call, a[1], Number, "DISTANCE must be a 32-bit number", fault) &&
           Take(call, a[2], Origin, "ORIGIN must be a 32-bit number or FILE_BEGIN, FILE_CURRENT, FILE_END", fault);
}

bool ReadHook(Call& call, const HandleNames&, Fault& fault)
{
    for (const Word& word : call.arguments)
        if (!Take(call, word, NumberOrNull, "each VALUE must be a 32-bit number or null", fault))
            return false;
    return true;
}

} // namespace qcall
