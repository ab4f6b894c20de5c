// The immediate steps: they call one export each and set properties that the
// package's conditions and dialogs read. None of them changes the machine.
#include "quillet_setup.h"
#include "setup_calls.h"

namespace qmsica {

namespace {

// Calls a check of the setup call form that reads none of its arguments and
// puts its result into PROPERTY.
void CallCheck(Action& action, const char* symbol, const wchar_t* property)
{
    Bytes image;
    PackageDll dll;
    if (!ReadEmbedded(action, kSetupResource, image) || !dll.Load(action, image, L"qsetup.dll"))
        return;
    auto check = dll.ExportAs<QSETUP_SETUP_FORM>(action, symbol);
    if (!check)
        return;
    int integer = 0;
    char text[1] = {0};
    int result = check(nullptr, &integer, text);
    Text value;
    value.Number(result);
    Text line;
    line.AddAscii(symbol).Add(L" returned ").Add(value).Add(L"; ").Add(property).Add(L" = ").Add(value);
    action.Log(line);
    action.SetProperty(property, value);
}

} // namespace

} // namespace qmsica

using namespace qmsica;

// Sets QUILLET_PLATFORM to CheckPlatform's result: 0 the NT family, 1 the 95 family, 2 Win32s.
extern "C" UINT __stdcall QuilletCheckPlatform(MSIHANDLE install)
{
    Action action(install, L"QuilletCheckPlatform");
    CallCheck(action, "CheckPlatform", L"QUILLET_PLATFORM");
    return action.End();
}

// Sets QUILLET_VERSION to CheckVersion's result: 4 for Windows 4 or later, else 0.
extern "C" UINT __stdcall QuilletCheckVersion(MSIHANDLE install)
{
    Action action(install, L"QuilletCheckVersion");
    CallCheck(action, "CheckVersion", L"QUILLET_VERSION");
    return action.End();
}

// Reads INSTALLDIR; sets QUILLET_FOLDER_ENGLISH to IsStringEnglish's result for
// it (1: no byte above 0x80), or 0 when the code page cannot spell the folder.
extern "C" UINT __stdcall QuilletIsStringEnglish(MSIHANDLE install)
{
    Action action(install, L"QuilletIsStringEnglish");
    Text folder;
    Bytes ansi;
    Bytes image;
    PackageDll dll;
    if (action.Property(L"INSTALLDIR", folder)) {
        if (!ToAnsi(folder.c_str(), folder.size(), ansi)) {
            action.Log(Text()
                           .Add(L"INSTALLDIR \"")
                           .Add(folder)
                           .Add(L"\" has a character that code page ")
                           .Number(static_cast<long>(GetACP()))
                           .Add(L" cannot spell; QUILLET_FOLDER_ENGLISH = 0"));
            action.SetProperty(L"QUILLET_FOLDER_ENGLISH", L"0");
        } else if (ReadEmbedded(action, kSetupResource, image) && dll.Load(action, image, L"qsetup.dll")) {
            auto english = dll.ExportAs<QSETUP_ISSTRINGENGLISH>(action, QSETUP_ISSTRINGENGLISH_SYMBOL);
            if (english) {
                int result = english(ansi.data());
                Text value;
                value.Number(result);
                action.Log(Text()
                               .Add(L"IsStringEnglish(\"")
                               .Add(folder)
                               .Add(L"\") returned ")
                               .Add(value)
                               .Add(L"; QUILLET_FOLDER_ENGLISH = ")
                               .Add(value));
                action.SetProperty(L"QUILLET_FOLDER_ENGLISH", value);
            }
        }
    }
    return action.End();
}

// Reads QUILLET_NAME, what the user typed. Sets QUILLET_NAME_OK to DelSpase's
// result and QUILLET_NAME_TRIMMED to the name as DelSpase left it (the leading
// white space gone, cut to 18 bytes), or QUILLET_NAME_OK to 0 without calling
// it when the name has a character the code page cannot spell, or a byte above
// 0x80 at a UI level below 4: DelSpase would show its box, and without a
// dialog on the screen nobody is there to answer it.
extern "C" UINT __stdcall QuilletDelSpase(MSIHANDLE install)
{
    Action action(install, L"QuilletDelSpase");
    Text name;
    Bytes ansi;
    if (!action.Property(L"QUILLET_NAME", name))
        return action.End();
    action.SetProperty(L"QUILLET_NAME_TRIMMED", L"");
    if (!ToAnsi(name.c_str(), name.size(), ansi)) {
        action.Log(Text()
                       .Add(L"the name has a character that code page ")
                       .Number(static_cast<long>(GetACP()))
                       .Add(L" cannot spell: DelSpase is not called (it would judge a \"?\" in its place); "
                            L"QUILLET_NAME_OK = 0"));
        action.SetProperty(L"QUILLET_NAME_OK", L"0");
        return action.End();
    }
    bool english = true;
    for (DWORD i = 0; i < ansi.size(); ++i)
        if (ansi.data()[i] > 0x80)
            english = false;
    int level = action.UiLevel();
    if (!english && level < 4) {
        action.Log(Text()
                       .Add(L"the name has a byte above 0x80: DelSpase would show its box \"Please type the name using "
                            L"English alphabet only.\", which nobody can answer at UI level ")
                       .Number(level)
                       .Add(L"; not called; QUILLET_NAME_OK = 0"));
        action.SetProperty(L"QUILLET_NAME_OK", L"0");
        return action.End();
    }
    Bytes image;
    PackageDll dll;
    if (!ReadEmbedded(action, kSetupResource, image) || !dll.Load(action, image, L"qsetup.dll"))
        return action.End();
    auto del_spase = dll.ExportAs<QSETUP_SETUP_FORM>(action, "DelSpase");
    if (!del_spase)
        return action.End();
    if (!english)
        action.Log(Text().Add(L"the name has a byte above 0x80: DelSpase shows its box at UI level ").Number(level));
    int integer = 1;
    int result = del_spase(nullptr, &integer, reinterpret_cast<char*>(ansi.data()));
    Text trimmed;
    if (result == 1)
        FromAnsi(reinterpret_cast<const char*>(ansi.data()), trimmed);
    action.Log(Text()
                   .Add(L"DelSpase returned ")
                   .Number(result)
                   .Add(L"; QUILLET_NAME_OK = ")
                   .Number(result)
                   .Add(L", QUILLET_NAME_TRIMMED = \"")
                   .Add(trimmed)
                   .Add(L"\""));
    action.SetProperty(L"QUILLET_NAME_TRIMMED", trimmed);
    action.SetProperty(L"QUILLET_NAME_OK", result == 1 ? L"1" : L"0");
    return action.End();
}
