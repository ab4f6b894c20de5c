// GetName: the product's paths into section "QUILL" of quill.ini.
#include <windows.h>

#include "config_compose.h"
#include "footprint.h"
#include "quillet_setup.h"
#include "messages.h"
#include "split.h"
#include "text_copy.h"

namespace qsetup {
namespace {

constexpr char kIniFile[] = QUILLET_CONFIG_FILE; // no directory: the profile API keeps it in the Windows directory
constexpr char kSection[] = QUILLET_CONFIG_SECTION;

// Writes one key: the short form of `path` (when there is a usable path) with
// `name` appended. Returns whether the profile write succeeded.
bool WriteEntry(const char* key, const char* path, const char* name)
{
    char value[kConfigTextSize];
    value[0] = '\0';
    if (path != nullptr) {
        // GetShortPathNameA fails for a path that does not exist, and reports
        // the size it needs when the buffer is too small: in both cases the
        // buffer's content is not a short path.
        const DWORD length = GetShortPathNameA(path, value, sizeof value);
        if (length == 0 || length >= sizeof value)
            value[0] = '\0';
    }
    ComposeEntryValue(value, name);
    return WritePrivateProfileStringA(kSection, key, value, kIniFile) != FALSE;
}

// Returns 1 when all three keys are written, else -1, -2 or -3 for the key whose
// write failed (the keys after it are not written). A null path is one that
// cannot be used: its entry gets an empty prefix, as for a path that does not
// exist.
int WriteConfigEntries(const char* directory, const char* executable)
{
    if (!WriteEntry("DIR", directory, kTempDirName))
        return -1;
    if (!WriteEntry("PROC", executable, ""))
        return -2;
    if (!WriteEntry("MACRO", directory, kMacroDirName))
        return -3;
    return 1;
}

} // namespace
} // namespace qsetup

// The owner of a failure message is taken first: by the time a write has
// failed, the engine's window may no longer be the active one.
extern "C" int __stdcall GetName(HWND, int*, char* text)
{
    using namespace qsetup;

    const HWND owner = GetActiveWindow();

    char none[1] = "";
    if (text == nullptr)
        text = none; // written as for a text without a separator

    char directory[kConfigTextSize];
    const SplitOutcome split = SplitAtSemicolon(text, directory);
    // Without a directory part "qrunner.exe" would be a relative path, which
    // GetShortPathNameA resolves against the current directory: a setup engine
    // often runs from the installation media, and PROC would then name whatever
    // qrunner.exe the product's own working directory holds later. No directory
    // part is written as a directory that does not exist; so is one too long
    // for the working buffer, which a cut would turn into another directory.
    const bool directoryUsable = split.beforeLength > 0 && split.beforeLength < sizeof directory;

    char executable[kConfigTextSize];
    lstrcpyA(executable, directoryUsable ? directory : "");
    const bool executableUsable = directoryUsable && AppendIfFits(executable, kProductExe);

    const int written = WriteConfigEntries(directoryUsable ? directory : nullptr,
                                           executableUsable ? executable : nullptr);
    if (written < 0)
        ShowResourceMessage(owner, kIdsFileInUse, "QUILL.INI", kIdsInternalError, MB_OK);
    return 1;
}
