// machine_state.exe: the registry around the example installers, set up and read
// through the wide registry functions, so that no name or byte passes through
// the code page on its way to the test.
//
//   machine_state seed    the Exchange client's extension key as a hostile
//                         machine holds it (names and data outside code page
//                         1252, odd lengths, no terminators, the default value,
//                         a near-twin of "QuilletGuard", other types), other
//                         programs' shared-file counts, and a
//                         temporary folder with a quote and brackets in its
//                         path, where an installer makes its plug-ins folder
//   machine_state state   every key the example touches (and the count of
//                         the installations that share the footprint): "key PATH present" or
//                         "key PATH absent", and for a present key each value
//                         as "  value NAME TYPE HEX" (UTF-16 name with \uXXXX
//                         for '"' and outside printable ASCII, data in
//                         hexadecimal),
//                         sorted by name, whatever order the registry lists
//   machine_state short PATH   GetShortPathNameA's answer for PATH
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "footprint.h"

namespace {

constexpr wchar_t kExchangeKey[] = L"" QUILLET_EXTENSIONS_KEY;

struct Seeded {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
};

std::vector<BYTE> Text(const std::wstring& text, bool terminated = true)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return {bytes, bytes + (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t)};
}

std::vector<Seeded> HostileValues()
{
    std::vector<BYTE> odd = Text(L"4.0;odd", false);
    odd.pop_back(); // seven bytes: the last character's high byte is cut off
    return {
        {L"", REG_SZ, Text(L"Exchange Extensions default")},
        {L"Internet Mail", REG_SZ, Text(L"4.0;minet32.dll;1;01000111111100")},
        {L"\x041F\x043E\x0447\x0442\x0430 \x0401", REG_SZ,
         Text(L"4.0;C:\\\x041F\x0440\x043E\x0433\x0440\x0430\x043C\x043C\x044B\\mail.dll;1;00000100000000")},
        {L"\x65E5\x672C\x8A9E\x306E\x62E1\x5F35", REG_EXPAND_SZ, Text(L"%ProgramFiles%\\\x62E1\x5F35\\ext.dll")},
        {L"\x0395\x03BB\x03BB\x03B7\x03BD\x03B9\x03BA\x03AC", REG_BINARY, {0x00, 0xFF, 0x80, 0x81, 0x5C}},
        {L"Quillet\x00ADGuard", REG_SZ, Text(L"4.0;impostor.dll;1;00000100000000")},
        {L"Odd length", REG_SZ, odd},
        {L"Schedule+", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}},
        {L"Multi", REG_MULTI_SZ, Text(std::wstring(L"a\0\x0431\0", 4))},
        {L"Empty", REG_NONE, {}},
        {L"Pen \xD83D\xDD8B", REG_SZ, Text(L"\xD83D\xDD8B")},
    };
}

// A user named O'Brien on a machine whose profile folders got a suffix: the
// installers started after this unpack their DLLs below it.
constexpr wchar_t kUserFolder[] = L"C:\\users\\O'Brien (x86)";
constexpr wchar_t kTempFolder[] = L"C:\\users\\O'Brien (x86)\\Temp";

int SeedTempFolder()
{
    CreateDirectoryW(kUserFolder, nullptr);
    if (!CreateDirectoryW(kTempFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "machine_state: CreateDirectoryW(temporary folder) failed with %lu\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    HKEY key;
    LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, L"Environment", 0, KEY_SET_VALUE, &key);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "machine_state: RegOpenKeyExW(HKCU\\Environment) failed with %ld\n", status);
        return 1;
    }
    int failures = 0;
    const std::vector<BYTE> folder = Text(kTempFolder);
    for (const wchar_t* name : {L"TEMP", L"TMP"}) {
        status = RegSetValueExW(key, name, 0, REG_EXPAND_SZ, folder.data(), static_cast<DWORD>(folder.size()));
        if (status != ERROR_SUCCESS) {
            std::fprintf(stderr, "machine_state: RegSetValueExW(%ls) failed with %ld\n", name, status);
            ++failures;
        }
    }
    RegCloseKey(key);
    return failures ? 1 : 0;
}

// Other programs' shared-file counts, as any machine holds them; a near-twin
// of extend.dat's among them.
int SeedSharedCounts()
{
    HKEY key;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"" QUILLET_SHARED_COUNT_KEY, 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "machine_state: RegCreateKeyExW(SharedDLLs) failed with %ld\n", status);
        return 1;
    }
    const struct {
        const wchar_t* name;
        DWORD count;
    } counts[] = {
        {L"C:\\windows\\system32\\MSVBVM60.DLL", 7},
        {L"C:\\windows\\extend.dat.old", 1},
        {L"C:\\Program Files\\Common Files\\\x00DCberall\\shared.dll", 2},
    };
    int failures = 0;
    for (const auto& value : counts) {
        status = RegSetValueExW(key, value.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.count),
                                sizeof value.count);
        if (status != ERROR_SUCCESS) {
            std::fprintf(stderr, "machine_state: RegSetValueExW(SharedDLLs) failed with %ld\n", status);
            ++failures;
        }
    }
    RegCloseKey(key);
    return failures ? 1 : 0;
}

