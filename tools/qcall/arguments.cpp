/*
 * Turns the words of one script line into the typed arguments of one call. Each Read function
 * converts its words with small readers (number, null, OF_ mode, seek origin, handle name, count).
 * On failure it leaves a detail naming the rule and the offending word. A Read function writes
 * `arguments` only after every word has passed. A handle given by name becomes a reference to the
 * earlier step instead of a number.
 */
#include "arguments.h"

#include "open_modes.h"
#include "report.h"

#include <algorithm>
#include <string_view>

namespace qcall {
namespace {

// qcall's own read buffer, not a limit of the export.
constexpr std::uint32_t kMaxReadCount = 1u << 20;

bool IsNull(const Word& word)
{
    // Only the bare word null counts; a quoted "null" stays text.
    return !word.quoted && word.text == "null";
}

bool Number(const Word& word, std::uint32_t& value)
{
    return !word.quoted && ParseNumber(word.text, value);
}

bool NumberOrNull(const Word& word, std::uint32_t& value)
{
    // Zeroed first so that null reads as 0.
    value = 0;
    return IsNull(word) || Number(word, value);
}

// One OF_ name or a number.
bool ModePart(std::string_view part, std::uint32_t& value)
{
    // A number is tried before the names, so a part like 0x40 never reaches the table.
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
    // A trailing bar is rejected before any part is read, and a quoted word is never a mode.
    if (word.quoted || word.text.empty() || word.text.back() == '|')
        return false;
    value = 0;
    std::string_view rest = word.text;
    for (;;) {
        const std::size_t bar = rest.find('|');
        std::uint32_t one = 0;
        if (!ModePart(rest.substr(0, bar), one))
            return false;
        // Parts are ORed together: OF_WRITE|OF_SHARE_DENY_NONE gives 1 | 0x40 = 0x41.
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
    // OriginName is walked from 0 until it gives null, and the matching index becomes the origin;
    // a number was already taken as it stands.
    for (std::uint32_t origin = 0; OriginName(origin) != nullptr; ++origin)
        if (!word.quoted && word.text == OriginName(origin)) {
            value = origin;
            return true;
        }
    return false;
}

// A number, or a name an earlier line gave: the result of that line's call.
bool Handle(const Word& word, const HandleNames& names, HandleArgument& handle, std::string& detail)
{
    std::uint32_t value = 0;
    if (Number(word, value)) {
        handle = value;
        return true;
    }
    // Quoted words and null are refused here, so they never reach the name lookup; a handle has no
    // null form.
    if (word.quoted || !IsName(word.text) || word.text == "null") {
        detail = "HANDLE must be a 32-bit number or a handle name, not " + Shown(word);
        return false;
    }
    // When a name repeats, the first entry in names wins.
    const auto named = std::find_if(names.begin(), names.end(),
                                    [&](const HandleName& name) { return name.name == word.text; });
    if (named == names.end()) {
        detail = "handle " + word.text + " is not named by an earlier line (NAME = ... OpenFile32 ...)";
        return false;
    }
    // The handle stays a reference to that step's result, not a number.
    handle = ResultOf{named->step};
    return true;
}

using WordReader = bool (*)(const Word& word, std::uint32_t& value);

// The word as a number, read by `read`; or the detail that gives the
// argument's `rule` and the word.
bool Take(const Word& word, WordReader read, const std::string& rule, std::uint32_t& value, std::string& detail)
{
    if (read(word, value))
        return true;
    // The detail is the rule followed by the word as Shown gives it, e.g. "DISTANCE must be a
    // 32-bit number, not " and then the word.
    detail = rule + ", not " + Shown(word);
    return false;
}

// COUNT: a number from 0 to `limit`, which `limitText` names.
bool Count(const Word& word, std::uint32_t limit, const std::string& limitText, std::uint32_t& count,
           std::string& detail)
{
    // The limit is inclusive: with a limit of 3, COUNT 3 passes and 4 fails.
    if (Number(word, count) && count <= limit)
        return true;
    detail = "COUNT must be a number from 0 to " + limitText + ", not " + Shown(word);
    return false;
}

// Any word is a text; the bare word null is a null pointer.
TextArgument Text(const Word& word)
{
    return IsNull(word) ? TextArgument() : TextArgument(word.text);
}

} // namespace

// Expects a to hold at least three words. WINDOW null is 0, while INTEGER null becomes an empty
// optional, a null pointer rather than a pointer to 0.
bool ReadSetup(const std::vector<Word>& a, const HandleNames&, Arguments& arguments, std::string& detail)
{
    std::uint32_t window = 0, integer = 0;
    if (!Take(a[0], NumberOrNull, "WINDOW must be a 32-bit number or null", window, detail)
        || !Take(a[1], NumberOrNull, "INTEGER must be a 32-bit number, or null for a null pointer", integer, detail))
        return false;
    arguments = SetupArguments{window, IsNull(a[1]) ? std::nullopt : std::optional(integer), Text(a[2])};
    return true;
}

bool ReadText(const std::vector<Word>& a, const HandleNames&, Arguments& arguments, std::string&)
{
    arguments = TextArguments{Text(a[0])};
    return true;
}

bool ReadOpenFile(const std::vector<Word>& a, const HandleNames&, Arguments& arguments, std::string& detail)
{
    std::uint32_t mode = 0;
    // Only MODE can fail; FILE is any text, and bare null is a null pointer.
    if (!Take(a[1], Mode, "MODE must be a 32-bit number or OF_ flags joined by |", mode, detail))
        return false;
    arguments = OpenFileArguments{Text(a[0]), mode};
    return true;
}

bool ReadClose(const std::vector<Word>& a, const HandleNames& names, Arguments& arguments, std::string& detail)
{
    HandleArgument handle;
    if (!Handle(a[0], names, handle, detail))
        return false;
    arguments = CloseArguments{handle};
    return true;
}

bool ReadRead(const std::vector<Word>& a, const HandleNames& names, Arguments& arguments, std::string& detail)
{
    HandleArgument handle;
    std::uint32_t count = 0;
    // COUNT is capped at kMaxReadCount, 1048576, the size of the buffer qcall passes.
    if (!Handle(a[0], names, handle, detail)
        || !Count(a[1], kMaxReadCount, std::to_string(kMaxReadCount) + " (the size of the buffer qcall passes)", count,
                  detail))
        return false;
    arguments = ReadArguments{handle, count};
    return true;
}

bool ReadWrite(const std::vector<Word>& a, const HandleNames& names, Arguments& arguments, std::string& detail)
{
    HandleArgument handle;
    if (!Handle(a[0], names, handle, detail))
        return false;
    // An unquoted null is refused, but a quoted "null" is written as its four bytes.
    if (IsNull(a[1])) {
        detail = "TEXT is the data to write; a null buffer is not a call a script makes";
        return false;
    }
    const std::string& data = a[1].text;
    // The whole text unless a COUNT says less, never more.
    const auto length = static_cast<std::uint32_t>(data.size());
    std::uint32_t count = length;
    // The third word is optional; with TEXT "abc", a COUNT of 2 writes two bytes and a COUNT of 4
    // is refused.
    if (a.size() == 3 && !Count(a[2], length, "the length of TEXT (" + std::to_string(length) + ")", count, detail))
        return false;
    arguments = WriteArguments{handle, data, count};
    return true;
}

bool ReadSeek(const std::vector<Word>& a, const HandleNames& names, Arguments& arguments, std::string& detail)
{
    HandleArgument handle;
    std::uint32_t distance = 0, origin = 0;
    // The readers run in order and stop at the first failure, so detail describes only that word.
    if (!Handle(a[0], names, handle, detail)
        || !Take(a[1], Number, "DISTANCE must be a 32-bit number", distance, detail)
        || !Take(a[2], Origin, "ORIGIN must be a 32-bit number or FILE_BEGIN, FILE_CURRENT, FILE_END", origin, detail))
        return false;
    arguments = SeekArguments{handle, distance, origin};
    return true;
}

bool ReadHook(const std::vector<Word>& a, const HandleNames&, Arguments& arguments, std::string& detail)
{
    HookArguments hook{};
    // Each VALUE slot needs a word, so a must hold at least hook.values.size() words; null reads
    // as 0.
    for (std::size_t i = 0; i < hook.values.size(); ++i)
        if (!Take(a[i], NumberOrNull, "each VALUE must be a 32-bit number or null", hook.values[i], detail))
            return false;
    arguments = hook;
    return true;
}

} // namespace qcall
