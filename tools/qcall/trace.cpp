#include "trace.h"

#include "import_patch.h"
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

std::string Str(const char* text) { return text == nullptr ? "null" : Quote(text); }

std::string Bytes(const void* data, DWORD size)
{
    if (data == nullptr)
        return "null";
    const auto* bytes = static_cast<const char*>(data);
    if (size <= kShownBytes)
        return Quote(std::string_view(bytes, size));
    return Quote(std::string_view(bytes, kShownBytes)) + "...";
}

std::string U(DWORD value) { return std::to_string(value); }
std::string Ptr(const void* p) { return p == nullptr ? "null" : "&"; }
std::string Handle(HANDLE h) { return h == nullptr ? "null" : HandleText(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(h))); }

// BOOL results: the value, and on failure the error the call left.
std::string Bool(BOOL result, DWORD error)
{
    if (result)
        return U(static_cast<DWORD>(result));
    const std::string name = ErrorName(error);
    return "0 (error " + U(error) + (name.empty() ? "" : " " + name) + ")";
}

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
    return Flags(access, {{GENERIC_READ, "GENERIC_READ"}, {GENERIC_WRITE, "GENERIC_WRITE"},
                          {GENERIC_EXECUTE, "GENERIC_EXECUTE"}, {GENERIC_ALL, "GENERIC_ALL"}});
}

std::string Share(DWORD share)
{
    if (share == 0)
        return "0";
    return Flags(share, {{FILE_SHARE_READ, "FILE_SHARE_READ"}, {FILE_SHARE_WRITE, "FILE_SHARE_WRITE"},
                         {FILE_SHARE_DELETE, "FILE_SHARE_DELETE"}});
}

std::string Creation(DWORD creation)
{
    static const char* const names[] = {"0", "CREATE_NEW", "CREATE_ALWAYS", "OPEN_EXISTING",
                                        "OPEN_ALWAYS", "TRUNCATE_EXISTING"};
    return creation < 6 ? names[creation] : Hex(creation);
}

std::string Attributes(DWORD attributes)
{
    return attributes == FILE_ATTRIBUTE_NORMAL ? "FILE_ATTRIBUTE_NORMAL" : Hex(attributes);
}

std::string Sam(REGSAM sam)
{
    struct { REGSAM sam; const char* name; } const names[] = {
        {KEY_ALL_ACCESS, "KEY_ALL_ACCESS"}, {KEY_READ | KEY_WRITE, "KEY_READ|KEY_WRITE"},
        {KEY_READ, "KEY_READ"}, {KEY_WRITE, "KEY_WRITE"},
    };
    for (const auto& n : names)
        if (n.sam == sam)
            return Hex(sam) + " " + n.name;
    return Hex(sam);
}

std::string RegType(DWORD type)
{
    static const char* const names[] = {"REG_NONE", "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY",
                                        "REG_DWORD", "REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_MULTI_SZ"};
    return type < 8 ? names[type] : U(type);
}

std::string Method(DWORD method)
{
    static const char* const names[] = {"FILE_BEGIN", "FILE_CURRENT", "FILE_END"};
    return method < 3 ? names[method] : U(method);
}

// Prints one trace line; keeps the last-error value the traced call left,
// since the caller of the export may read it.
void Trace(const std::string& text)
{
    const DWORD error = GetLastError();
    PrintNewBoxes();
    Line("  trace " + text);
    SetLastError(error);
}

// ---- advapi32 -------------------------------------------------------------

// The label of a key that an open or create handed back, for its trace line.
std::string NewKeyLabel(PHKEY result)
{
    return " " + NewLabel(LabelKind::Key, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(*result)));
}

LSTATUS TraceRegOpenKeyExA(decltype(&RegOpenKeyExA) real, HKEY root, LPCSTR path, DWORD options, REGSAM sam, PHKEY result)
{
    const LSTATUS status = real(root, path, options, sam, result);
    const DWORD error = GetLastError();
    std::string line = "RegOpenKeyExA(" + KeyText(root) + ", " + Str(path) + ", " + U(options) + ", " +
                       Sam(sam) + ") -> " + StatusText(status);
    if (status == ERROR_SUCCESS && result != nullptr)
        line += NewKeyLabel(result);
    SetLastError(error);
    Trace(line);
    return status;
}

