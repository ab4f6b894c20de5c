// The steps that change the machine. Each has three actions: an immediate one
// that checks what it can, records the state before the step and hands the
// deferred and the rollback action their CustomActionData; a rollback action
// (the entry QuilletRollback) scheduled before the step; and the deferred step.
#include "quillet_setup.h"
#include "records.h"
#include "setup_calls.h"

namespace qmsica {

namespace {

// The CustomAction rows of QuilletSetup.wxs: a deferred action reads the
// property of its own row's name as its CustomActionData.
constexpr wchar_t kGetName[] = L"QuilletGetName";
constexpr wchar_t kGetNameRollback[] = L"QuilletGetNameRollback";
constexpr wchar_t kEnumExchangeExt[] = L"QuilletEnumExchangeExt";
constexpr wchar_t kEnumExchangeExtRollback[] = L"QuilletEnumExchangeExtRollback";
constexpr wchar_t kUninstInitialize[] = L"QuilletUninstInitialize";
constexpr wchar_t kUninstUnInitializeUser[] = L"QuilletUninstUnInitializeUser";
constexpr wchar_t kUninstUnInitialize[] = L"QuilletUninstUnInitialize";
constexpr wchar_t kRemovalRollbackUser[] = L"QuilletUninstUnInitializeUserRollback";
constexpr wchar_t kRemovalRollback[] = L"QuilletUninstUnInitializeRollback";

// Where FIELD ends in the deferred data FIELD TAB DLL-HEX: at its last tab,
// since the hexadecimal holds none and FIELD may (a value name can).
DWORD FieldEnd(const Text &data)
{
    DWORD split = data.size();
    while (split > 0 && data.c_str()[split - 1] != L'\t')
        --split;
    return split ? split - 1 : data.size();
}

// The deferred data: FIELD TAB DLL-HEX. Loads the DLL from the hexadecimal.
bool LoadFromData(Action &action, PackageDll &dll, const wchar_t *file_name, Text &field)
{
    Text data;
    if (!action.Data(data))
        return false;
    const wchar_t *text = data.c_str();
    const DWORD split = FieldEnd(data);
    Bytes image;
    if (split == data.size() || !DecodeHex(text + split + 1, data.size() - split - 1, image) || image.size() == 0)
        return action.Fail(Text().Add(L"its CustomActionData is not \"text<tab>").Add(file_name)
                               .Add(L" in hexadecimal\": was its scheduling action left out?"));
    field.Add(text, split);
    return dll.Load(action, image, file_name);
}

// Sets a deferred action's data: TEXT TAB the DLL of the Binary row in hexadecimal.
bool ScheduleWithDll(Action &action, const wchar_t *row_of_action, const Text &text, const wchar_t *binary)
{
    Bytes image;
    if (!ReadBinary(action, binary, image))
        return false;
    Text data;
    data.Add(text).Char(L'\t').Hex(image.data(), image.size());
    return action.SetProperty(row_of_action, data);
}

// Why quill.ini cannot be written, or false when it can: GetName shows its box
// "Error in QUILL.INI" when a write fails, and a deferred action has no desktop
// anyone looks at.
bool QuillIniRefusal(Text &why)
{
    Text path;
    if (!WindowsFile(path, L"quill.ini")) {
        why.Add(L"the Windows directory cannot be read");
        return true;
    }
    DWORD attributes = GetFileAttributesW(path.c_str());
    HANDLE file;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // No file yet: the profile functions must be able to make one.
        file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why.Add(path).Add(L" is a folder");
        return true;
    } else if (attributes & FILE_ATTRIBUTE_READONLY) {
        why.Add(path).Add(L" is read-only");
        return true;
    } else {
        file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        why.Add(path).Add(L" cannot be opened for writing (error ").Number(static_cast<long>(GetLastError())).Char(L')');
        return true;
    }
    CloseHandle(file);
    return false;
}

bool ReadIni(const char *key, char *value, DWORD room)
{
    return GetPrivateProfileStringA("QUILL", key, "\x01", value, room, "quill.ini") < room - 1 && value[0] != 1;
}

// DIR, PROC and MACRO as GetName forms them, from the short paths this process
// gets; each empty when its short path cannot be had (GetName would then write
// a value without the folder).
void ExpectedEntries(const char *folder, char (&dir)[512], char (&proc)[512], char (&macro)[512])
{
    char exe[512];
    dir[0] = proc[0] = macro[0] = 0;
    DWORD size = GetShortPathNameA(folder, dir, 512);
    if (size == 0 || size >= 512) {
        dir[0] = 0;
    } else {
        lstrcpynA(macro, dir, 512);
        lstrcatA(dir, "QLMCRTMP\\");
        lstrcatA(macro, "QLMACRO\\");
    }
    lstrcpynA(exe, folder, 512);
    lstrcatA(exe, "qrunner.exe");
    size = GetShortPathNameA(exe, proc, 512);
    if (size == 0 || size >= 512)
        proc[0] = 0;
}

// What the end hook left of the product's footprint, as this action sees the
// machine: the hook itself reports nothing, and a part the account may not
// delete (HKEY_LOCAL_MACHINE for a user) stays for the other run.
void LogFootprintLeft(Action &action)
{
    const struct {
        HKEY root;
        const wchar_t *name;
        const wchar_t *path;
    } keys[] = {
        {HKEY_CLASSES_ROOT, L"HKCR", L".qx"},
        {HKEY_CLASSES_ROOT, L"HKCR", L"QUILLET.ATT"},
        {HKEY_CURRENT_USER, L"HKCU", L"Software\\Tarvolin\\quill95"},
    };
    Text left;
    for (const auto &key : keys) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(key.root, key.path, 0, KEY_READ, &opened) == ERROR_SUCCESS) {
            RegCloseKey(opened);
            left.Add(L" ").Add(key.name).Char(L'\\').Add(key.path);
        }
    }
    HKEY exchange = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kExchangeKey, 0, KEY_READ, &exchange) == ERROR_SUCCESS) {
        if (RegQueryValueExW(exchange, L"QuilletGuard", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            left.Add(L" the value QuilletGuard");
        RegCloseKey(exchange);
    }
    Text extend_dat;
    if (WindowsFile(extend_dat, L"extend.dat") && GetFileAttributesW(extend_dat.c_str()) != INVALID_FILE_ATTRIBUTES)
        left.Add(L" ").Add(extend_dat);
    action.Log(left.size() ? Text().Add(L"left:").Add(left) : Text().Add(L"nothing of the footprint is left"));
}

void CallHook(Action &action, const char *symbol, bool end_hook)
{
    PackageDll dll;
    Text unused;
    if (!LoadFromData(action, dll, L"qremove.dll", unused))
        return;
    auto hook = dll.ExportAs<QREMOVE_HOOK>(action, symbol);
    if (!hook)
        return;
    int result = hook(0, 0, 0);
    Text line;
    for (const char *c = symbol; *c; ++c)
        line.Char(static_cast<wchar_t>(*c));
    action.Log(line.Add(L" returned ").Number(result));
    if (end_hook)
        LogFootprintLeft(action);
}

}  // namespace

}  // namespace qmsica

