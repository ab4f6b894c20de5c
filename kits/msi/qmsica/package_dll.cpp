#include "package_dll.h"

#include <sddl.h>

namespace qmsica {

namespace {

// Memory the security functions hand out, freed with LocalFree.
struct LocalTraits {
    using Handle = HLOCAL;
    static HLOCAL Invalid() { return nullptr; }
    static void Close(HLOCAL h) { LocalFree(h); }
};
using UniqueLocal = quillet::UniqueHandle<LocalTraits>;

Text& WithError(Text& text, DWORD error)
{
    return text.Add(L" (error ").Number(static_cast<long>(error)).Char(L')');
}

// "D:P" and full access for the system, the administrators and the account of
// this process: nothing inherited from a temporary folder that others may write.
bool PrivateSecurity(Text& sddl)
{
    quillet::UniqueHandle<quillet::FileTraits> token;
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
        return false;
    // A token handle is never INVALID_HANDLE_VALUE, the pseudo-handle of the process.
    token.reset(opened);
    unsigned char buffer[256];
    DWORD size = 0;
    const bool ok = GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size) != 0;
    token.reset();
    wchar_t* sid = nullptr;
    if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid))
        return false;
    const UniqueLocal sid_memory(sid);
    sddl.Add(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;").Add(sid).Add(L")");
    return !sddl.failed();
}

// The folder's access list as the system reads it back, in SDDL.
bool AccessListOf(const wchar_t* folder, Text& sddl)
{
    DWORD size = 0;
    GetFileSecurityW(folder, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    Bytes buffer;
    unsigned char* room = size ? buffer.Grow(size) : nullptr;
    wchar_t* text = nullptr;
    if (!room || !GetFileSecurityW(folder, DACL_SECURITY_INFORMATION, room, size, &size)
        || !ConvertSecurityDescriptorToStringSecurityDescriptorW(room, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                 &text, nullptr))
        return false;
    const UniqueLocal text_memory(text);
    sddl.Add(text);
    return !sddl.failed();
}

BOOL WINAPI SystemDescriptor(LPCWSTR sddl, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size)
{
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, revision, descriptor, size);
}

BOOL WINAPI SystemSetOnFolder(LPCWSTR folder, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor)
{
    return SetFileSecurityW(folder, what, descriptor);
}

} // namespace

// Wrappers of our own, not the imports' addresses: the table is then constant
// data, with no start-up code to fill it (qmsica.dll runs none).
const FolderSecurity kSystemFolderSecurity = {SystemDescriptor, SystemSetOnFolder};

bool ReadEmbedded(Action& action, const wchar_t* resource, Bytes& image)
{
    HMODULE self = nullptr;
    HRSRC found = nullptr;
    HGLOBAL loaded = nullptr;
    const void* bytes = nullptr;
    DWORD size = 0;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<const wchar_t*>(&ReadEmbedded), &self)
        && (found = FindResourceW(self, resource, MAKEINTRESOURCEW(10))) != nullptr
        && (size = SizeofResource(self, found)) != 0 && (loaded = LoadResource(self, found)) != nullptr)
        bytes = LockResource(loaded);
    if (!bytes) {
        Text cause;
        cause.Add(L"the resource ").Add(resource).Add(L" of qmsica.dll cannot be read");
        return action.Fail(WithError(cause, GetLastError()));
    }
    image.Clear();
    image.Append(bytes, size);
    if (image.failed())
        return action.Fail(Text().Add(L"no memory for the resource ").Add(resource));
    return true;
}

PackageDll::~PackageDll()
{
    // Unloaded before its file and folder are deleted.
    module_.reset();
    if (file_.size())
        DeleteFileW(file_.c_str());
    if (folder_.size())
        RemoveDirectoryW(folder_.c_str());
}

