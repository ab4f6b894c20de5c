/*
 * Records the calls a loaded module makes to registry, profile, file, mutex, version and
 * GetProcAddress functions, one "trace" line per call, so that a run of a script yields a
 * plain-ASCII transcript. TraceModule makes an Interceptions object for the module, and
 * AddRecorders registers one recorder for each export. Each recorder calls the real function
 * first, builds its line from the arguments and the result, and then puts back the last-error
 * value the real call left. Handles get labels from NewLabel when they open and are marked closed
 * when a close succeeds. Four wide registry functions the module looks up at run time are answered
 * with tracers that forward to the address kept in g_wide.
 */
#include "trace.h"

#include "footprint.h"
#include "import_patch.h"
#include "journal_record.h"
#include "report.h"
#include "text.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qcall {
namespace {

// Long data is cut in the transcript; the call itself is passed on whole.
constexpr DWORD kShownBytes = 256;

// A null pointer prints as null; anything else is read up to its NUL and quoted, so embedded
// control bytes show as escapes.
std::string Str(const char* text)
{
    return text == nullptr ? "null" : Quote(text);
}

// A name that holds EnumExchangeExt's run id (the process, its creation time
// and random bits in hexadecimal), alone or after the journals' key and a
// backslash, with the id shown as <run id>, so that two runs of one script
// give the same transcript.
std::string RunIdMasked(const char* text)
{
    // A null name prints as null, like Str, so that a missing name and an empty one stay
    // distinguishable.
    if (text == nullptr)
        return "null";
    std::string name = text;
    constexpr size_t kDigits = quillet::kRunIdCharacters;
    static const std::string kJournal = QUILLET_EXCHANGE_JOURNAL_KEY "\\";
    const size_t at = name.find(kJournal);
    // Where the id would start: at 0 when the whole name is exactly kDigits long, just after the
    // journals' key and its backslash when that key occurs, and otherwise at the end, which makes
    // the test below fail. For kDigits = N, a name made of the key, a backslash and N uppercase
    // hex digits becomes the key, a backslash and <run id>. A name with one more digit, or with
    // lowercase hex, is left as it is.
    const size_t id = name.size() == kDigits ? 0 : at == std::string::npos ? name.size() : at + kJournal.size();
    if (id + kDigits == name.size() && name.find_first_not_of("0123456789ABCDEF", id) == std::string::npos)
        name.replace(id, kDigits, "<run id>");
    return Quote(name);
}

// The size is the caller's and is trusted as the length of the data; recorders print it
// separately, so a cut value still shows the real count.
std::string Bytes(const void* data, DWORD size)
{
    if (data == nullptr)
        return "null";
    const auto* bytes = static_cast<const char*>(data);
    // Up to kShownBytes bytes are quoted whole. A 300-byte buffer shows its first 256 bytes
    // quoted, then ... outside the quotes.
    if (size <= kShownBytes)
        return Quote(std::string_view(bytes, size));
    return Quote(std::string_view(bytes, kShownBytes)) + "...";
}

std::string U(DWORD value)
{
    return std::to_string(value);
}
std::string Ptr(const void* p)
{
    // Only whether a pointer was given is shown, never its address, so two runs print the same
    // line.
    return p == nullptr ? "null" : "&";
}

// " (error 2 ERROR_FILE_NOT_FOUND)": the error a failing call left.
std::string ErrorSuffix(DWORD error)
{
    // When ErrorName has no name for the code, only the number shows, as " (error 1234)".
    const std::string name = ErrorName(error);
    return " (error " + U(error) + (name.empty() ? "" : " " + name) + ")";
}

// BOOL results: the value, and on failure the error the call left.
std::string Bool(BOOL result, DWORD error)
{
    // A nonzero result prints as its own value, usually 1. Zero prints as 0 followed by the error
    // suffix built from the last-error value the caller captured.
    return result ? U(static_cast<DWORD>(result)) : "0" + ErrorSuffix(error);
}

std::uint32_t Value(const void* handle)
{
    // Handles are compared and labelled by their low 32 bits, which is what HandleText, NewLabel
    // and MarkClosed are given.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}
std::string Handle(HANDLE h)
{
    // INVALID_HANDLE_VALUE is not null, so it goes to HandleText like any other value.
    return h == nullptr ? "null" : HandleText(Value(h));
}

// Names are tried in list order, and each one needs all of its bits still unclaimed; bits it
// claims are removed, so no later name reuses them. Zero-valued entries are skipped. Bits that no
// name covers are appended in hex, and a value with no named bits at all prints only as hex. For
// example, FILE_SHARE_READ|FILE_SHARE_WRITE|0x100 prints as
// FILE_SHARE_READ|FILE_SHARE_WRITE|0x100.
std::string Flags(DWORD value, std::initializer_list<std::pair<DWORD, const char*>> names)
{
    std::string text;
    DWORD rest = value;
    for (const auto& [bit, name] : names) {
        if (bit != 0 && (rest & bit) == bit) {
            text += (text.empty() ? "" : "|") + std::string(name);
            rest &= ~bit;
        }
    }
    if (rest != 0 || text.empty())
        text += (text.empty() ? "" : "|") + Hex(rest);
    return text;
}

std::string Access(DWORD access)
{
    return Flags(access, {{GENERIC_READ, "GENERIC_READ"},
                          {GENERIC_WRITE, "GENERIC_WRITE"},
                          {GENERIC_EXECUTE, "GENERIC_EXECUTE"},
                          {GENERIC_ALL, "GENERIC_ALL"}});
}

std::string Share(DWORD share)
{
    // A share mode of zero means exclusive access and prints as 0 rather than as Flags' hex form.
    if (share == 0)
        return "0";
    return Flags(share, {{FILE_SHARE_READ, "FILE_SHARE_READ"},
                         {FILE_SHARE_WRITE, "FILE_SHARE_WRITE"},
                         {FILE_SHARE_DELETE, "FILE_SHARE_DELETE"}});
}

std::string Creation(DWORD creation)
{
    static const char* const names[] = {"0",           "CREATE_NEW",       "CREATE_ALWAYS", "OPEN_EXISTING",
                                        "OPEN_ALWAYS", "TRUNCATE_EXISTING"};
    // The array is indexed by the value of the disposition constant, CREATE_NEW = 1 through
    // TRUNCATE_EXISTING = 5. Zero prints as 0, and anything above 5 prints in hex.
    return creation < 6 ? names[creation] : Hex(creation);
}

std::string Attributes(DWORD attributes)
{
    // Only FILE_ATTRIBUTE_NORMAL gets a name; any other combination prints as hex.
    return attributes == FILE_ATTRIBUTE_NORMAL ? "FILE_ATTRIBUTE_NORMAL" : Hex(attributes);
}

std::string Sam(REGSAM sam)
{
    struct {
        REGSAM sam;
        const char* name;
    } const names[] = {
        {KEY_ALL_ACCESS, "KEY_ALL_ACCESS"},
        {KEY_READ | KEY_WRITE, "KEY_READ|KEY_WRITE"},
        {KEY_READ, "KEY_READ"},
        {KEY_WRITE, "KEY_WRITE"},
    };
    // Only an exact match gets a name, after the hex value; a mask such as KEY_READ plus one extra
    // right prints as hex only.
    for (const auto& n : names)
        if (n.sam == sam)
            return Hex(sam) + " " + n.name;
    return Hex(sam);
}

std::string RegType(DWORD type)
{
    static const char* const names[] = {"REG_NONE",   "REG_SZ",      "REG_EXPAND_SZ",
                                        "REG_BINARY", "REG_DWORD",   "REG_DWORD_BIG_ENDIAN",
                                        "REG_LINK",   "REG_MULTI_SZ"};
    // The array index equals the REG_ constant's value from REG_NONE = 0 to REG_MULTI_SZ = 7.
    // Higher types print in decimal, so REG_QWORD shows as 11.
    return type < 8 ? names[type] : U(type);
}

std::string Method(DWORD method)
{
    const char* name = OriginName(method);
    // When OriginName has no name for the value, it prints in decimal.
    return name != nullptr ? name : U(method);
}

// Prints one trace line, then leaves `error` as the last-error value: the
// one the traced call left, which the caller of the export may read.
void Trace(const std::string& text, DWORD error)
{
    // SetLastError comes last because the printing done here may itself change the thread's
    // last-error value.
    PrintNewBoxes();
    Line("  trace " + text);
    SetLastError(error);
}

// Every recorder: the real call, then its trace line made from the result
// and the last-error value it left, which the export gets back untouched.
template <typename R, typename Describe>
R Traced(R result, Describe describe)
{
    // The real call has already run as the argument expression, and its last-error value is read
    // here before any string building can overwrite it.
    const DWORD error = GetLastError();
    Trace(describe(result, error), error);
    return result;
}

// A text of `units` characters: bytes quoted, or UTF-16 units as WideQuote does.
std::string Units(const char* text, std::size_t units)
{
    // The length is explicit, so the text need not end in a NUL and any embedded NULs show as
    // escapes.
    return Quote(std::string_view(text, units));
}
// Declared ahead because WideQuote is defined with the wide registry tracers below.
std::string WideQuote(const wchar_t* text, std::size_t units);
std::string Units(const wchar_t* text, std::size_t units)
{
    return WideQuote(text, units);
}

// The room a caller gives for a value's name and data, read before the call.
std::string NameRoom(LPDWORD room)
{
    // Recorders build this before the call because the call overwrites *room with the length it
    // found. A null room shows as 0.
    return ", name room " + U(room != nullptr ? *room : 0);
}
std::string DataRoom(const BYTE* data, LPDWORD room)
{
    // A null data buffer shows as null whatever the room, and a buffer given without a room shows
    // as 0.
    return ", data room " + (data != nullptr ? U(room != nullptr ? *room : 0) : "null");
}

// What a successful value read found: " [name "..."] [type T] [data ...]".
template <typename Char, typename Data>
std::string ValueFound(const Char* name, LPDWORD nameRoom, LPDWORD type, const BYTE* data, LPDWORD dataRoom,
                       Data shownData)
{
    // After a successful call, *nameRoom holds the name's length in characters without its NUL,
    // and *dataRoom holds the data's size in bytes, so both are read as lengths here. With no type
    // pointer, the data is shown as REG_NONE, that is, as bytes.
    std::string found;
    if (name != nullptr && nameRoom != nullptr)
        found += " name " + Units(name, *nameRoom);
    if (type != nullptr)
        found += " type " + RegType(*type);
    if (data != nullptr && dataRoom != nullptr)
        found += " data " + shownData(type != nullptr ? *type : REG_NONE, data, *dataRoom);
    return found;
}

// The type is ignored: narrow data always prints as quoted bytes, cut at kShownBytes.
std::string AnsiData(DWORD, const BYTE* data, DWORD size)
{
    return Bytes(data, size);
}

// A handle that closes: its label is no longer open once the close succeeds.
std::string Closed(const char* name, const std::string& shown, const void* handle, bool closed,
                   const std::string& result)
{
    // The label is marked closed only on success, so a failed close leaves the handle open in
    // later lines. Callers compute `shown` before the close so the line names the handle as it was
    // while open.
    if (closed)
        MarkClosed(Value(handle));
    return std::string(name) + "(" + shown + ") -> " + result;
}

// A handle that opens: INVALID_HANDLE_VALUE with its error, or a fresh label.
std::string Opened(HANDLE result, DWORD error, LabelKind kind)
{
    // A handle that opens successfully gets a fresh label of the given kind, registered under its
    // low 32 bits so that later calls show that label.
    return result == INVALID_HANDLE_VALUE ? "INVALID_HANDLE_VALUE" + ErrorSuffix(error) : NewLabel(kind, Value(result));
}

// " "text"" when a call that fills a buffer of `room` bytes reports a length
// that fits it.
std::string Filled(const char* buffer, DWORD length, DWORD room)
{
    // The text shows only when the length is below the room. When a call such as GetShortPathNameA
    // reports a size that does not fit, for example 12 for a room of 10, the buffer holds no
    // result and nothing is shown.
    return buffer != nullptr && length < room ? " " + Quote(std::string_view(buffer, length)) : std::string();
}

// ---- advapi32 -------------------------------------------------------------

// An open or create of a key: "NAME(root, path[, more]) -> status [key#N]".
std::string KeyLine(const char* name, HKEY root, LPCSTR path, const std::string& more, LSTATUS status, PHKEY result)
{
    // The path is masked like a journal name, and a key label is made only when the open succeeded
    // and the caller gave a place for the key.
    std::string line = std::string(name) + "(" + KeyText(root) + ", " + RunIdMasked(path) + more + ") -> "
                       + StatusText(status);
    if (status == ERROR_SUCCESS && result != nullptr)
        line += " " + NewLabel(LabelKind::Key, Value(*result));
    return line;
}

LSTATUS TraceRegOpenKeyExA(decltype(&RegOpenKeyExA) real, HKEY root, LPCSTR path, DWORD options, REGSAM sam,
                           PHKEY result)
{
    return Traced(real(root, path, options, sam, result), [&](LSTATUS status, DWORD) {
        // Options print in decimal and the access mask through Sam; reserved, class and security
        // arguments are passed on but not shown.
        return KeyLine("RegOpenKeyExA", root, path, ", " + U(options) + ", " + Sam(sam), status, result);
    });
}

LSTATUS TraceRegOpenKeyA(decltype(&RegOpenKeyA) real, HKEY root, LPCSTR path, PHKEY result)
{
    return Traced(real(root, path, result),
                  [&](LSTATUS status, DWORD) { return KeyLine("RegOpenKeyA", root, path, "", status, result); });
}

LSTATUS TraceRegCreateKeyExA(decltype(&RegCreateKeyExA) real, HKEY root, LPCSTR path, DWORD reserved, LPSTR keyClass,
                             DWORD options, REGSAM sam, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                             LPDWORD disposition)
{
    return Traced(real(root, path, reserved, keyClass, options, sam, security, result, disposition), [&](LSTATUS status,
                                                                                                         DWORD) {
        std::string line = KeyLine("RegCreateKeyExA", root, path, ", " + U(options) + ", " + Sam(sam), status, result);
        // The disposition tells whether the key was new; it is read only on success, when the call
        // has written it.
        if (status == ERROR_SUCCESS && result != nullptr && disposition != nullptr)
            line += *disposition == REG_CREATED_NEW_KEY ? " created" : " opened";
        return line;
    });
}

LSTATUS TraceRegCreateKeyA(decltype(&RegCreateKeyA) real, HKEY root, LPCSTR path, PHKEY result)
{
    return Traced(real(root, path, result),
                  [&](LSTATUS status, DWORD) { return KeyLine("RegCreateKeyA", root, path, "", status, result); });
}

LSTATUS TraceRegEnumValueA(decltype(&RegEnumValueA) real, HKEY key, DWORD index, LPSTR name, LPDWORD nameRoom,
                           LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataRoom)
{
    // The rooms are taken before the call, while they still hold the caller's buffer sizes.
    const std::string rooms = NameRoom(nameRoom) + DataRoom(data, dataRoom);
    return Traced(real(key, index, name, nameRoom, reserved, type, data, dataRoom), [&](LSTATUS status, DWORD) {
        return "RegEnumValueA(" + KeyText(key) + ", " + U(index) + rooms + ") -> " + StatusText(status)
               + (status == ERROR_SUCCESS ? ValueFound(name, nameRoom, type, data, dataRoom, AnsiData) : "");
    });
}

LSTATUS TraceRegEnumKeyExA(decltype(&RegEnumKeyExA) real, HKEY key, DWORD index, LPSTR name, LPDWORD nameRoom,
                           LPDWORD reserved, LPSTR keyClass, LPDWORD classRoom, PFILETIME written)
{
    return Traced(real(key, index, name, nameRoom, reserved, keyClass, classRoom, written), [&](LSTATUS status, DWORD) {
        // Only the name is shown, since type and data are passed as null; the class and the write
        // time are passed on but not printed.
        return "RegEnumKeyExA(" + KeyText(key) + ", " + U(index) + ") -> " + StatusText(status)
               + (status == ERROR_SUCCESS ? ValueFound(name, nameRoom, nullptr, nullptr, nullptr, AnsiData) : "");
    });
}

LSTATUS TraceRegQueryValueExA(decltype(&RegQueryValueExA) real, HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type,
                              LPBYTE data, LPDWORD dataRoom)
{
    // The data room is read before the call, for the same reason as in RegEnumValueA.
    const std::string rooms = DataRoom(data, dataRoom);
    return Traced(real(key, name, reserved, type, data, dataRoom), [&](LSTATUS status, DWORD) {
        return "RegQueryValueExA(" + KeyText(key) + ", " + Str(name) + rooms + ") -> " + StatusText(status)
               + (status == ERROR_SUCCESS ? ValueFound<char>(nullptr, nullptr, type, data, dataRoom, AnsiData) : "");
    });
}

LSTATUS TraceRegSetValueExA(decltype(&RegSetValueExA) real, HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                            const BYTE* data, DWORD size)
{
    return Traced(real(key, name, reserved, type, data, size), [&](LSTATUS status, DWORD) {
        // Data is cut at kShownBytes in the line, while the size shows the full count passed to
        // the real call.
        return "RegSetValueExA(" + KeyText(key) + ", " + Str(name) + ", " + U(reserved) + ", " + RegType(type) + ", "
               + Bytes(data, size) + ", " + U(size) + ") -> " + StatusText(status);
    });
}

LSTATUS TraceRegDeleteValueA(decltype(&RegDeleteValueA) real, HKEY key, LPCSTR name)
{
    return Traced(real(key, name), [&](LSTATUS status, DWORD) {
        return "RegDeleteValueA(" + KeyText(key) + ", " + Str(name) + ") -> " + StatusText(status);
    });
}

LSTATUS TraceRegDeleteKeyA(decltype(&RegDeleteKeyA) real, HKEY root, LPCSTR path)
{
    return Traced(real(root, path), [&](LSTATUS status, DWORD) {
        // The deleted path is masked like the paths of opens and creates.
        return "RegDeleteKeyA(" + KeyText(root) + ", " + RunIdMasked(path) + ") -> " + StatusText(status);
    });
}

LSTATUS TraceRegCloseKey(decltype(&RegCloseKey) real, HKEY key)
{
    // The key's text is taken before the close, while its label still counts as open.
    const std::string shown = KeyText(key);
    return Traced(real(key), [&](LSTATUS status, DWORD) {
        return Closed("RegCloseKey", shown, key, status == ERROR_SUCCESS, StatusText(status));
    });
}

// ---- wide registry functions found at run time ----------------------------

// A DLL that must load where the wide registry functions are missing (the 95
// family) looks them up with GetProcAddress when it runs; the trace hands it
// these, which trace the call and pass it on to the function found.
struct WideRegistry {
    // Each field is set by TracerOf when a lookup of its name succeeds, and its tracer calls
    // whatever address the field holds at that moment.
    FARPROC enumValue = nullptr;
    FARPROC queryValue = nullptr; // NtQueryValueKey
    FARPROC deleteValue = nullptr;
    FARPROC setValue = nullptr;
} g_wide;

template <typename F>
F Found(FARPROC address)
{
    // The cast goes through void* so that a FARPROC can become any function pointer type.
    return reinterpret_cast<F>(reinterpret_cast<void*>(address));
}

// UTF-16 text quoted like Quote(), each unit outside printable ASCII as \uXXXX,
// so that the exact units show whatever the code page.
std::string WideQuote(const wchar_t* text, std::size_t units)
{
    if (text == nullptr)
        return "null";
    std::string out = "\"";
    for (std::size_t i = 0; i < units; ++i) {
        const auto u = static_cast<unsigned>(text[i]);
        if (u == '\\' || u == '"') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u >= 0x20 && u <= 0x7E) {
            out += static_cast<char>(u);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", u);
            out += hex;
        }
    }
    return out + "\"";
}

std::string WideStr(const wchar_t* text)
{
    // The length comes from lstrlenW, and a null text prints as null.
    return WideQuote(text, text != nullptr ? lstrlenW(text) : 0);
}

// Text types of even length as UTF-16 units, everything else as bytes.
std::string WideData(DWORD type, const BYTE* data, DWORD size)
{
    const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    if (data == nullptr || !text || size % 2 != 0 || size > kShownBytes)
        return Bytes(data, size);
    return WideQuote(reinterpret_cast<const wchar_t*>(data), size / 2);
}

LSTATUS WINAPI TraceRegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameRoom, LPDWORD reserved, LPDWORD type,
                                  LPBYTE data, LPDWORD dataRoom)
{
    // The rooms are captured before the call overwrites them with the lengths found.
    const std::string rooms = NameRoom(nameRoom) + DataRoom(data, dataRoom);
    const auto real = Found<decltype(&RegEnumValueW)>(g_wide.enumValue);
    return Traced(real(key, index, name, nameRoom, reserved, type, data, dataRoom), [&](LSTATUS status, DWORD) {
        return "RegEnumValueW(" + KeyText(key) + ", " + U(index) + rooms + ") -> " + StatusText(status)
               + (status == ERROR_SUCCESS ? ValueFound(name, nameRoom, type, data, dataRoom, WideData) : "");
    });
}