int Seed()
{
    if (SeedTempFolder() != 0 || SeedSharedCounts() != 0)
        return 1;
    HKEY key;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kExchangeKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "machine_state: RegCreateKeyExW(Extensions) failed with %ld\n", status);
        return 1;
    }
    int failures = 0;
    for (const Seeded& value : HostileValues()) {
        status = RegSetValueExW(key, value.name, 0, value.type, value.data.empty() ? nullptr : value.data.data(),
                                static_cast<DWORD>(value.data.size()));
        if (status != ERROR_SUCCESS) {
            std::fprintf(stderr, "machine_state: RegSetValueExW failed with %ld\n", status);
            ++failures;
        }
    }
    RegCloseKey(key);
    return failures ? 1 : 0;
}

std::string Escaped(const std::wstring& text)
{
    std::string out;
    for (wchar_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F && unit != L'"') {
            out += static_cast<char>(unit);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
            out += escape;
        }
    }
    return out;
}

const char* TypeName(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return "REG_OTHER";
    }
}

struct Root {
    HKEY key;
    const char* name;
};

// Prints one key and its values; 1 when it could not be read.
int ShowKey(Root root, const wchar_t* path)
{
    HKEY key;
    LONG status = RegOpenKeyExW(root.key, path, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        std::printf("key %s\\%s absent\n", root.name, Escaped(path).c_str());
        return 0;
    }
    if (status != ERROR_SUCCESS) {
        std::printf("key %s\\%s unreadable (%ld)\n", root.name, Escaped(path).c_str(), status);
        return 1;
    }
    std::printf("key %s\\%s present\n", root.name, Escaped(path).c_str());
    std::vector<std::string> lines;
    // Grown to the size of the largest value met (a 10 MB one among the tests').
    std::vector<BYTE> data(65536);
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD name_size = 16384;
        DWORD data_size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        status = RegEnumValueW(key, index, name, &name_size, nullptr, &type, data.data(), &data_size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status == ERROR_MORE_DATA && data_size > data.size()) {
            data.resize(data_size);
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) {
            std::printf("  value #%lu unreadable (%ld)\n", static_cast<unsigned long>(index), status);
            RegCloseKey(key);
            return 1;
        }
        std::string line = "  value \"" + Escaped(std::wstring(name, name_size)) + "\" " + TypeName(type) + " ";
        for (DWORD i = 0; i < data_size; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", data[i]);
            line += hex;
        }
        lines.push_back(line);
    }
    RegCloseKey(key);
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    return 0;
}

int State()
{
    const Root hkcr{HKEY_CLASSES_ROOT, "HKCR"};
    const Root hkcu{HKEY_CURRENT_USER, "HKCU"};
    const Root hklm{HKEY_LOCAL_MACHINE, "HKLM"};
    const struct {
        Root root;
        const wchar_t* path;
    } keys[] = {
        {hklm, kExchangeKey},
        {hkcr, L"" QUILLET_FILE_TYPE_KEY},
        {hkcr, L"" QUILLET_FILE_CLASS_KEY},
        {hkcr, L"" QUILLET_FILE_CLASS_KEY "\\DefaultIcon"},
        {hkcr, L"" QUILLET_FILE_CLASS_KEY "\\shell"},
        {hkcr, L"" QUILLET_FILE_CLASS_KEY "\\shell\\open"},
        {hkcr, L"" QUILLET_FILE_CLASS_KEY "\\shell\\open\\command"},
        {hkcu, L"" QUILLET_PUBLISHER_KEY},
        {hkcu, L"" QUILLET_USER_KEY},
        {hkcu, L"" QUILLET_USER_KEY "\\2.0"},
        {hkcu, L"" QUILLET_USER_KEY "\\2.0\\General"},
        {hkcu, L"" QUILLET_USER_KEY "\\2.0\\Guard"},
        {hklm, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuilletExample"},
        // EnumExchangeExt's journals: present only while a run goes on, or after one was killed.
        {hklm, L"" QUILLET_EXCHANGE_JOURNAL_KEY},
        // The installations that share the footprint: Windows' shared-file counts
        // (extend.dat's among them) and the sharers the kits name.
        {hklm, L"" QUILLET_SHARED_COUNT_KEY},
        {hklm, L"" QUILLET_SHARERS_KEY},
    };
    int failures = 0;
    for (const auto& key : keys)
        failures += ShowKey(key.root, key.path);
    return failures ? 1 : 0;
}

int Short(const char* path)
{
    char out[MAX_PATH];
    DWORD size = GetShortPathNameA(path, out, MAX_PATH);
    if (size == 0 || size >= MAX_PATH) {
        std::fprintf(stderr, "machine_state: GetShortPathNameA(%s) failed (%lu)\n", path,
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("%s\n", out);
    return 0;
}

// Opens PATH sharing nothing, as a program that holds the file open would,
// prints "held" and keeps it open until the file RELEASE exists (at most
// SECONDS). 0 when it was held, 1 when it could not be opened.
int Hold(const char* path, const char* release, int seconds)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "machine_state: %s could not be opened to hold (%lu)\n", path,
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (int tenths = 0; tenths < seconds * 10; ++tenths) {
        if (GetFileAttributesA(release) != INVALID_FILE_ATTRIBUTES)
            break;
        Sleep(100);
    }
    CloseHandle(file);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "seed" && argc == 2)
        return Seed();
    if (command == "state" && argc == 2)
        return State();
    if (command == "short" && argc == 3)
        return Short(argv[2]);
    if (command == "hold" && argc == 5)
        return Hold(argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: machine_state seed | state | short PATH | hold PATH RELEASE SECONDS\n");
    return 2;
}