LSTATUS TraceRegOpenKeyA(decltype(&RegOpenKeyA) real, HKEY root, LPCSTR path, PHKEY result)
{
    const LSTATUS status = real(root, path, result);
    std::string line = "RegOpenKeyA(" + KeyText(root) + ", " + Str(path) + ") -> " + StatusText(status);
    if (status == ERROR_SUCCESS && result != nullptr)
        line += NewKeyLabel(result);
    Trace(line);
    return status;
}

LSTATUS TraceRegCreateKeyExA(decltype(&RegCreateKeyExA) real, HKEY root, LPCSTR path, DWORD reserved, LPSTR keyClass, DWORD options,
                                    REGSAM sam, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                                    LPDWORD disposition)
{
    const LSTATUS status = real(root, path, reserved, keyClass, options, sam, security,
                                                     result, disposition);
    std::string line = "RegCreateKeyExA(" + KeyText(root) + ", " + Str(path) + ", " + U(options) + ", " +
                       Sam(sam) + ") -> " + StatusText(status);
    if (status == ERROR_SUCCESS && result != nullptr) {
        line += NewKeyLabel(result);
        if (disposition != nullptr)
            line += *disposition == REG_CREATED_NEW_KEY ? " created" : " opened";
    }
    Trace(line);
    return status;
}

LSTATUS TraceRegCreateKeyA(decltype(&RegCreateKeyA) real, HKEY root, LPCSTR path, PHKEY result)
{
    const LSTATUS status = real(root, path, result);
    std::string line = "RegCreateKeyA(" + KeyText(root) + ", " + Str(path) + ") -> " + StatusText(status);
    if (status == ERROR_SUCCESS && result != nullptr)
        line += NewKeyLabel(result);
    Trace(line);
    return status;
}

LSTATUS TraceRegEnumValueA(decltype(&RegEnumValueA) real, HKEY key, DWORD index, LPSTR name, LPDWORD nameRoom, LPDWORD reserved,
                                  LPDWORD type, LPBYTE data, LPDWORD dataRoom)
{
    const DWORD nameGiven = nameRoom != nullptr ? *nameRoom : 0;
    const DWORD dataGiven = dataRoom != nullptr ? *dataRoom : 0;
    const LSTATUS status = real(key, index, name, nameRoom, reserved, type, data, dataRoom);
    std::string line = "RegEnumValueA(" + KeyText(key) + ", " + U(index) + ", name room " + U(nameGiven) +
                       ", data room " + (data != nullptr ? U(dataGiven) : "null") + ") -> " + StatusText(status);
    if (status == ERROR_SUCCESS) {
        if (name != nullptr && nameRoom != nullptr)
            line += " name " + Quote(std::string_view(name, *nameRoom));
        if (type != nullptr)
            line += " type " + RegType(*type);
        if (data != nullptr && dataRoom != nullptr)
            line += " data " + Bytes(data, *dataRoom);
    }
    Trace(line);
    return status;
}

LSTATUS TraceRegEnumKeyExA(decltype(&RegEnumKeyExA) real, HKEY key, DWORD index, LPSTR name, LPDWORD nameRoom, LPDWORD reserved,
                                  LPSTR keyClass, LPDWORD classRoom, PFILETIME written)
{
    const LSTATUS status =
        real(key, index, name, nameRoom, reserved, keyClass, classRoom, written);
    std::string line = "RegEnumKeyExA(" + KeyText(key) + ", " + U(index) + ") -> " + StatusText(status);
    if (status == ERROR_SUCCESS && name != nullptr && nameRoom != nullptr)
        line += " name " + Quote(std::string_view(name, *nameRoom));
    Trace(line);
    return status;
}

LSTATUS TraceRegQueryValueExA(decltype(&RegQueryValueExA) real, HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                     LPDWORD dataRoom)
{
    const DWORD dataGiven = dataRoom != nullptr ? *dataRoom : 0;
    const LSTATUS status = real(key, name, reserved, type, data, dataRoom);
    std::string line = "RegQueryValueExA(" + KeyText(key) + ", " + Str(name) + ", data room " +
                       (data != nullptr ? U(dataGiven) : "null") + ") -> " + StatusText(status);
    if (status == ERROR_SUCCESS) {
        if (type != nullptr)
            line += " type " + RegType(*type);
        if (data != nullptr && dataRoom != nullptr)
            line += " data " + Bytes(data, *dataRoom);
    }
    Trace(line);
    return status;
}