// The native read by name into the caller's buffer, with its NTSTATUS:
// KEY_VALUE_FULL_INFORMATION (class 1: title index, type, data offset, data
// length, name length, the name, the data at its offset) or
// KEY_VALUE_PARTIAL_INFORMATION (class 2: title index, type, data length,
// then the data).
LONG NTAPI TraceNtQueryValueKey(HANDLE key, const void* name, int kind, void* info, ULONG room, ULONG* needed)
{
    // The name arrives as a counted UTF-16 string: a length in bytes, its room in bytes and a
    // pointer to the units. The length is halved below to count units.
    struct Counted {
        USHORT length;
        USHORT room;
        const wchar_t* text;
    };
    const auto* counted = static_cast<const Counted*>(name);
    const auto real = Found<LONG(NTAPI*)(HANDLE, const void*, int, void*, ULONG, ULONG*)>(g_wide.queryValue);
    // The real call runs first, so the output buffer and *needed hold what it wrote.
    const LONG status = real(key, name, kind, info, room, needed);
    char hex[16];
    // An NTSTATUS is printed as eight hex digits, because failure codes have the high bit set and
    // read poorly in decimal.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
    std::string line = "NtQueryValueKey(" + KeyText(static_cast<HKEY>(key)) + ", "
                       + WideQuote(counted->text, counted->length / sizeof(wchar_t)) + ", class " + U(kind) + ", room "
                       + U(room) + ") -> " + hex + " needs " + U(needed != nullptr ? *needed : 0);
    // Partial information: header[1] is the type, header[2] the data length, and the data starts
    // after three DWORDs, at byte 12.
    if (status == 0 && kind == 2) {
        const auto* header = static_cast<const DWORD*>(info);
        line += " type " + RegType(header[1]) + " data "
                + WideData(header[1], reinterpret_cast<const BYTE*>(header + 3), header[2]);
    }
    // Full information: header[2] is the data's byte offset from the start of the buffer,
    // header[3] its length, header[4] the name's length in bytes, and the name starts after five
    // DWORDs, at byte 20.
    if (status == 0 && kind == 1) {
        const auto* header = static_cast<const DWORD*>(info);
        line += " name " + WideQuote(reinterpret_cast<const wchar_t*>(header + 5), header[4] / sizeof(wchar_t))
                + " type " + RegType(header[1]) + " data "
                + WideData(header[1], static_cast<const BYTE*>(info) + header[2], header[3]);
    }
    // Trace restores this last-error value after printing, so the DLL reads it back as the value
    // it last held.
    Trace(line, GetLastError());
    return status;
}