bool PackageDll::Load(Action& action, const Bytes& image, const wchar_t* file_name)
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
    bool descriptor_made = true;
    if (!PrivateSecurity(sddl) || !security_->make_descriptor(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        // The 95 family keeps no access lists (its security functions answer
        // ERROR_CALL_NOT_IMPLEMENTED): there the folder is made without one.
        DWORD error = GetLastError();
        if (error != ERROR_CALL_NOT_IMPLEMENTED) {
            Text cause;
            cause.Add(L"no access list for the folder of ").Add(file_name);
            return action.Fail(WithError(cause, error));
        }
        descriptor = nullptr;
        descriptor_made = false;
    }
    const UniqueLocal descriptor_memory(descriptor);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    // A name of its own: the process, the time, and a count for the rare clash.
    DWORD error = ERROR_ALREADY_EXISTS;
    for (DWORD attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        folder_.Clear();
        folder_.Add(temp)
            .Add(L"QuilletCA-")
            .Number(static_cast<long>(GetCurrentProcessId()))
            .Char(L'-')
            .Number(static_cast<long>(GetTickCount() & 0x7FFFFFFF))
            .Char(L'-')
            .Number(static_cast<long>(attempt));
        error = CreateDirectoryW(folder_.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
    }
    // Set again on the folder made: CreateDirectoryW may keep less of the
    // descriptor than it was given (Wine keeps its own list), and a list that
    // cannot be set is a failure, not a folder left open.
    if (error == ERROR_SUCCESS && descriptor
        && !security_->set_on_folder(folder_.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                     descriptor))
        error = GetLastError();
    if (error != ERROR_SUCCESS && folder_.size() && !folder_.failed()
        && GetFileAttributesW(folder_.c_str()) != INVALID_FILE_ATTRIBUTES) {
        RemoveDirectoryW(folder_.c_str());
        folder_.Clear();
        Text cause;
        cause.Add(L"the access list of the folder for ").Add(file_name).Add(L" cannot be set");
        return action.Fail(WithError(cause, error));
    }
    if (error != ERROR_SUCCESS || folder_.failed()) {
        folder_.Clear();
        Text cause;
        cause.Add(L"no folder of its own for ").Add(file_name).Add(L" under ").Add(temp);
        return action.Fail(WithError(cause, error));
    }
    // The list as set, and as the system reads it back (Wine keeps a list of
    // its own making, without "P", and enforces none: there only the list as
    // set is shown to be protected).
    if (descriptor_made) {
        Text made;
        const bool read = AccessListOf(folder_.c_str(), made);
        action.Log(Text()
                       .Add(L"made ")
                       .Add(folder_)
                       .Add(L" with the access list ")
                       .Add(sddl)
                       .Add(L", read back as ")
                       .Add(read ? made.c_str() : L"(unreadable)"));
    }
    file_.Add(folder_).Char(L'\\').Add(file_name);
    quillet::UniqueFile file(
        CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = GetLastError();
        file_.Clear();
        Text cause;
        cause.Add(file_name).Add(L" cannot be written into ").Add(folder_);
        return action.Fail(WithError(cause, error));
    }
    DWORD written = 0;
    const bool ok = WriteFile(file.get(), image.data(), image.size(), &written, nullptr) && written == image.size();
    error = GetLastError();
    file.reset();
    if (!ok) {
        Text cause;
        cause.Add(file_name).Add(L" cannot be written into ").Add(folder_);
        return action.Fail(WithError(cause, error));
    }
    module_.reset(LoadLibraryExW(file_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module_) {
        Text cause;
        cause.Add(file_).Add(L" cannot be loaded");
        return action.Fail(WithError(cause, GetLastError()));
    }
    Text line;
    line.Add(L"loaded ")
        .Add(file_name)
        .Add(L" (")
        .Number(static_cast<long>(image.size()))
        .Add(L" bytes from the package\'s qmsica.dll) from ")
        .Add(file_);
    action.Log(line);
    return true;
}

FARPROC PackageDll::Export(Action& action, const char* symbol)
{
    FARPROC address = module_ ? GetProcAddress(module_.get(), symbol) : nullptr;
    if (!address) {
        Text cause;
        cause.Add(L"the export ").AddAscii(symbol).Add(L" is not in ").Add(file_);
        action.Fail(cause);
    }
    return address;
}

} // namespace qmsica