LSTATUS TraceRegSetValueExA(decltype(&RegSetValueExA) real, HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                   DWORD size)
{
    const LSTATUS status = real(key, name, reserved, type, data, size);
    Trace("RegSetValueExA(" + KeyText(key) + ", " + Str(name) + ", " + U(reserved) + ", " + RegType(type) +
          ", " + Bytes(data, size) + ", " + U(size) + ") -> " + StatusText(status));
    return status;
}

LSTATUS TraceRegDeleteValueA(decltype(&RegDeleteValueA) real, HKEY key, LPCSTR name)
{
    const LSTATUS status = real(key, name);
    Trace("RegDeleteValueA(" + KeyText(key) + ", " + Str(name) + ") -> " + StatusText(status));
    return status;
}

LSTATUS TraceRegDeleteKeyA(decltype(&RegDeleteKeyA) real, HKEY root, LPCSTR path)
{
    const LSTATUS status = real(root, path);
    Trace("RegDeleteKeyA(" + KeyText(root) + ", " + Str(path) + ") -> " + StatusText(status));
    return status;
}

LSTATUS TraceRegCloseKey(decltype(&RegCloseKey) real, HKEY key)
{
    const std::string shown = KeyText(key);
    const LSTATUS status = real(key);
    if (status == ERROR_SUCCESS)
        MarkClosed(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key)));
    Trace("RegCloseKey(" + shown + ") -> " + StatusText(status));
    return status;
}

// ---- wide registry functions found at run time ----------------------------

// A DLL that must load where the wide registry functions are missing (the 95
// family) looks them up with GetProcAddress when it runs; the trace hands it
// these, which trace the call and pass it on to the function found.
struct WideRegistry {
    FARPROC enumValue = nullptr;
    FARPROC deleteValue = nullptr;
    FARPROC setValue = nullptr;
} g_wide;

template <typename F>
F Found(FARPROC address)
{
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

std::string WideStr(const wchar_t* text) { return WideQuote(text, text != nullptr ? lstrlenW(text) : 0); }

// Text types of even length as UTF-16 units, everything else as bytes.
std::string WideData(DWORD type, const BYTE* data, DWORD size)
{
    const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    if (data == nullptr || !text || size % 2 != 0 || size > kShownBytes)
        return Bytes(data, size);
    return WideQuote(reinterpret_cast<const wchar_t*>(data), size / 2);
}

LSTATUS WINAPI TraceRegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameRoom, LPDWORD reserved,
                                  LPDWORD type, LPBYTE data, LPDWORD dataRoom)
{
    const DWORD nameGiven = nameRoom != nullptr ? *nameRoom : 0;
    const DWORD dataGiven = dataRoom != nullptr ? *dataRoom : 0;
    const LSTATUS status = Found<decltype(&RegEnumValueW)>(g_wide.enumValue)(key, index, name, nameRoom, reserved, type, data, dataRoom);
    const DWORD error = GetLastError();
    std::string line = "RegEnumValueW(" + KeyText(key) + ", " + U(index) + ", name room " + U(nameGiven) +
                       ", data room " + (data != nullptr ? U(dataGiven) : "null") + ") -> " + StatusText(status);
    if (status == ERROR_SUCCESS) {
        if (name != nullptr && nameRoom != nullptr)
            line += " name " + WideQuote(name, *nameRoom);
        if (type != nullptr)
            line += " type " + RegType(*type);
        if (data != nullptr && dataRoom != nullptr)
            line += " data " + WideData(type != nullptr ? *type : REG_NONE, data, *dataRoom);
    }
    SetLastError(error);
    Trace(line);
    return status;
}

LSTATUS WINAPI TraceRegDeleteValueW(HKEY key, LPCWSTR name)
{
    const LSTATUS status = Found<decltype(&RegDeleteValueW)>(g_wide.deleteValue)(key, name);
    Trace("RegDeleteValueW(" + KeyText(key) + ", " + WideStr(name) + ") -> " + StatusText(status));
    return status;
}

LSTATUS WINAPI TraceRegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                   DWORD size)
{
    const LSTATUS status = Found<decltype(&RegSetValueExW)>(g_wide.setValue)(key, name, reserved, type, data, size);
    Trace("RegSetValueExW(" + KeyText(key) + ", " + WideStr(name) + ", " + U(reserved) + ", " + RegType(type) +
          ", " + WideData(type, data, size) + ", " + U(size) + ") -> " + StatusText(status));
    return status;
}

