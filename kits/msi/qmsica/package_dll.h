// qsetup.dll and qremove.dll as the package carries them in its Binary table,
// loaded for one call.
//
// Where they come from: qmsica.dll carries both as RCDATA resources. The
// Installer extracts qmsica.dll from the package's Binary table for every
// action that runs from it, deferred and rollback ones too (into its own
// folder, which only the system and administrators can write), so the DLLs
// come with the code that loads them and need not pass through any
// CustomActionData, the script or the log.
//
// Where they run from: the bytes are written to a folder made for this one
// call under the temporary folder of the process (the user's own for an
// immediate action, the system's for a deferred one), whose access list lets in
// only the system, the administrators and the account the action runs as, and
// the DLL is loaded from there by its full path, so neither another user nor
// Windows' search order can put another file in its place. The DLL is
// unloaded and the file and the folder deleted when the call is over.
#pragma once

#include "action.h"
#include "unique_handle.h"

namespace qmsica {

// The resources of qmsica.dll that hold the DLLs (CMakeLists.txt embeds them).
constexpr wchar_t kSetupResource[] = L"QSETUP";
constexpr wchar_t kRemoveResource[] = L"QREMOVE";

// Reads an embedded DLL (any action, immediate or deferred).
bool ReadEmbedded(Action& action, const wchar_t* resource, Bytes& image);

// The two calls that give the private folder its access list. A test passes
// calls that fail, to see the folder refused rather than left with the
// temporary folder's inherited list.
struct FolderSecurity {
    BOOL(WINAPI* make_descriptor)(LPCWSTR sddl, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size);
    BOOL(WINAPI* set_on_folder)(LPCWSTR folder, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor);
};
// The system's: ConvertStringSecurityDescriptorToSecurityDescriptorW and SetFileSecurityW.
extern const FolderSecurity kSystemFolderSecurity;

class PackageDll {
public:
    PackageDll() = default;
    explicit PackageDll(const FolderSecurity& security) : security_(&security) {}
    PackageDll(const PackageDll&) = delete;
    PackageDll& operator=(const PackageDll&) = delete;
    ~PackageDll();

    // Writes the image as file_name into a private folder and loads it.
    bool Load(Action& action, const Bytes& image, const wchar_t* file_name);
    // The export's address; a failure names the export.
    FARPROC Export(Action& action, const char* symbol);
    // The same, as the pointer type of quillet_setup.h that the export has.
    template <class Function>
    Function ExportAs(Action& action, const char* symbol)
    {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(Export(action, symbol)));
    }

private:
    const FolderSecurity* security_ = &kSystemFolderSecurity;
    quillet::UniqueLibrary module_;
    Text folder_;
    Text file_;
};

} // namespace qmsica
