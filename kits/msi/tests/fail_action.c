/* fail_action.dll: a deferred custom action that fails the installation
 * where the test schedules it (force-failure.wxi), so that the rollback of
 * every step before it runs. */
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

UINT __stdcall QuilletTestFailHere(MSIHANDLE install)
{
    MSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, L"QuilletTestFailHere: the test fails the installation here");
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
    return ERROR_INSTALL_FAILURE;
}

/* Another program writing quill.ini between the record (1050) and GetName
 * (4020): appends a section of its own, and says so in the log. */
UINT __stdcall QuilletTestTouchIni(MSIHANDLE install)
{
    static const char added[] = "[Touched]\r\nBy=another program\r\n";
    wchar_t path[MAX_PATH + 16];
    UINT length = GetWindowsDirectoryW(path, MAX_PATH);
    HANDLE file;
    DWORD written = 0;
    MSIHANDLE record = MsiCreateRecord(0);
    lstrcpyW(path + length, L"\\quill.ini");
    file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, added, sizeof added - 1, &written, NULL);
        CloseHandle(file);
    }
    MsiRecordSetStringW(record, 0,
                        written == sizeof added - 1 ? L"QuilletTestTouchIni: another program wrote quill.ini"
                                                    : L"QuilletTestTouchIni: quill.ini could not be written");
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
    return ERROR_SUCCESS;
}

/* Another program writing quill.ini between GetName (4020) and the failure
 * after it (4030): appends ADDED and says so in the log. */
static UINT AppendToIni(MSIHANDLE install, const char* added, DWORD size)
{
    wchar_t path[MAX_PATH + 16];
    UINT length = GetWindowsDirectoryW(path, MAX_PATH);
    HANDLE file;
    DWORD written = 0;
    MSIHANDLE record = MsiCreateRecord(0);
    lstrcpyW(path + length, L"\\quill.ini");
    file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, added, size, &written, NULL);
        CloseHandle(file);
    }
    MsiRecordSetStringW(record, 0,
                        written == size ? L"QuilletTestTouchIniAfter: another program wrote quill.ini after GetName"
                                        : L"QuilletTestTouchIniAfter: quill.ini could not be written");
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
    return ERROR_SUCCESS;
}

/* A comment and a line without "=", which the profile functions pass over. */
UINT __stdcall QuilletTestAddComment(MSIHANDLE install)
{
    static const char added[] = "; a comment of another program\r\nA line without an equals sign\r\n";
    return AppendToIni(install, added, sizeof added - 1);
}

/* A section of its own with a DIR key, spaced as the profile functions do not
 * write it. */
UINT __stdcall QuilletTestAddElsewhere(MSIHANDLE install)
{
    static const char added[] = "[Elsewhere]\r\nDIR = another program's\r\n";
    return AppendToIni(install, added, sizeof added - 1);
}

/* Another program deleting the product's qrunner.exe between InstallFiles
 * (4000) and GetName (4020); CustomActionData is INSTALLDIR. */
UINT __stdcall QuilletTestDeleteProgram(MSIHANDLE install)
{
    wchar_t path[MAX_PATH + 16];
    DWORD length = MAX_PATH;
    MSIHANDLE record = MsiCreateRecord(0);
    BOOL deleted = FALSE;
    if (MsiGetPropertyW(install, L"CustomActionData", path, &length) == ERROR_SUCCESS && length < MAX_PATH - 12) {
        lstrcpyW(path + length, L"qrunner.exe");
        deleted = DeleteFileW(path);
    }
    MsiRecordSetStringW(record, 0,
                        deleted ? L"QuilletTestDeleteProgram: another program deleted qrunner.exe"
                                : L"QuilletTestDeleteProgram: qrunner.exe could not be deleted");
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
    return ERROR_SUCCESS;
}

/* Another program at work in the extension key between EnumExchangeExt's
 * record (5010) and its rollback: writes new data into "Internet Mail" and
 * deletes "Empty", and says so in the log. */
UINT __stdcall QuilletTestChangeValues(MSIHANDLE install)
{
    static const wchar_t data[] = L"4.0;changed by another program;1";
    HKEY key = NULL;
    LONG written = -1, deleted = -1;
    MSIHANDLE record = MsiCreateRecord(0);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Exchange\\Client\\Extensions", 0, KEY_WRITE, &key)
        == ERROR_SUCCESS) {
        written = RegSetValueExW(key, L"Internet Mail", 0, REG_SZ, (const BYTE*)data, sizeof data);
        deleted = RegDeleteValueW(key, L"Empty");
        RegCloseKey(key);
    }
    MsiRecordSetStringW(record, 0,
                        written == ERROR_SUCCESS && deleted == ERROR_SUCCESS
                            ? L"QuilletTestChangeValues: another program wrote Internet Mail and deleted Empty"
                            : L"QuilletTestChangeValues: the extension key could not be changed");
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
    return ERROR_SUCCESS;
}
