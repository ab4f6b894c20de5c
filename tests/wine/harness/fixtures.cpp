/*
 * Implements the shared test helpers: byte comparison with escaped context, guard checks,
 * registry, file and window setup, and their removal. A failing platform call becomes a non-fatal
 * test failure through Failed or ADD_FAILURE, and the helper still returns an empty or null
 * result, so the test goes on and its clean-up still runs. InstallationMedia builds its folder and
 * enters it on construction, then restores the previous working directory before removing the
 * folder on destruction.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstdio>

namespace harness {
namespace {

// Keeps printable ASCII and writes every other byte as \xHH; a backslash is escaped as well, so
// data that reads "\x41" cannot pass for an escaped byte. For example, "a", newline, backslash
// becomes a\x0A\x5C.
std::string Escaped(const std::string& bytes)
{
    std::string text;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char hex[5];
            // Five chars hold the backslash, the x, two hex digits and the terminator.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

void Failed(const char* call, const std::string& what, DWORD error)
{
    ADD_FAILURE() << call << "(" << what << ") failed with error " << error;
}

} // namespace

testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual)
{
    if (expected == actual)
        return testing::AssertionSuccess();
    // The four-iterator mismatch stops at the shorter string, so when one string is a prefix of
    // the other, at is the shorter length.
    const auto differ = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const std::size_t at = static_cast<std::size_t>(differ.first - expected.begin());
    // Shows a 48-byte window starting 16 bytes before the difference; a difference at byte 100
    // shows bytes 84 to 131, and one at byte 5 starts from 0.
    const std::size_t from = at < 16 ? 0 : at - 16;
    return testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << actual.size()
                                       << "; first difference at byte " << at << "\n  expected from byte " << from
                                       << ": \"" << Escaped(expected.substr(from, 48)) << "\"\n  actual from byte "
                                       << from << ":   \"" << Escaped(actual.substr(std::min(from, actual.size()), 48))
                                       << "\"";
}

testing::AssertionResult GuardKept(const probe::GuardedBuffer& buffer)
{
    const std::string all = buffer.all();
    // The guard is everything that all() holds past the room.
    const std::string guard = all.substr(buffer.room());
    const std::string filled(guard.size(), static_cast<char>(probe::GuardedBuffer::kGuardByte));
    if (guard == filled)
        return testing::AssertionSuccess();
    // At most the last 32 bytes of the room are shown; a smaller room is shown whole.
    const std::size_t tail = std::min<std::size_t>(buffer.room(), 32);
    return testing::AssertionFailure() << "written past the " << buffer.room() << "-byte room, which ends \""
                                       << Escaped(all.substr(buffer.room() - tail, tail))
                                       << "\"; the guard: " << SameBytes(filled, guard).message();
}

UniquePage NoAccessPage()
{
    UniquePage page(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
    if (!page)
        Failed("VirtualAlloc", "4096 bytes, PAGE_NOACCESS", GetLastError());
    return page;
}

void PrintTo(const RegValue& value, std::ostream* os)
{
    *os << "\"" << Escaped(value.name) << "\" type " << value.type << " data \""
        << Escaped(std::string(value.data.begin(), value.data.end())) << "\"";
}

UniqueLibrary LoadTestLibrary(const char* fileName)
{
    UniqueLibrary library(LoadLibraryA(fileName));
    if (!library)
        Failed("LoadLibraryA", fileName, GetLastError());
    return library;
}

UniqueWindow ActiveWindowTitled(const char* title)
{
    // STATIC is a predefined window class, so nothing has to be registered; with no parent the
    // window is top-level.
    UniqueWindow window(CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                        nullptr, nullptr, nullptr));
    if (!window) {
        Failed("CreateWindowExA", title, GetLastError());
        return window;
    }
    SetActiveWindow(window.get());
    // Activation is checked rather than assumed; a failure here is non-fatal and the window is
    // still returned.
    if (GetActiveWindow() != window.get())
        ADD_FAILURE() << "SetActiveWindow(" << title << ") did not make it the active window";
    return window;
}

bool DeleteTree(HKEY root, const char* path)
{
    // A key that is not there is what the caller wants; any other refusal is reported.
    const LONG emptied = RegDeleteTreeA(root, path);
    if (emptied != ERROR_SUCCESS && emptied != ERROR_FILE_NOT_FOUND)
        Failed("RegDeleteTreeA", path, static_cast<DWORD>(emptied));
    // This removes the key itself if the tree call left it; not-found from either call counts as
    // done.
    const LONG deleted = RegDeleteKeyA(root, path);
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
        Failed("RegDeleteKeyA", path, static_cast<DWORD>(deleted));
    // The result comes from looking the key up again, not from the status codes.
    const bool gone = !KeyExists(root, path);
    if (!gone)
        ADD_FAILURE() << "the key " << path << " is still there after RegDeleteTreeA and RegDeleteKeyA";
    return gone;
}

bool KeyExists(HKEY root, const char* path)
{
    UniqueKey key;
    // True only when the key opens for reading; a key that refuses read access counts as absent.
    return RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

UniqueKey CreateKey(HKEY root, const char* path)
{
    UniqueKey key;
    // Creates any missing parents and opens a key that already exists; on failure the returned key
    // is empty.
    const LONG status = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS)
        Failed("RegCreateKeyExA", path, static_cast<DWORD>(status));
    return key;
}

std::vector<RegValue> ReadValues(HKEY root, const char* path)
{
    std::vector<RegValue> values;
    UniqueKey key;
    const LONG opened = RegOpenKeyExA(root, path, 0, KEY_READ, key.put());
    if (opened != ERROR_SUCCESS) {
        // A missing key yields an empty list without a failure.
        if (opened != ERROR_FILE_NOT_FOUND)
            Failed("RegOpenKeyExA", path, static_cast<DWORD>(opened));
        return values;
    }
    for (DWORD i = 0;; ++i) {
        char name[16384];
        // The length is in/out: each call replaces it with the name's length, so it is reset
        // before the second call on the same index.
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        DWORD dataLength = 0;
        // No data buffer here; the call only reports the data length needed for this value.
        const LONG listed = RegEnumValueA(key.get(), i, name, &nameLength, nullptr, &type, nullptr, &dataLength);
        if (listed != ERROR_SUCCESS) {
            if (listed != ERROR_NO_MORE_ITEMS)
                Failed("RegEnumValueA", path, static_cast<DWORD>(listed));
            break;
        }
        std::vector<BYTE> data(dataLength);
        nameLength = sizeof name;
        const LONG status = RegEnumValueA(key.get(), i, name, &nameLength, nullptr, &type, data.data(), &dataLength);
        if (status != ERROR_SUCCESS)
            Failed("RegEnumValueA", path, static_cast<DWORD>(status));
        // The second call reports the bytes it actually wrote, which can be fewer than asked for.
        data.resize(dataLength);
        values.push_back({std::string(name, nameLength), type, data});
    }
    return values;
}

void SetValue(HKEY key, const RegValue& value)
{
    const LONG status = RegSetValueExA(key, value.name.c_str(), 0, value.type, value.data.data(),
                                       static_cast<DWORD>(value.data.size()));
    if (status != ERROR_SUCCESS)
        Failed("RegSetValueExA", value.name, static_cast<DWORD>(status));
}

bool IsLeadByteOf932(unsigned char byte)
{
    // Asks about code page 932 directly, whatever the system's ANSI code page is.
    return IsDBCSLeadByteEx(932, byte) != FALSE;
}

std::string InCodePage932(const wchar_t* text)
{
    BOOL lossy = FALSE;
    // With length -1 the size counts the terminator; lossy turns true when some character has no
    // form in 932.
    const int size = WideCharToMultiByte(932, 0, text, -1, nullptr, 0, nullptr, &lossy);
    std::string converted(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    // Short-circuit: the converting call runs only when the sized call succeeded without loss, and
    // it must fill exactly that size.
    if (size <= 0 || lossy || WideCharToMultiByte(932, 0, text, -1, converted.data(), size, nullptr, nullptr) != size) {
        Failed("WideCharToMultiByte", "code page 932", GetLastError());
        return "";
    }
    // L"A" gives size 2; dropping the terminator leaves "A".
    converted.pop_back(); // the terminator
    return converted;
}

std::string WindowsDirectory()
{
    // Zero-filled, so a failed call returns an empty string.
    char dir[MAX_PATH] = {};
    if (GetWindowsDirectoryA(dir, sizeof dir) == 0)
        Failed("GetWindowsDirectoryA", "", GetLastError());
    return dir;
}

bool FileExists(const std::string& path)
{
    // Any attributes count, so a directory also exists here.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    // CREATE_ALWAYS truncates an existing file; no sharing while it is written.
    UniqueFile file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        Failed("CreateFileA", path, GetLastError());
        return;
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        || written != bytes.size())
        Failed("WriteFile", path, GetLastError());
}

std::string ReadFileBytes(const std::string& path)
{
    UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (!file) {
        Failed("CreateFileA", path, GetLastError());
        return bytes;
    }
    char chunk[4096];
    DWORD got = 0;
    // Stops at end of file, where got is 0, or when a read fails, keeping the bytes read so far.
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got != 0)
        bytes.append(chunk, got);
    return bytes;
}

void MakeDirectory(const std::string& path)
{
    // A directory that already exists counts as success.
    if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        Failed("CreateDirectoryA", path, GetLastError());
}

InstallationMedia::InstallationMedia()
{
    // previous_ stays empty, so the destructor does not try to restore it.
    if (GetCurrentDirectoryA(sizeof previous_, previous_) == 0) {
        Failed("GetCurrentDirectoryA", "", GetLastError());
        return;
    }
    MakeDirectory(Folder());
    WriteFileBytes(Folder() + "qrunner.exe", "MZ");
    // Tests check entered() before they rely on the relative path.
    entered_ = SetCurrentDirectoryA(Folder().c_str()) != FALSE;
    if (!entered_)
        Failed("SetCurrentDirectoryA", Folder(), GetLastError());
}

InstallationMedia::~InstallationMedia()
{
    // The directory is restored first, since the folder cannot be removed while it is the current
    // directory.
    if (previous_[0] != '\0' && !SetCurrentDirectoryA(previous_))
        Failed("SetCurrentDirectoryA", previous_, GetLastError());
    // The file goes before the folder because RemoveDirectoryA removes only empty directories.
    RemovePath(Folder() + "qrunner.exe");
    RemovePath(Folder());
}

std::string InstallationMedia::Folder()
{
    // The first three characters give the root of the Windows drive, e.g. "C:\Windows" gives
    // "C:\"; the trailing backslash lets file names be appended directly.
    return WindowsDirectory().substr(0, 3) + "Quillet Media\\";
}

void RemovePath(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // The read-only attribute is cleared first, since DeleteFileA refuses a read-only file.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0
        && !SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        Failed("SetFileAttributesA", path, GetLastError());
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path.c_str())
                                                                 : DeleteFileA(path.c_str());
    if (!removed)
        Failed((attributes & FILE_ATTRIBUTE_DIRECTORY) ? "RemoveDirectoryA" : "DeleteFileA", path, GetLastError());
}

} // namespace harness