FARPROC TraceGetProcAddress(decltype(&GetProcAddress) real, HMODULE module, LPCSTR name)
{
    FARPROC found = real(module, name);
    const DWORD error = GetLastError();
    if (HIWORD(name) == 0) // an ordinal
        return found;
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path);
    const char* file = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/')
            file = p + 1;
    Trace("GetProcAddress(" + std::string(module == nullptr ? "null" : file) + ", " + Str(name) + ") -> " +
          (found != nullptr ? "found" : "null (error " + U(error) + ")"));
    struct Tracer {
        const char* name;
        FARPROC* real;
        const void* tracer;
    } const tracers[] = {
        {"RegEnumValueW", &g_wide.enumValue, reinterpret_cast<const void*>(&TraceRegEnumValueW)},
        {"RegDeleteValueW", &g_wide.deleteValue, reinterpret_cast<const void*>(&TraceRegDeleteValueW)},
        {"RegSetValueExW", &g_wide.setValue, reinterpret_cast<const void*>(&TraceRegSetValueExW)},
    };
    if (found != nullptr)
        for (const Tracer& t : tracers)
            if (lstrcmpA(name, t.name) == 0) {
                *t.real = found;
                found = reinterpret_cast<FARPROC>(const_cast<void*>(t.tracer));
            }
    SetLastError(error);
    return found;
}

// ---- kernel32 -------------------------------------------------------------

BOOL TraceWritePrivateProfileStringA(decltype(&WritePrivateProfileStringA) real, LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file)
{
    const BOOL result = real(section, key, value, file);
    Trace("WritePrivateProfileStringA(" + Str(section) + ", " + Str(key) + ", " + Str(value) + ", " + Str(file) +
          ") -> " + Bool(result, GetLastError()));
    return result;
}

DWORD TraceGetPrivateProfileStringA(decltype(&GetPrivateProfileStringA) real, LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer, DWORD room,
                                           LPCSTR file)
{
    const DWORD result = real(section, key, fallback, buffer, room, file);
    std::string line = "GetPrivateProfileStringA(" + Str(section) + ", " + Str(key) + ", " + Str(fallback) +
                       ", room " + U(room) + ", " + Str(file) + ") -> " + U(result);
    if (buffer != nullptr && result < room)
        line += " " + Quote(std::string_view(buffer, result));
    Trace(line);
    return result;
}

DWORD TraceGetShortPathNameA(decltype(&GetShortPathNameA) real, LPCSTR path, LPSTR buffer, DWORD room)
{
    const DWORD result = real(path, buffer, room);
    const DWORD error = GetLastError();
    std::string line = "GetShortPathNameA(" + Str(path) + ", room " + U(room) + ") -> " + U(result);
    if (result == 0) {
        const std::string name = ErrorName(error);
        line += " (error " + U(error) + (name.empty() ? "" : " " + name) + ")";
    } else if (buffer != nullptr && result < room) {
        line += " " + Quote(std::string_view(buffer, result));
    }
    SetLastError(error);
    Trace(line);
    return result;
}

UINT TraceGetWindowsDirectoryA(decltype(&GetWindowsDirectoryA) real, LPSTR buffer, UINT room)
{
    const UINT result = real(buffer, room);
    std::string line = "GetWindowsDirectoryA(room " + U(room) + ") -> " + U(result);
    if (buffer != nullptr && result > 0 && result < room)
        line += " " + Quote(std::string_view(buffer, result));
    Trace(line);
    return result;
}

HANDLE TraceCreateFileA(decltype(&CreateFileA) real, LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD creation, DWORD attributes, HANDLE model)
{
    const HANDLE result = real(name, access, share, security, creation, attributes, model);
    const DWORD error = GetLastError();
    std::string line = "CreateFileA(" + Str(name) + ", " + Access(access) + ", " + Share(share) + ", " +
                       Ptr(security) + ", " + Creation(creation) + ", " + Attributes(attributes) + ", " +
                       Handle(model) + ") -> ";
    if (result == INVALID_HANDLE_VALUE) {
        const std::string errorName = ErrorName(error);
        line += "INVALID_HANDLE_VALUE (error " + U(error) + (errorName.empty() ? "" : " " + errorName) + ")";
    } else {
        line += NewLabel(LabelKind::File, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(result)));
    }
    SetLastError(error);
    Trace(line);
    return result;
}

