// IsStringEnglish and DelSpase: checks on text that the user typed.
#include <windows.h>

#include "quillet_setup.h"
#include "messages.h"
#include "text_checks.h"

namespace {

// What the user is asked to type again, in the placeholder of message 110;
// DelSpase is not told which field the text came from.
constexpr char kTypedField[] = "the name";

} // namespace

// Exported only under its C++ symbol (qsetup.def): the setup scripts look it
// up by the name a C++ build of this function once had.
extern "C" int __stdcall IsStringEnglish(unsigned char* text)
{
    if (text == nullptr)
        return 1;
    const int length = lstrlenA(reinterpret_cast<const char*>(text));
    return qsetup::IsEnglishText({text, static_cast<std::size_t>(length)}) ? 1 : 0;
}

// The whole text is tested before it is trimmed, so a byte past the 18 kept,
// or among the leading white space, still refuses it: a name cut out of a
// non-English one would pass for what the user typed.
extern "C" int __stdcall DelSpase(HWND, int* value, char* text)
{
    using namespace qsetup;

    if (IsStringEnglish(reinterpret_cast<unsigned char*>(text)) == 0) {
        // Shown without an owner even while the engine has an active window:
        // the window argument is not read and no other window is looked up.
        ShowResourceMessage(nullptr, kIdsTypeEnglish, kTypedField, kIdsInstalling, MB_OK | MB_ICONEXCLAMATION);
        if (value != nullptr)
            *value = 0;
        return 0;
    }
    if (text == nullptr)
        return 1;

    // The result is never longer than the text it replaces, so it fits.
    char trimmed[kTrimmedTextSize];
    TrimTypedText(text, trimmed);
    lstrcpyA(text, trimmed);
    return 1;
}
