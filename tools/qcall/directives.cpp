// The directives:
//   @echo TEXT...                    prints the rest of the line
//   @mkdir PATH                      creates a directory (one level)
//   @write PATH DATA                 creates or replaces a file with DATA
//   @delete PATH                     removes a file or an empty directory, if there
//   @show PATH                       prints a file's lines, a directory's names, or absent
//   @setkey KEY [NAME DATA]          creates the key; sets NAME to the REG_SZ text DATA
//   @delkey KEY                      deletes the key with its subkeys, if there
//   @showkey KEY                     prints the key's values in the order the registry lists them
#include "directives.h"

#include "report.h"
#include "unique_handle.h"
#include "whole_file.h"

#include <algorithm>
#include <cstring>

namespace qcall {

// What a directive reads from the rest of its line.
enum class Takes {
    Line,  // the line as written
    Words, // words, as a call's arguments are split
    // Key directives have the first word checked with SplitKey in MakeDirective, so their run
    // functions call SplitKey again without looking at its result.
    Key,   // words, the first of them a registry key
};

// One row a directive: its name, the argument counts that fit (bit n set
// for n words), its usage, what it reads and what it does.
struct DirectiveForm {
    const char* name;
    // Bit n set means n words fit. For setkey, Count(1) | Count(3) is 2 | 8 = 10: one or three
    // words fit, but not two.
    unsigned counts;
    const char* usage;
    Takes takes;
    // Gets the split words and the line as written; only the one its Takes fills carries anything.
    // On false it has put the message in error.
    bool (*run)(const std::vector<Word>& arguments, const std::string& text, std::string& error);
};

namespace {

// The message of a step that failed: "cannot delete C:\\x: error 5 ERROR_ACCESS_DENIED"; false.
bool Failed(std::string& error, const char* what, const std::string& object, DWORD code)
{
    // An empty ErrorName leaves off the trailing name. It always returns false, so callers can end
    // with `return ok || Failed(...)`.
    const std::string name = ErrorName(code);
    error = std::string(what) + " " + Printable(object) + ": error " + std::to_string(code)
            + (name.empty() ? "" : " " + name);
    return false;
}

// Compares the part before the first backslash with the root names, in any case through lstrcmpiA.
// It returns true only with a non-empty path after that backslash: "HKCU\Software" gives
// HKEY_CURRENT_USER and "Software", while "HKCU" or "HKCU\" gives false. So no directive ever
// works on a root itself.
bool SplitKey(const std::string& text, HKEY& root, std::string& path)
{
    struct {
        const char* name;
        HKEY root;
    } const roots[] = {
        {"HKLM", HKEY_LOCAL_MACHINE}, {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", HKEY_CURRENT_USER},  {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCR", HKEY_CLASSES_ROOT},  {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKU", HKEY_USERS},          {"HKEY_USERS", HKEY_USERS},
    };
    const std::size_t slash = text.find('\\');
    const std::string head = text.substr(0, slash);
    for (const auto& r : roots) {
        if (lstrcmpiA(head.c_str(), r.name) == 0 && slash != std::string::npos && slash + 1 < text.size()) {
            root = r.root;
            path = text.substr(slash + 1);
            return true;
        }
    }
    return false;
}

// REG_SZ and REG_EXPAND_SZ data shows as quoted text only when it ends in a NUL, which is dropped.
// A REG_DWORD shows in hex only at exactly 4 bytes. Anything else, including a string without its
// NUL, shows its type number and raw bytes.
std::string ValueText(DWORD type, const std::vector<BYTE>& data)
{
    std::string bytes(data.begin(), data.end());
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && !bytes.empty() && bytes.back() == '\0') {
        bytes.pop_back();
        return std::string(type == REG_SZ ? "REG_SZ " : "REG_EXPAND_SZ ") + Quote(bytes);
    }
    if (type == REG_DWORD && data.size() == 4) {
        DWORD value;
        std::memcpy(&value, data.data(), 4);
        return "REG_DWORD " + Hex(value);
    }
    return "type " + std::to_string(type) + " " + Quote(bytes);
}

// A key that cannot be opened for reading prints as absent, whatever the reason, and the directive
// still succeeds. Values are listed first, then subkeys.
bool ShowKey(const std::vector<Word>& a, const std::string&, std::string&)
{
    const std::string& text = a[0].text;
    HKEY root;
    std::string path;
    SplitKey(text, root, path);
    quillet::UniqueKey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        Line("key " + Printable(text) + " absent");
        return true;
    }
    Line("key " + Printable(text));
    // Any status other than success ends the list, ERROR_NO_MORE_ITEMS as well as any other
    // failure.
    for (DWORD index = 0;; ++index) {
        char name[16384];
        // The first call passes no data buffer, and only learns the data size into dataSize.
        DWORD nameSize = sizeof name, type = 0, dataSize = 0;
        if (RegEnumValueA(key.get(), index, name, &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS)
            break;
        std::vector<BYTE> data(dataSize);
        // The first call overwrote nameSize with the name's length, so it must be reset to the
        // buffer size before asking again.
        nameSize = sizeof name;
        if (RegEnumValueA(key.get(), index, name, &nameSize, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS)
            break;
        // The second call may report fewer bytes than the first, so the vector is cut to what was
        // written.
        data.resize(dataSize);
        Line("  value " + Quote(std::string(name, nameSize)) + " " + ValueText(type, data));
    }
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key.get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        Line("  subkey " + Printable(std::string(name, nameSize)));
    }
    return true;
}

// Adds a backslash unless the path already ends in one, then lists the `*` pattern, dropping . and
// .. entries. Names are sorted by byte value, so the transcript does not depend on the order
// FindNextFileA returns them.
void ShowDirectory(const std::string& path)
{
    Line("directory " + Printable(path));
    std::string pattern = path;
    if (pattern.empty() || pattern.back() != '\\')
        pattern += '\\';
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((pattern + "*").c_str(), &found);
    std::vector<std::string> names;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (lstrcmpA(found.cFileName, ".") != 0 && lstrcmpA(found.cFileName, "..") != 0)
                names.emplace_back(found.cFileName);
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        Line("  | " + Printable(name));
}

void ShowFile(const std::string& path)
{
    // A file there that cannot be read (another process holds it without
    // sharing) shows what could be read of it, most often nothing.
    std::string bytes;
    ReadWholeFile(path, bytes);
    Line("file " + Printable(path) + ", " + std::to_string(bytes.size()) + " bytes");
    for (const std::string& line : FileLines(bytes))
        Line("  | " + Printable(line));
}

// A path whose attributes cannot be read is printed as absent. This directive never returns false.
bool ShowPath(const std::vector<Word>& a, const std::string&, std::string&)
{
    const std::string& path = a[0].text;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        Line("file " + Printable(path) + " absent");
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        ShowDirectory(path);
    else
        ShowFile(path);
    return true;
}

bool Echo(const std::vector<Word>&, const std::string& text, std::string&)
{
    Line(Printable(text));
    return true;
}

// A failure with ERROR_ALREADY_EXISTS counts as done. Only one level is made, so a missing parent
// directory makes this fail.
bool MakeDirectory(const std::vector<Word>& a, const std::string&, std::string& error)
{
    if (!CreateDirectoryA(a[0].text.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Failed(error, "cannot create the directory", a[0].text, GetLastError());
    return true;
}

// The file is opened with no sharing and CREATE_ALWAYS, so an existing file is emptied before the
// write. A failed open and a write of fewer bytes than the data both go to Failed. UniqueFile
// closes the handle on return.
bool WriteData(const std::vector<Word>& a, const std::string&, std::string& error)
{
    quillet::UniqueFile file(
        CreateFileA(a[0].text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string& data = a[1].text;
    DWORD written = 0;
    const bool ok = file && WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)
                    && written == data.size();
    return ok || Failed(error, "cannot write the file", a[0].text, GetLastError());
}

// A path whose attributes cannot be read counts as already gone. The read-only flag is cleared
// first, because DeleteFileA refuses a read-only file. A directory must be empty for
// RemoveDirectoryA.
bool Delete(const std::vector<Word>& a, const std::string&, std::string& error)
{
    const char* path = a[0].text.c_str();
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    const BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path) : DeleteFileA(path);
    return ok || Failed(error, "cannot delete", a[0].text, GetLastError());
}

// Creates the key, or opens it if it is already there. With three words it stores NAME as REG_SZ
// with size + 1 bytes, so the stored data keeps the NUL that ValueText strips when showing it.
bool SetKey(const std::vector<Word>& a, const std::string&, std::string& error)
{
    HKEY root;
    std::string path;
    SplitKey(a[0].text, root, path);
    quillet::UniqueKey key;
    LONG status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS && a.size() == 3)
        status = RegSetValueExA(key.get(), a[1].text.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(a[2].text.c_str()),
                                static_cast<DWORD>(a[2].text.size() + 1));
    return status == ERROR_SUCCESS || Failed(error, "cannot set", a[0].text, static_cast<DWORD>(status));
}

// ERROR_FILE_NOT_FOUND from RegDeleteTreeA means the key was not there, and counts as done.
// RegDeleteKeyA then removes the key itself if it is still there; its status is not checked.
bool DeleteKey(const std::vector<Word>& a, const std::string&, std::string& error)
{
    HKEY root;
    std::string path;
    SplitKey(a[0].text, root, path);
    const LONG status = RegDeleteTreeA(root, path.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return Failed(error, "cannot delete", a[0].text, static_cast<DWORD>(status));
    RegDeleteKeyA(root, path.c_str());
    return true;
}

// The counts bit for n words: Count(0) is 1 and Count(3) is 8.
constexpr unsigned Count(unsigned n)
{
    return 1u << n;
}

// Rows are found by exact, case-sensitive name. This order is the order the unknown-directive
// message lists them in.
constexpr DirectiveForm kDirectiveForms[] = {
    {"echo", Count(0), "@echo TEXT...", Takes::Line, Echo},
    {"mkdir", Count(1), "@mkdir PATH", Takes::Words, MakeDirectory},
    {"write", Count(2), "@write PATH DATA", Takes::Words, WriteData},
    {"delete", Count(1), "@delete PATH", Takes::Words, Delete},
    {"show", Count(1), "@show PATH", Takes::Words, ShowPath},
    {"setkey", Count(1) | Count(3), "@setkey KEY [NAME DATA]", Takes::Key, SetKey},
    {"delkey", Count(1), "@delkey KEY", Takes::Key, DeleteKey},
    {"showkey", Count(1), "@showkey KEY", Takes::Key, ShowKey},
};

} // namespace

// Finds the row, keeps the line or splits it into words, then checks the word count against the
// row's bits. For Key directives it also checks the first word's root. The run functions index
// their words without checking, relying on this. Example: "@setkey HKCU\X A" has 2 words; Count(2)
// is 4, and 4 & 10 is 0, so it gives the usage.
bool MakeDirective(const std::string& name, const std::string& rest, Directive& step, std::string& error)
{
    const DirectiveForm* form = std::find_if(std::begin(kDirectiveForms), std::end(kDirectiveForms),
                                             [&](const DirectiveForm& f) { return name == f.name; });
    if (form == std::end(kDirectiveForms)) {
        error = "unknown directive @" + Printable(name) + "; there are";
        for (const DirectiveForm& f : kDirectiveForms)
            error += std::string(" @") + f.name;
        return false;
    }
    step.form = form;
    if (form->takes == Takes::Line)
        step.text = rest;
    else if (!SplitWords(rest, step.arguments, error))
        return false;
    const std::size_t n = step.arguments.size();
    // n >= 32 is tested first because shifting 1u by 32 or more is undefined.
    if (n >= 32 || (form->counts & Count(static_cast<unsigned>(n))) == 0) {
        error = std::string("usage: ") + form->usage;
        return false;
    }
    HKEY root;
    std::string path;
    // root and path serve only this check; the run function splits the key again.
    if (form->takes == Takes::Key && !SplitKey(step.arguments[0].text, root, path)) {
        error = "KEY must start with HKLM\\, HKCU\\, HKCR\\ or HKU\\ and name a key below it, not "
                + Quote(step.arguments[0].text);
        return false;
    }
    return true;
}

// The step must come from a successful MakeDirective, so that form is set and the word count fits.
bool RunDirective(const Directive& step, std::string& error)
{
    return step.form->run(step.arguments, step.text, error);
}

} // namespace qcall