LSTATUS WINAPI TraceRegDeleteValueW(HKEY key, LPCWSTR name)
{
    const auto real = Found<decltype(&RegDeleteValueW)>(g_wide.deleteValue);
    return Traced(real(key, name), [&](LSTATUS status, DWORD) {
        return "RegDeleteValueW(" + KeyText(key) + ", " + WideStr(name) + ") -> " + StatusText(status);
    });
}

LSTATUS WINAPI TraceRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    const auto real = Found<decltype(&RegSetValueExW)>(g_wide.setValue);
    return Traced(real(key, name, reserved, type, data, size), [&](LSTATUS status, DWORD) {
        return "RegSetValueExW(" + KeyText(key) + ", " + WideStr(name) + ", " + U(reserved) + ", " + RegType(type)
               + ", " + WideData(type, data, size) + ", " + U(size) + ") -> " + StatusText(status);
    });
}

// The file name of a loaded module, without its directory.
std::string ModuleName(HMODULE module)
{
    // The buffer starts zeroed, so a failed lookup yields an empty name rather than garbage.
    if (module == nullptr)
        return "null";
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path);
    const char* file = path;
    // The name starts after the last slash or backslash, so "dir\sub\name.dll" becomes "name.dll".
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/')
            file = p + 1;
    return file;
}