using namespace qmsica;

// Immediate, before the installation changes anything. Reads INSTALLDIR; sets
// QUILLET_FOLDER_OK (1 when GetName can take the folder, else 0 and a log line
// why), the data of QuilletGetName (the folder, a tab, qsetup.dll) and of
// QuilletGetNameRollback (quill.ini's DIR, PROC and MACRO as they are now).
extern "C" UINT __stdcall QuilletScheduleGetName(MSIHANDLE install)
{
    Action action(install, L"QuilletScheduleGetName");
    Text folder;
    Text record;
    if (!action.Property(L"INSTALLDIR", folder))
        return action.End();
    // INSTALLDIR as costing left it: the folder the files go into.
    Text why;
    const bool refusal = FolderRefusal(folder, why);
    if (refusal)
        action.Log(Text().Add(L"GetName cannot take INSTALLDIR \"").Add(folder).Add(L"\": it ").Add(why).Add(L"; QUILLET_FOLDER_OK = 0"));
    action.SetProperty(L"QUILLET_FOLDER_OK", refusal ? L"0" : L"1");
    if (RecordQuillIni(action, record) && action.SetProperty(kGetNameRollback, record))
        action.Log(Text().Add(L"recorded quill.ini for the rollback:").Add(record));
    ScheduleWithDll(action, kGetName, folder, kSetupBinary);
    return action.End();
}

