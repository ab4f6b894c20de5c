/*
 * Reads a qcall run into lines and prepares those lines into steps. ParseScript skips blank and #
 * lines. It sends each line that starts with @ to MakeDirective; every other line goes through
 * SplitWords and SplitCall, which takes off an optional NAME = and then the DLL and the export.
 * ParseCommandLine makes one call line from the shell's arguments. Prepare then walks the lines in
 * order. Directives pass through unchanged. Each call loads its DLL once, finds its export and
 * call form, and reads its arguments against the names given by earlier calls. The first failure
 * stops the run and leaves its status and message in fault.
 */
#include "program.h"

#include "forms.h"
#include "pe_image.h"
#include "directives.h"
#include "whole_file.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace qcall {
namespace {

std::string Lower(std::string text)
{
    // The cast to unsigned char keeps tolower defined for bytes above 0x7F. The result is the key
    // of the Loaded cache, so KERNEL32.DLL and kernel32.dll share one entry.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool AllDigits(std::string_view text)
{
    // Empty text is false, so a name ending in a bare @ is not taken as a stdcall decoration.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decorated export whose plain name is the one asked for: C++ (?Name@@...)
// or stdcall C (_Name@12, Name@12).
std::string DecoratedExport(HMODULE module, const std::string& plain)
{
    // The first matching name in export order wins. Example for plain Open: ?Open@@YAHXZ matches
    // the C++ test, and _Open@8 loses its underscore and then matches Open, @ and the digits 8.
    for (const std::string& name : probe::ExportNames(module)) {
        std::string_view n = name;
        if (n.rfind("?" + plain + "@@", 0) == 0)
            return name;
        if (!n.empty() && n.front() == '_')
            n.remove_prefix(1);
        // The size test needs at least one character after the @. OpenFile@8 does not match Open,
        // because the character at index 4 is F, not @.
        if (n.size() > plain.size() + 1 && n.substr(0, plain.size()) == plain && n[plain.size()] == '@'
            && AllDigits(n.substr(plain.size() + 1)))
            return name;
    }
    return {};
}

std::string SystemText(DWORD error)
{
    char text[512] = {};
    // FormatMessageA returns 0 when the system has no text for the code, and that leads to the
    // fallback below.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    // Strips the trailing CR, LF and blanks so the system text can sit in the middle of a one-line
    // message.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        text[--length] = '\0';
    return length > 0 ? std::string(text) : "no text for this error";
}

bool IsEquals(const Word& word)
{
    // A quoted "=" is an ordinary argument; only the bare word marks a handle name.
    return !word.quoted && word.text == "=";
}

// words is taken by value because the NAME = prefix is erased from it. Example: h = k32 Open x
// gives assign h, dll k32, symbol Open and the one argument x.
bool SplitCall(CallLine& call, std::vector<Word> words, Fault& fault)
{
    if (words.size() >= 2 && IsEquals(words[1])) {
        // The bare word null is refused as a name, since it already stands for a null pointer as
        // an argument.
        if (words[0].quoted || !IsName(words[0].text) || words[0].text == "null") {
            fault = {kUsage, Where(call.place)
                                 + "a handle name is a letter or _ followed by letters, digits and _, not "
                                 + Shown(words[0])};
            return false;
        }
        call.assign = words[0].text;
        words.erase(words.begin(), words.begin() + 2);
    }
    // This is checked after the name is removed, so h = k32 with no export fails here.
    if (words.size() < 2) {
        fault = {kUsage, Where(call.place) + "expected DLL EXPORT [ARGUMENT...]"};
        return false;
    }
    call.dll = words[0].text;
    call.symbol = words[1].text;
    call.words.assign(words.begin() + 2, words.end());
    return true;
}

// @name arguments...: the name runs to the first blank.
bool ParseDirectiveLine(std::string_view line, const Place& place, std::vector<ParsedLine>& lines, Fault& fault)
{
    // find_first_of gives npos when there is no blank, and min clamps that to the line's length.
    // Example: @echo hi gives end 5, name echo (the substr skips the @) and rest hi.
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    const std::string name(line.substr(1, end - 1));
    // The min keeps substr's start at most at size, where it yields empty; a start past size would
    // throw. So @wait gives an empty rest.
    const std::string rest(line.substr(std::min(end + 1, line.size())));
    Directive step;
    step.place = place;
    std::string error;
    if (!MakeDirective(name, rest, step, error)) {
        fault = {kUsage, Where(place) + error};
        return false;
    }
    lines.emplace_back(std::move(step));
    return true;
}

bool ParseCallLine(std::string_view line, const Place& place, std::vector<ParsedLine>& lines, Fault& fault)
{
    std::vector<Word> words;
    std::string error;
    if (!SplitWords(line, words, error)) {
        fault = {kUsage, Where(place) + error};
        return false;
    }
    CallLine call;
    call.place = place;
    if (!SplitCall(call, std::move(words), fault))
        return false;
    lines.emplace_back(std::move(call));
    return true;
}

// The DLLs loaded so far, by their names in lower case; a script names a few.
using Loaded = std::vector<std::pair<std::string, HMODULE>>;

HMODULE Load(const CallLine& call, Loaded& loaded, Fault& fault)
{
    const std::string key = Lower(call.dll);
    const auto found = std::find_if(loaded.begin(), loaded.end(), [&](const auto& dll) { return dll.first == key; });
    if (found != loaded.end())
        return found->second;
    HMODULE module = LoadLibraryA(call.dll.c_str());
    if (module == nullptr) {
        // GetLastError is read at once, before other calls can overwrite the loader's error code.
        const DWORD error = GetLastError();
        fault = {kNotLoadable, Where(call.place) + "cannot load " + Printable(call.dll) + ": " + SystemText(error)
                                   + " (error " + std::to_string(error) + ")"};
        return nullptr;
    }
    loaded.emplace_back(key, module);
    return module;
}

const void* FindExport(const CallLine& call, HMODULE module, Fault& fault)
{
    const auto* address = reinterpret_cast<const void*>(GetProcAddress(module, call.symbol.c_str()));
    if (address == nullptr) {
        // The decorated name only improves the message. The address stays null and the fault
        // stands, so the script must name the decorated symbol itself.
        const std::string decorated = DecoratedExport(module, call.symbol);
        fault = {kNoExport, Where(call.place) + Printable(call.dll) + " has no export named " + Printable(call.symbol)};
        if (!decorated.empty())
            fault.message += "; it exports it under the decorated symbol " + decorated + ": call that name";
    }
    return address;
}

const ExportForm* FindForm(const CallLine& call, Fault& fault)
{
    // The form is looked up by the export's name alone, whatever DLL the line names.
    const ExportForm* form = FindExportForm(call.symbol);
    if (form == nullptr)
        fault = {kUsage, Where(call.place) + "qcall knows no call form for " + Printable(call.symbol) + "; it calls\n"
                             + KnownExports()};
    return form;
}

// From here on `name` stands for the result of the call at `step`.
void GiveName(HandleNames& names, const std::string& name, std::size_t step)
{
    // Naming a name again moves it to the later step. Prepare reads a call's arguments before it
    // gives that call's name, so h = k32 CloseIt h still refers to the earlier h.
    const auto found = std::find_if(names.begin(), names.end(),
                                    [&](const HandleName& given) { return given.name == name; });
    if (found != names.end())
        found->step = step;
    else
        names.push_back({name, step});
}

} // namespace

bool ParseScript(const std::string& path, std::vector<ParsedLine>& lines, Fault& fault)
{
    std::string content;
    if (!ReadWholeFile(path, content)) {
        fault = {kUsage, "cannot read the script " + Printable(path)};
        return false;
    }
    const std::vector<std::string> texts = ScriptLines(content);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& line = texts[i];
        // Line numbers start at 1 for the transcript and messages.
        const Place place{path, static_cast<int>(i + 1)};
        const std::size_t first = line.find_first_not_of(" \t");
        // Leading blanks are allowed. A # counts as a comment only as the first non-blank
        // character.
        if (first == std::string::npos || line[first] == '#')
            continue;
        const std::string_view rest = std::string_view(line).substr(first);
        // rest is never empty here, because first found a non-blank character.
        const bool parsed = rest.front() == '@' ? ParseDirectiveLine(rest, place, lines, fault)
                                                : ParseCallLine(rest, place, lines, fault);
        // Parsing stops at the first bad line; the lines appended before it stay in lines.
        if (!parsed)
            return false;
    }
    return true;
}

bool ParseCommandLine(const std::vector<std::string>& arguments, std::vector<ParsedLine>& lines, Fault& fault)
{
    std::vector<Word> words;
    for (const std::string& argument : arguments) {
        Word word;
        std::string error;
        if (!ParseArgument(argument, word, error)) {
            // All earlier arguments have been pushed, so words.size() + 1 is the 1-based number of
            // the failing argument.
            fault = {kUsage, "argument " + std::to_string(words.size() + 1) + ": " + error};
            return false;
        }
        words.push_back(std::move(word));
    }
    // Without this check, SplitCall would take a leading = as the DLL name.
    if (!words.empty() && IsEquals(words[0])) {
        fault = {kUsage, "expected DLL EXPORT [ARGUMENT...]"};
        return false;
    }
    if (words.size() >= 2 && IsEquals(words[1])) {
        fault = {kUsage, "handle names belong to scripts (--script FILE); a command line makes one call"};
        return false;
    }
    // The default Place has an empty file, so messages about a command-line call carry no
    // file:line prefix.
    CallLine call;
    if (!SplitCall(call, std::move(words), fault))
        return false;
    lines.emplace_back(std::move(call));
    return true;
}

bool Prepare(std::vector<ParsedLine> lines, std::vector<Step>& steps, Fault& fault)
{
    Loaded loaded;
    HandleNames names;
    // No "insert the disk" boxes for a DLL on a missing drive.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    for (ParsedLine& line : lines) {
        if (Directive* directive = std::get_if<Directive>(&line)) {
            steps.emplace_back(std::move(*directive));
            continue;
        }
        CallLine& call = std::get<CallLine>(line);
        const HMODULE module = Load(call, loaded, fault);
        // Each stage runs only if the one before it succeeded, and each stage sets fault when it
        // fails. So a null form at the next test covers all three failures.
        const void* address = module != nullptr ? FindExport(call, module, fault) : nullptr;
        const ExportForm* form = address != nullptr ? FindForm(call, fault) : nullptr;
        Arguments arguments;
        if (form == nullptr || !ArgumentsOf(call, form->form, names, arguments, fault))
            return false;
        // steps.size() before the emplace is this call's index among all steps, directives
        // included. Run indexes its results vector by that same position.
        if (!call.assign.empty())
            GiveName(names, call.assign, steps.size());
        steps.emplace_back(Call{std::move(call), module, address, &form->form, std::move(arguments)});
    }
    return true;
}

} // namespace qcall