// A wide registry function that the DLL looks up gets its tracer instead.
FARPROC TracerOf(LPCSTR name, FARPROC found)
{
    struct Tracer {
        const char* name;
        FARPROC* real;
        const void* tracer;
    } const tracers[] = {
        {"RegEnumValueW", &g_wide.enumValue, reinterpret_cast<const void*>(&TraceRegEnumValueW)},
        {"NtQueryValueKey", &g_wide.queryValue, reinterpret_cast<const void*>(&TraceNtQueryValueKey)},
        {"RegDeleteValueW", &g_wide.deleteValue, reinterpret_cast<const void*>(&TraceRegDeleteValueW)},
        {"RegSetValueExW", &g_wide.setValue, reinterpret_cast<const void*>(&TraceRegSetValueExW)},
    };
    // lstrcmpA compares with case, so only the exact export name is swapped. A failed lookup
    // (null) is never swapped. A repeated lookup overwrites the stored address with the newer one.
    for (const Tracer& t : tracers)
        if (found != nullptr && lstrcmpA(name, t.name) == 0) {
            *t.real = found;
            return reinterpret_cast<FARPROC>(const_cast<void*>(t.tracer));
        }
    // Names with no tracer come back as the address the real call found.
    return found;
}

FARPROC TraceGetProcAddress(decltype(&GetProcAddress) real, HMODULE module, LPCSTR name)
{
    const FARPROC found = real(module, name);
    // When the high word is zero, the name is an ordinal number and not a pointer, so it is passed
    // back untraced and never read as text.
    if (HIWORD(name) == 0) // an ordinal
        return found;
    // The trace line is printed and the last error restored before TracerOf swaps in a tracer, so
    // the line tells only whether an address was found, never which one.
    return TracerOf(name, Traced(found, [&](FARPROC result, DWORD error) {
                        return "GetProcAddress(" + ModuleName(module) + ", " + Str(name) + ") -> "
                               + (result != nullptr ? "found" : "null (error " + U(error) + ")");
                    }));
}

