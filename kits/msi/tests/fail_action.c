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
