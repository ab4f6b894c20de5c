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