// ---- kernel32 -------------------------------------------------------------

BOOL TraceWritePrivateProfileStringA(decltype(&WritePrivateProfileStringA) real, LPCSTR section, LPCSTR key,
                                     LPCSTR value, LPCSTR file)
{
    return Traced(real(section, key, value, file), [&](BOOL result, DWORD error) {
        return "WritePrivateProfileStringA(" + Str(section) + ", " + Str(key) + ", " + Str(value) + ", " + Str(file)
               + ") -> " + Bool(result, error);
    });
}

DWORD TraceGetPrivateProfileStringA(decltype(&GetPrivateProfileStringA) real, LPCSTR section, LPCSTR key,
                                    LPCSTR fallback, LPSTR buffer, DWORD room, LPCSTR file)
{
    // The result is the count of characters copied, and Filled shows that many bytes of the
    // buffer.
    return Traced(real(section, key, fallback, buffer, room, file), [&](DWORD result, DWORD) {
        return "GetPrivateProfileStringA(" + Str(section) + ", " + Str(key) + ", " + Str(fallback) + ", room " + U(room)
               + ", " + Str(file) + ") -> " + U(result) + Filled(buffer, result, room);
    });
}

DWORD TraceGetShortPathNameA(decltype(&GetShortPathNameA) real, LPCSTR path, LPSTR buffer, DWORD room)
{
    // Zero means failure, shown with its error; any other result is the path length, and the path
    // shows only when it fits the room.
    return Traced(real(path, buffer, room), [&](DWORD result, DWORD error) {
        return "GetShortPathNameA(" + Str(path) + ", room " + U(room) + ") -> " + U(result)
               + (result == 0 ? ErrorSuffix(error) : Filled(buffer, result, room));
    });
}