BOOL TraceDeleteFileA(decltype(&DeleteFileA) real, LPCSTR name)
{
    const BOOL result = real(name);
    Trace("DeleteFileA(" + Str(name) + ") -> " + Bool(result, GetLastError()));
    return result;
}

BOOL TraceReadFile(decltype(&ReadFile) real, HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped)
{
    const BOOL result = real(file, buffer, count, done, overlapped);
    std::string line = "ReadFile(" + Handle(file) + ", buffer, " + U(count) + ", " + Ptr(done) + ", " +
                       Ptr(overlapped) + ") -> " + Bool(result, GetLastError());
    if (result && done != nullptr)
        line += " read " + U(*done) + " " + Bytes(buffer, *done);
    Trace(line);
    return result;
}

BOOL TraceWriteFile(decltype(&WriteFile) real, HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped)
{
    const BOOL result = real(file, buffer, count, done, overlapped);
    std::string line = "WriteFile(" + Handle(file) + ", " + Bytes(buffer, count) + ", " + U(count) + ", " +
                       Ptr(done) + ", " + Ptr(overlapped) + ") -> " + Bool(result, GetLastError());
    if (result && done != nullptr)
        line += " written " + U(*done);
    Trace(line);
    return result;
}

DWORD TraceSetFilePointer(decltype(&SetFilePointer) real, HANDLE file, LONG distance, PLONG high, DWORD method)
{
    const DWORD result = real(file, distance, high, method);
    const DWORD error = GetLastError();
    std::string line = "SetFilePointer(" + Handle(file) + ", " + std::to_string(distance) + ", " +
                       (high == nullptr ? "null" : "&" + std::to_string(*high)) + ", " + Method(method) +
                       ") -> ";
    if (result == INVALID_SET_FILE_POINTER) {
        const std::string name = ErrorName(error);
        line += "INVALID_SET_FILE_POINTER (error " + U(error) + (name.empty() ? "" : " " + name) + ")";
    } else {
        line += U(result);
    }
    SetLastError(error);
    Trace(line);
    return result;
}

BOOL TraceCloseHandle(decltype(&CloseHandle) real, HANDLE handle)
{
    const std::string shown = Handle(handle);
    const BOOL result = real(handle);
    if (result)
        MarkClosed(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle)));
    Trace("CloseHandle(" + shown + ") -> " + Bool(result, GetLastError()));
    return result;
}

HANDLE TraceFindFirstFileA(decltype(&FindFirstFileA) real, LPCSTR name, LPWIN32_FIND_DATAA found)
{
    const HANDLE result = real(name, found);
    const DWORD error = GetLastError();
    std::string line = "FindFirstFileA(" + Str(name) + ") -> ";
    if (result == INVALID_HANDLE_VALUE) {
        const std::string errorName = ErrorName(error);
        line += "INVALID_HANDLE_VALUE (error " + U(error) + (errorName.empty() ? "" : " " + errorName) + ")";
    } else {
        line += NewLabel(LabelKind::Find, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(result)));
        if (found != nullptr)
            line += " " + Quote(found->cFileName);
    }
    SetLastError(error);
    Trace(line);
    return result;
}

BOOL TraceFindClose(decltype(&FindClose) real, HANDLE find)
{
    const std::string shown = Handle(find);
    const BOOL result = real(find);
    if (result)
        MarkClosed(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(find)));
    Trace("FindClose(" + shown + ") -> " + Bool(result, GetLastError()));
    return result;
}

BOOL TraceGetVersionExA(decltype(&GetVersionExA) real, LPOSVERSIONINFOA info)
{
    const DWORD size = info != nullptr ? info->dwOSVersionInfoSize : 0;
    const BOOL result = real(info);
    std::string line = "GetVersionExA(" + std::string(info == nullptr ? "null" : "size " + U(size)) + ") -> " +
                       Bool(result, GetLastError());
    if (result && info != nullptr)
        line += " platform " + U(info->dwPlatformId) + " version " + U(info->dwMajorVersion) + "." +
                U(info->dwMinorVersion) + " build " + U(info->dwBuildNumber);
    Trace(line);
    return result;
}

#define TRACE(dll, name) hooks.add<PROBE_INTERCEPT(name)>(dll, &Trace##name)

void AddRecorders(probe::Interceptions& hooks)
{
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
    traced.push_back(std::make_unique<probe::Interceptions>(module));
    AddRecorders(*traced.back());
}

} // namespace qcall
