#include "package_dll.h"

#include <sddl.h>

namespace qmsica {

namespace {

Text &WithError(Text &text, DWORD error)
{
    return text.Add(L" (error ").Number(static_cast<long>(error)).Char(L')');
}

// "D:P" and full access for the system, the administrators and the account of
// this process: nothing inherited from a temporary folder that others may write.
bool PrivateSecurity(Text &sddl)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    unsigned char buffer[256];
    DWORD size = 0;
    bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    CloseHandle(token);
    wchar_t *sid = nullptr;
    if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid))
        return false;
    sddl.Add(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;").Add(sid).Add(L")");
    LocalFree(sid);
    return !sddl.failed();
}

}  // namespace

bool ReadBinary(Action &action, const wchar_t *row, Bytes &image)
{
    MSIHANDLE database = MsiGetActiveDatabase(action.install());
    if (!database)
        return action.Fail(L"the installation's database cannot be opened (a deferred action cannot read it)");
    MSIHANDLE view = 0;
    MSIHANDLE record = 0;
    Text query;
    query.Add(L"SELECT `Data` FROM `Binary` WHERE `Name`='").Add(row).Add(L"'");
    UINT status = MsiDatabaseOpenViewW(database, query.c_str(), &view);
    if (status == ERROR_SUCCESS)
        status = MsiViewExecute(view, 0);
    if (status == ERROR_SUCCESS)
        status = MsiViewFetch(view, &record);
    if (status == ERROR_SUCCESS) {
        DWORD size = MsiRecordDataSize(record, 1);
        unsigned char *room = image.Grow(size);
        DWORD read = size;
        if (size && !room)
            status = ERROR_OUTOFMEMORY;
        else if (size)
            status = MsiRecordReadStream(record, 1, reinterpret_cast<char *>(room), &read);
        if (status == ERROR_SUCCESS && (read != size || size == 0))
            status = ERROR_BAD_FORMAT;
    }
    if (record)
        MsiCloseHandle(record);
    if (view)
        MsiCloseHandle(view);
    MsiCloseHandle(database);
    if (status != ERROR_SUCCESS) {
        Text cause;
        cause.Add(L"the Binary row ").Add(row).Add(L" cannot be read");
        return action.Fail(WithError(cause, status));
    }
    return true;
}

PackageDll::~PackageDll()
{
    if (module_)
        FreeLibrary(module_);
    if (file_.size())
        DeleteFileW(file_.c_str());
    if (folder_.size())
        RemoveDirectoryW(folder_.c_str());
}

bool PackageDll::Load(Action &action, const Bytes &image, const wchar_t *file_name)
{
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        Text cause;
        cause.Add(L"no temporary folder for ").Add(file_name);
        return action.Fail(WithError(cause, GetLastError()));
    }
    Text sddl;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!PrivateSecurity(sddl) ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        // The 95 family keeps no access lists (its security functions answer
        // ERROR_CALL_NOT_IMPLEMENTED): there the folder is made without one.
        DWORD error = GetLastError();
        if (error != ERROR_CALL_NOT_IMPLEMENTED) {
            Text cause;
            cause.Add(L"no access list for the folder of ").Add(file_name);
            return action.Fail(WithError(cause, error));
        }
        descriptor = nullptr;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    // A name of its own: the process, the time, and a count for the rare clash.
    DWORD error = ERROR_ALREADY_EXISTS;
    for (DWORD attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        folder_.Clear();
        folder_.Add(temp).Add(L"QuilletCA-").Number(static_cast<long>(GetCurrentProcessId()))
            .Char(L'-').Number(static_cast<long>(GetTickCount() & 0x7FFFFFFF)).Char(L'-').Number(static_cast<long>(attempt));
        error = CreateDirectoryW(folder_.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
    }
    if (descriptor)
        LocalFree(descriptor);
    if (error != ERROR_SUCCESS || folder_.failed()) {
        folder_.Clear();
        Text cause;
        cause.Add(L"no folder of its own for ").Add(file_name).Add(L" under ").Add(temp);
        return action.Fail(WithError(cause, error));
    }
    file_.Add(folder_).Char(L'\\').Add(file_name);
    HANDLE file = CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        file_.Clear();
        Text cause;
        cause.Add(file_name).Add(L" cannot be written into ").Add(folder_);
        return action.Fail(WithError(cause, error));
    }
    DWORD written = 0;
    bool ok = WriteFile(file, image.data(), image.size(), &written, nullptr) && written == image.size();
    error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        Text cause;
        cause.Add(file_name).Add(L" cannot be written into ").Add(folder_);
        return action.Fail(WithError(cause, error));
    }
    module_ = LoadLibraryExW(file_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_) {
        Text cause;
        cause.Add(file_).Add(L" cannot be loaded");
        return action.Fail(WithError(cause, GetLastError()));
    }
    Text line;
    line.Add(L"loaded ").Add(file_name).Add(L" (").Number(static_cast<long>(image.size())).Add(L" bytes from the package) from ").Add(file_);
    action.Log(line);
    return true;
}

FARPROC PackageDll::Export(Action &action, const char *symbol)
{
    FARPROC address = module_ ? GetProcAddress(module_, symbol) : nullptr;
    if (!address) {
        Text cause;
        cause.Add(L"the export ");
        for (const char *c = symbol; *c; ++c)
            cause.Char(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
        cause.Add(L" is not in ").Add(file_);
        action.Fail(cause);
    }
    return address;
}

}  // namespace qmsica