UINT TraceGetWindowsDirectoryA(decltype(&GetWindowsDirectoryA) real, LPSTR buffer, UINT room)
{
    return Traced(real(buffer, room), [&](UINT result, DWORD) {
        // A result of zero has no error suffix here and shows no text.
        return "GetWindowsDirectoryA(room " + U(room) + ") -> " + U(result)
               + (result > 0 ? Filled(buffer, result, room) : std::string());
    });
}

HANDLE TraceCreateFileA(decltype(&CreateFileA) real, LPCSTR name, DWORD access, DWORD share,
                        LPSECURITY_ATTRIBUTES security, DWORD creation, DWORD attributes, HANDLE model)
{
    // Each of the seven arguments is printed in order, and a successful open gets a file label
    // that later ReadFile, WriteFile and CloseHandle lines show.
    return Traced(real(name, access, share, security, creation, attributes, model), [&](HANDLE result, DWORD error) {
        return "CreateFileA(" + Str(name) + ", " + Access(access) + ", " + Share(share) + ", " + Ptr(security) + ", "
               + Creation(creation) + ", " + Attributes(attributes) + ", " + Handle(model) + ") -> "
               + Opened(result, error, LabelKind::File);
    });
}

BOOL TraceDeleteFileA(decltype(&DeleteFileA) real, LPCSTR name)
{
    return Traced(real(name),
                  [&](BOOL result, DWORD error) { return "DeleteFileA(" + Str(name) + ") -> " + Bool(result, error); });
}