// Deferred, after InstallFiles. Data: the installation folder, a tab, qsetup.dll.
// Calls GetName with "folder;" and checks that quill.ini holds the short paths.
extern "C" UINT __stdcall QuilletGetName(MSIHANDLE install)
{
    Action action(install, L"QuilletGetName");
    Text folder;
    Bytes ansi;
    Text why;
    PackageDll dll;
    // Checked before anything is loaded or called.
    Text data;
    if (!action.Data(data))
        return action.End();
    folder.Add(data.c_str(), FieldEnd(data));
    Text refusal;
    if (FolderRefusal(folder, refusal) || !ToAnsi(folder.c_str(), folder.size(), ansi)) {
        action.Fail(Text().Add(L"GetName cannot take the folder \"").Add(folder).Add(L"\": it ").Add(refusal));
        return action.End();
    }
    if (QuillIniRefusal(why)) {
        action.Fail(Text().Add(why).Add(L": GetName would show its box \"Error in QUILL.INI\", which nobody can answer "
                                        L"in a deferred action; not called"));
        return action.End();
    }
    folder.Clear();
    if (!LoadFromData(action, dll, L"qsetup.dll", folder))
        return action.End();
    auto get_name = dll.ExportAs<QSETUP_SETUP_FORM>(action, "GetName");
    if (!get_name)
        return action.End();
    Bytes text;
    text.Append(ansi.data(), ansi.size());
    text.Push(';');
    text.Push(0);
    if (text.failed()) {
        action.Fail(L"no memory for GetName's text");
        return action.End();
    }
    int integer = 0;
    int result = get_name(nullptr, &integer, reinterpret_cast<char *>(text.data()));
    Text cut;
    FromAnsi(reinterpret_cast<const char *>(text.data()), cut);
    action.Log(Text().Add(L"GetName(\"").Add(folder).Add(L";\") returned ").Number(result).Add(L", the text cut to \"").Add(cut).Add(L"\""));
    char dir[512], proc[512], macro[512];
    ExpectedEntries(reinterpret_cast<const char *>(ansi.data()), dir, proc, macro);
    const char *keys[] = {"DIR", "PROC", "MACRO"};
    const char *expected[] = {dir, proc, macro};
    for (int i = 0; i < 3; ++i) {
        char value[512];
        bool there = ReadIni(keys[i], value, sizeof value);
        Text line, shown;
        FromAnsi(value, shown);
        line.Add(L"quill.ini [QUILL] ");
        for (const char *c = keys[i]; *c; ++c)
            line.Char(static_cast<wchar_t>(*c));
        line.Char(L'=').Add(there ? shown.c_str() : L"(absent)");
        action.Log(line);
        if (!there || expected[i][0] == 0 || lstrcmpA(value, expected[i]) != 0)
            action.Fail(Text().Add(L"quill.ini does not hold the short paths of the folder and its qrunner.exe "
                                   L"(is qrunner.exe installed into INSTALLDIR?)"));
    }
    return action.End();
}

// Immediate. Reads QUILLET_EXCHANGE_VALUE (the value to put first); sets the
// data of QuilletEnumExchangeExt (that name, a tab, qsetup.dll) and of
// QuilletEnumExchangeExtRollback (every value of the extension key, in order).
extern "C" UINT __stdcall QuilletScheduleEnumExchangeExt(MSIHANDLE install)
{
    Action action(install, L"QuilletScheduleEnumExchangeExt");
    Text name;
    Text record;
    if (!action.Property(L"QUILLET_EXCHANGE_VALUE", name))
        return action.End();
    if (RecordOrder(action, record, L"HKLM", kExchangeKey) && action.SetProperty(kEnumExchangeExtRollback, record))
        action.Log(Text().Add(L"recorded the extension key for the rollback (").Number(static_cast<long>(record.size()))
                       .Add(L" characters)"));
    ScheduleWithDll(action, kEnumExchangeExt, name, kSetupBinary);
    return action.End();
}

