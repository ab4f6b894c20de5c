// qsetup.dll and qremove.dll as the package carries them in its Binary table,
// loaded for one call.
//
// Where they come from: an immediate action reads the Binary row from the
// installation's own database. A deferred action cannot read the database, so
// the immediate action that schedules it puts the DLL's bytes, in hexadecimal,
// into its CustomActionData; the Installer keeps that in its installation
// script, which only the system and administrators can write.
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

namespace qmsica {

// The Binary rows of the DLLs (QuilletSetup.wxs names them so).
constexpr wchar_t kSetupBinary[] = L"QuilletSetupDll";
constexpr wchar_t kRemoveBinary[] = L"QuilletRemoveDll";

// Reads a Binary row of the active database (immediate actions only).
bool ReadBinary(Action &action, const wchar_t *row, Bytes &image);

class PackageDll {
public:
    PackageDll() = default;
    PackageDll(const PackageDll &) = delete;
    PackageDll &operator=(const PackageDll &) = delete;
    ~PackageDll();

    // Writes the image as file_name into a private folder and loads it.
    bool Load(Action &action, const Bytes &image, const wchar_t *file_name);
    // The export's address; a failure names the export.
    FARPROC Export(Action &action, const char *symbol);
    // The same, as the pointer type of quillet_setup.h that the export has.
    template <class Function>
    Function ExportAs(Action &action, const char *symbol)
    {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(Export(action, symbol)));
    }

private:
    HMODULE module_ = nullptr;
    Text folder_;
    Text file_;
};

}  // namespace qmsica