BOOL TraceReadFile(decltype(&ReadFile) real, HANDLE file, LPVOID buffer, DWORD count, LPDWORD done,
                   LPOVERLAPPED overlapped)
{
    return Traced(real(file, buffer, count, done, overlapped), [&](BOOL result, DWORD error) {
        // What was read is shown only on success with a count pointer, and only as many bytes as
        // the call reports, cut at kShownBytes.
        const bool read = result && done != nullptr;
        return "ReadFile(" + Handle(file) + ", buffer, " + U(count) + ", " + Ptr(done) + ", " + Ptr(overlapped)
               + ") -> " + Bool(result, error) + (read ? " read " + U(*done) + " " + Bytes(buffer, *done) : "");
    });
}

BOOL TraceWriteFile(decltype(&WriteFile) real, HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done,
                    LPOVERLAPPED overlapped)
{
    return Traced(real(file, buffer, count, done, overlapped), [&](BOOL result, DWORD error) {
        const bool written = result && done != nullptr;
        // The buffer is shown from the requested count, while the count actually written follows
        // the result.
        return "WriteFile(" + Handle(file) + ", " + Bytes(buffer, count) + ", " + U(count) + ", " + Ptr(done) + ", "
               + Ptr(overlapped) + ") -> " + Bool(result, error) + (written ? " written " + U(*done) : "");
    });
}

DWORD TraceSetFilePointer(decltype(&SetFilePointer) real, HANDLE file, LONG distance, PLONG high, DWORD method)
{
    return Traced(real(file, distance, high, method), [&](DWORD result, DWORD error) {
        // The high part is read after the call, so it shows the value the call wrote back, not the
        // one passed in.
        return "SetFilePointer(" + Handle(file) + ", " + std::to_string(distance) + ", "
               + (high == nullptr ? "null" : "&" + std::to_string(*high)) + ", " + Method(method) + ") -> "
               + (result == INVALID_SET_FILE_POINTER ? "INVALID_SET_FILE_POINTER" + ErrorSuffix(error) : U(result));
    });
}

// A named mutex, its name shown as RunIdMasked shows a key's: a name made of
// a run's id is the one a squatter would take.
HANDLE TraceCreateMutexA(decltype(&CreateMutexA) real, LPSECURITY_ATTRIBUTES security, BOOL owned, LPCSTR name)
{
    // The name is masked with RunIdMasked, and a successful create gets a mutex label, as does
    // each OpenMutexA below.
    return Traced(real(security, owned, name), [&](HANDLE result, DWORD error) {
        return "CreateMutexA(" + Ptr(security) + ", " + U(owned) + ", " + RunIdMasked(name) + ") -> "
               + (result == nullptr ? "null" + ErrorSuffix(error) : NewLabel(LabelKind::Mutex, Value(result)));
    });
}

