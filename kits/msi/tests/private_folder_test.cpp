// private_folder_test.exe DLL: qmsica's private folder (PackageDll::Load)
// when the calls that give it its access list fail. With the system's calls
// the DLL is written into a folder of its own, loaded from there, and the folder
// is gone afterwards. When the access list cannot be made (other than on the
// 95 family, whose calls are not implemented), or cannot be set on the folder
// made, Load refuses: the action fails, the failing call really ran, nothing
// is loaded and no folder is left in the temporary folder. Prints "ok" and
// "FAIL" lines; exits 1 after any failure.
#include <windows.h>

#include <stdio.h>

#include "package_dll.h"

namespace {

using qmsica::Action;
using qmsica::Bytes;
using qmsica::FolderSecurity;
using qmsica::PackageDll;

int failures = 0;

void Check(bool good, const char* what)
{
    printf("%s %s\n", good ? "ok  " : "FAIL", what);
    if (!good)
        ++failures;
}

// The fakes: each counts its calls and fails with the error the row gives.
int descriptor_calls = 0;
int set_calls = 0;
DWORD descriptor_error = ERROR_SUCCESS;
DWORD set_error = ERROR_SUCCESS;

BOOL WINAPI FakeDescriptor(LPCWSTR sddl, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size)
{
    ++descriptor_calls;
    if (descriptor_error == ERROR_SUCCESS)
        return qmsica::kSystemFolderSecurity.make_descriptor(sddl, revision, descriptor, size);
    SetLastError(descriptor_error);
    return FALSE;
}

BOOL WINAPI FakeSet(LPCWSTR folder, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor)
{
    ++set_calls;
    if (set_error == ERROR_SUCCESS)
        return qmsica::kSystemFolderSecurity.set_on_folder(folder, what, descriptor);
    SetLastError(set_error);
    return FALSE;
}

const FolderSecurity kFake = {FakeDescriptor, FakeSet};

// The folders this process made under the temporary folder.
int FoldersLeft()
{
    wchar_t pattern[MAX_PATH + 40];
    DWORD length = GetTempPathW(MAX_PATH + 1, pattern);
    if (length == 0 || length > MAX_PATH)
        return -1;
    wsprintfW(pattern + length, L"QuilletCA-%lu-*", GetCurrentProcessId());
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    do
        ++count;
    while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

bool ReadFile(const char* path, Bytes& image)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD size = GetFileSize(file, nullptr);
    unsigned char* room = size != INVALID_FILE_SIZE ? image.Grow(size) : nullptr;
    DWORD read = 0;
    bool ok = room && ::ReadFile(file, room, size, &read, nullptr) && read == size;
    CloseHandle(file);
    return ok && !image.failed();
}

struct Row {
    const char* what;
    DWORD descriptor_error;
    DWORD set_error;
    bool loads;
    int descriptor_calls;
    int set_calls;
};

} // namespace

int main(int argc, char** argv)
{
    Bytes image;
    if (argc != 2 || !ReadFile(argv[1], image)) {
        printf("FAIL usage: private_folder_test.exe DLL (a DLL to load; cannot read %s)\n", argc > 1 ? argv[1] : "-");
        return 1;
    }
    const Row rows[] = {
        {"the system's calls", ERROR_SUCCESS, ERROR_SUCCESS, true, 1, 1},
        {"no access list made (access denied)", ERROR_ACCESS_DENIED, ERROR_SUCCESS, false, 1, 0},
        {"no access list made (no memory)", ERROR_NOT_ENOUGH_MEMORY, ERROR_SUCCESS, false, 1, 0},
        {"the access list not set on the folder made", ERROR_SUCCESS, ERROR_ACCESS_DENIED, false, 1, 1},
        // The 95 family keeps no access lists: there the folder is made without one.
        {"no access list on the 95 family (not implemented)", ERROR_CALL_NOT_IMPLEMENTED, ERROR_SUCCESS, true, 1, 0},
    };
    for (const Row& row : rows) {
        descriptor_error = row.descriptor_error;
        set_error = row.set_error;
        descriptor_calls = set_calls = 0;
        char line[300];
        bool loaded = false;
        bool failed = false;
        bool has_export = false;
        int during = 0;
        {
            Action action(0, L"PrivateFolderTest");
            PackageDll dll(kFake);
            loaded = dll.Load(action, image, L"qsetup.dll");
            failed = action.failed();
            during = FoldersLeft();
            has_export = loaded && GetProcAddress(GetModuleHandleW(L"qsetup.dll"), "GetName") != nullptr;
        }
        wsprintfA(line, "%s: Load answers %s (expected %s), the action %s", row.what, loaded ? "true" : "false",
                  row.loads ? "true" : "false", failed ? "failed" : "did not fail");
        Check(loaded == row.loads && failed != row.loads, line);
        wsprintfA(line, "%s: the access list was made %d time(s) and set %d time(s) (expected %d and %d)", row.what,
                  descriptor_calls, set_calls, row.descriptor_calls, row.set_calls);
        Check(descriptor_calls == row.descriptor_calls && set_calls == row.set_calls, line);
        if (row.loads) {
            wsprintfA(line, "%s: qsetup.dll loaded from a folder of its own (%d while loaded), GetName found", row.what,
                      during);
            Check(during == 1 && has_export, line);
        } else {
            wsprintfA(line, "%s: no folder left when Load refused (%d)", row.what, during);
            Check(during == 0, line);
        }
        wsprintfA(line, "%s: no folder left after the call (%d), qsetup.dll unloaded", row.what, FoldersLeft());
        Check(FoldersLeft() == 0 && GetModuleHandleW(L"qsetup.dll") == nullptr, line);
    }
    return failures ? 1 : 0;
}