// Deferred, after WriteRegistryValues. Data: the value's name, a tab,
// qsetup.dll. Calls EnumExchangeExt; its 0 fails the step.
extern "C" UINT __stdcall QuilletEnumExchangeExt(MSIHANDLE install)
{
    Action action(install, L"QuilletEnumExchangeExt");
    Text name;
    Bytes ansi;
    PackageDll dll;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kExchangeKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        action.Log(L"HKLM\\Software\\Microsoft\\Exchange\\Client\\Extensions is not there: nothing to put in order; "
                   L"EnumExchangeExt not called");
        return action.End();
    }
    RegCloseKey(key);
    if (!LoadFromData(action, dll, L"qsetup.dll", name))
        return action.End();
    if (!ToAnsi(name.c_str(), name.size(), ansi)) {
        action.Fail(Text().Add(L"the value name \"").Add(name).Add(L"\" has a character the code page cannot spell"));
        return action.End();
    }
    auto enum_exchange_ext = dll.ExportAs<QSETUP_SETUP_FORM>(action, "EnumExchangeExt");
    if (!enum_exchange_ext)
        return action.End();
    int integer = 0;
    int result = enum_exchange_ext(nullptr, &integer, reinterpret_cast<char *>(ansi.data()));
    action.Log(Text().Add(L"EnumExchangeExt(\"").Add(name).Add(L"\") returned ").Number(result));
    if (result != 1)
        action.Fail(Text().Add(L"EnumExchangeExt returned ").Number(result).Add(L": the extension key was not put in "
                               L"order (a value it cannot read or move, or the key cannot be opened for writing)"));
    return action.End();
}

// Immediate, on REMOVE="ALL". Sets the data of the removal hooks (qremove.dll)
// and of their rollback actions: the user's part (HKCU\Software\Tarvolin\quill95
// with its subkeys and values) and the machine's part (HKCR .qx and QUILLET.ATT
// with theirs, the extension key's values in order, extend.dat).
extern "C" UINT __stdcall QuilletScheduleRemoval(MSIHANDLE install)
{
    Action action(install, L"QuilletScheduleRemoval");
    Text user;
    Text machine;
    Text extend_dat;
    if (RecordTree(action, user, L"HKCU", L"Software\\Tarvolin\\quill95") &&
        action.SetProperty(kRemovalRollbackUser, user))
        action.Log(Text().Add(L"recorded the user's keys for the rollback:").Add(user));
    if (RecordTree(action, machine, L"HKCR", L".qx") && RecordTree(action, machine, L"HKCR", L"QUILLET.ATT") &&
        RecordOrder(action, machine, L"HKLM", kExchangeKey) &&
        (WindowsFile(extend_dat, L"extend.dat") || action.Fail(L"the Windows directory cannot be read")) &&
        RecordFile(action, machine, extend_dat.c_str()) && action.SetProperty(kRemovalRollback, machine))
        action.Log(Text().Add(L"recorded the machine's keys, the extension key and extend.dat for the rollback (")
                       .Number(static_cast<long>(machine.size())).Add(L" characters)"));
    Text none;
    ScheduleWithDll(action, kUninstInitialize, none, kRemoveBinary);
    ScheduleWithDll(action, kUninstUnInitializeUser, none, kRemoveBinary);
    ScheduleWithDll(action, kUninstUnInitialize, none, kRemoveBinary);
    return action.End();
}

// Deferred, before RemoveFiles. Data: a tab, qremove.dll.
extern "C" UINT __stdcall QuilletUninstInitialize(MSIHANDLE install)
{
    Action action(install, L"QuilletUninstInitialize");
    CallHook(action, "UninstInitialize", false);
    return action.End();
}

// Deferred, before RemoveFiles; in two rows, one run as the user (whose
// HKEY_CURRENT_USER holds the product's keys) and one as the system (which may
// write HKEY_LOCAL_MACHINE and the Windows directory). Data: a tab, qremove.dll.
extern "C" UINT __stdcall QuilletUninstUnInitialize(MSIHANDLE install)
{
    Action action(install, L"QuilletUninstUnInitialize");
    CallHook(action, "UninstUnInitialize", true);
    return action.End();
}

// Rollback, scheduled before each deferred step: puts back what the record in
// its CustomActionData holds (records.h).
extern "C" UINT __stdcall QuilletRollback(MSIHANDLE install)
{
    Action action(install, L"QuilletRollback");
    Text record;
    if (action.Data(record))
        Restore(action, record);
    return action.End();
}