HANDLE TraceOpenMutexA(decltype(&OpenMutexA) real, DWORD access, BOOL inherit, LPCSTR name)
{
    return Traced(real(access, inherit, name), [&](HANDLE result, DWORD error) {
        // The requested access prints in hex, since the mutex rights are not named here.
        return "OpenMutexA(" + Hex(access) + ", " + U(inherit) + ", " + RunIdMasked(name) + ") -> "
               + (result == nullptr ? "null" + ErrorSuffix(error) : NewLabel(LabelKind::Mutex, Value(result)));
    });
}

BOOL TraceCloseHandle(decltype(&CloseHandle) real, HANDLE handle)
{
    // The handle's text is taken before the close, while its label still counts as open.
    const std::string shown = Handle(handle);
    return Traced(real(handle), [&](BOOL result, DWORD error) {
        return Closed("CloseHandle", shown, handle, result, Bool(result, error));
    });
}

HANDLE TraceFindFirstFileA(decltype(&FindFirstFileA) real, LPCSTR name, LPWIN32_FIND_DATAA found)
{
    return Traced(real(name, found), [&](HANDLE result, DWORD error) {
        // On success, the first match's file name follows the find label.
        const bool named = result != INVALID_HANDLE_VALUE && found != nullptr;
        return "FindFirstFileA(" + Str(name) + ") -> " + Opened(result, error, LabelKind::Find)
               + (named ? " " + Quote(found->cFileName) : "");
    });
}

BOOL TraceFindClose(decltype(&FindClose) real, HANDLE find)
{
    // The find handle's text is taken before FindClose, as with CloseHandle.
    const std::string shown = Handle(find);
    return Traced(real(find), [&](BOOL result, DWORD error) {
        return Closed("FindClose", shown, find, result, Bool(result, error));
    });
}

BOOL TraceGetVersionExA(decltype(&GetVersionExA) real, LPOSVERSIONINFOA info)
{
    // The size the caller filled in is read before the call, since the call fills the rest of the
    // structure.
    const std::string given = info == nullptr ? "null" : "size " + U(info->dwOSVersionInfoSize);
    return Traced(real(info), [&](BOOL result, DWORD error) {
        std::string line = "GetVersionExA(" + given + ") -> " + Bool(result, error);
        // Platform, version and build are read only on success, when the call has filled them.
        if (result && info != nullptr)
            line += " platform " + U(info->dwPlatformId) + " version " + U(info->dwMajorVersion) + "."
                    + U(info->dwMinorVersion) + " build " + U(info->dwBuildNumber);
        return line;
    });
}

// TRACE pairs an export with the recorder named Trace followed by the export's name, so a recorder
// for a new export must follow that naming and take the real function as its first parameter.
#define TRACE(dll, name) hooks.add<PROBE_INTERCEPT(name)>(dll, &Trace##name)

void AddRecorders(probe::Interceptions& hooks)
{
    // Each recorder is added under the DLL that exports the function it stands in for.
    constexpr char kAdvapi[] = "ADVAPI32.dll";
    constexpr char kKernel[] = "KERNEL32.dll";
    TRACE(kAdvapi, RegOpenKeyExA);
    TRACE(kAdvapi, RegOpenKeyA);
    TRACE(kAdvapi, RegCreateKeyExA);
    TRACE(kAdvapi, RegCreateKeyA);
    TRACE(kAdvapi, RegEnumValueA);
    TRACE(kAdvapi, RegEnumKeyExA);
    TRACE(kAdvapi, RegQueryValueExA);
    TRACE(kAdvapi, RegSetValueExA);
    TRACE(kAdvapi, RegDeleteValueA);
    TRACE(kAdvapi, RegDeleteKeyA);
    TRACE(kAdvapi, RegCloseKey);
    TRACE(kKernel, WritePrivateProfileStringA);
    TRACE(kKernel, GetPrivateProfileStringA);
    TRACE(kKernel, GetShortPathNameA);
    TRACE(kKernel, GetWindowsDirectoryA);
    TRACE(kKernel, CreateFileA);
    TRACE(kKernel, DeleteFileA);
    TRACE(kKernel, ReadFile);
    TRACE(kKernel, WriteFile);
    TRACE(kKernel, SetFilePointer);
    TRACE(kKernel, CloseHandle);
    TRACE(kKernel, CreateMutexA);
    TRACE(kKernel, OpenMutexA);
    TRACE(kKernel, FindFirstFileA);
    TRACE(kKernel, FindClose);
    TRACE(kKernel, GetVersionExA);
    TRACE(kKernel, GetProcAddress);
}

} // namespace

void TraceModule(HMODULE module)
{
    // Kept until the process ends: the traced DLLs stay loaded as long.
    static std::vector<std::unique_ptr<probe::Interceptions>> traced;
    // Each Interceptions object is held through a unique_ptr, so its address stays fixed when the
    // vector grows.
    traced.push_back(std::make_unique<probe::Interceptions>(module));
    AddRecorders(*traced.back());
}

} // namespace qcall
