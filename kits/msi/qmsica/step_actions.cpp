// The steps that change the machine. Each has three actions: an immediate one
// that checks what it can, records the state before the step and hands the
// deferred and the rollback action their CustomActionData; a rollback action
// (the entry QuilletRollback) scheduled before the step; and the deferred step.
#include "footprint.h"
#include "removal_list.h"
#include "quillet_setup.h"
#include "records.h"
#include "setup_calls.h"
#include "share_actions.h"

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
constexpr wchar_t kRegistryRollbackUser[] = L"QuilletRegistryUserRollback";
constexpr wchar_t kRegistryRollback[] = L"QuilletRegistryRollback";

// The DLL RESOURCE (a resource of qmsica.dll, never part of an action's
// data) loaded as FILE_NAME.
bool LoadEmbedded(Action& action, PackageDll& dll, const wchar_t* resource, const wchar_t* file_name)
{
    Bytes image;
    return ReadEmbedded(action, resource, image) && dll.Load(action, image, file_name);
}

// Sets a deferred action's data.
bool Schedule(Action& action, const wchar_t* row_of_action, const Text& text)
{
    return action.SetProperty(row_of_action, text);
}

// Sets a rollback row's record, kept out of the log: the row's property is
// added to MsiHiddenProperties first (a record holds the values' data and the
// user's settings, which a log should not). The package's own list is kept.
bool ScheduleRecord(Action& action, const wchar_t* row_of_action, const Record& record)
{
    Text hidden;
    if (!action.Property(L"MsiHiddenProperties", hidden))
        return false;
    DWORD at = 0;
    bool listed = false;
    while (!listed && at <= hidden.size()) {
        DWORD end = at;
        while (end < hidden.size() && hidden.c_str()[end] != L';')
            ++end;
        Text name;
        name.Add(hidden.c_str() + at, end - at);
        listed = name.Equals(row_of_action);
        at = end + 1;
    }
    if (!listed
        && !action.SetProperty(L"MsiHiddenProperties", hidden.Add(hidden.size() ? L";" : L"").Add(row_of_action)))
        return false;
    Text whole;
    return record.Finish(whole) && action.SetProperty(row_of_action, whole);
}

// Why quill.ini cannot be written, or false when it can: GetName shows its box
// "Error in QUILL.INI" when a write fails, and a deferred action has no desktop
// anyone looks at.
bool QuillIniRefusal(Text& why)
{
    Text path;
    if (!WindowsFile(path, L"" QUILLET_CONFIG_FILE)) {
        why.Add(L"the Windows directory cannot be read");
        return true;
    }
    DWORD attributes = GetFileAttributesW(path.c_str());
    UniqueFile file;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // No file yet: the profile functions must be able to make one.
        file = UniqueFile(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why.Add(path).Add(L" is a folder");
        return true;
    } else if (attributes & FILE_ATTRIBUTE_READONLY) {
        why.Add(path).Add(L" is read-only");
        return true;
    } else {
        file = UniqueFile(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!file) {
        why.Add(path)
            .Add(L" cannot be opened for writing (error ")
            .Number(static_cast<long>(GetLastError()))
            .Char(L')');
        return true;
    }
    return false;
}

bool ReadIni(const char* key, char* value, DWORD room)
{
    return GetPrivateProfileStringA(QUILLET_CONFIG_SECTION, key, "\x01", value, room, QUILLET_CONFIG_FILE) < room - 1
           && value[0] != 1;
}

// Why GetName may not run over FOLDER, or false when it may: the folder and
// its qrunner.exe must be there, since GetName writes an empty short path for
// one that is not (the Installer could not make the folder, or the product
// left qrunner.exe out of INSTALLDIR), over the quill.ini of an installed
// product.
bool ProductMissing(const Text& folder, Text& why)
{
    const DWORD folder_attributes = GetFileAttributesW(folder.c_str());
    if (folder_attributes == INVALID_FILE_ATTRIBUTES || !(folder_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why.Add(L"the folder \"").Add(folder).Add(L"\" is not there");
        return true;
    }
    Text exe;
    exe.Add(folder);
    if (folder.size() == 0 || folder.c_str()[folder.size() - 1] != L'\\')
        exe.Char(L'\\');
    exe.Add(L"qrunner.exe");
    const DWORD exe_attributes = GetFileAttributesW(exe.c_str());
    if (exe_attributes == INVALID_FILE_ATTRIBUTES || (exe_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why.Add(L"\"").Add(exe).Add(L"\" is not there (is qrunner.exe installed into INSTALLDIR?)");
        return true;
    }
    return false;
}

// DIR, PROC and MACRO as GetName forms them, from the short paths this process
// gets, each a NUL-terminated ANSI text in a buffer that grows to what it
// holds; each empty when its short path cannot be had (GetName would then
// write a value without the folder).
bool ShortPath(const char* path, Bytes& out)
{
    out.Clear();
    DWORD size = GetShortPathNameA(path, nullptr, 0);
    char* room = size ? reinterpret_cast<char*>(out.Grow(size)) : nullptr;
    DWORD got = room ? GetShortPathNameA(path, room, size) : 0;
    if (got == 0 || got >= size) {
        out.Clear();
        return false;
    }
    out.Truncate(got);
    return true;
}

void ExpectedEntries(const char* folder, Bytes (&entries)[3])
{
    Bytes exe;
    exe.Append(folder, Length(folder));
    exe.Append(QUILLET_PRODUCT_EXE, sizeof QUILLET_PRODUCT_EXE);
    const bool dir = ShortPath(folder, entries[0]);
    ShortPath(reinterpret_cast<const char*>(exe.data()), entries[1]);
    if (dir) {
        entries[2].Append(entries[0].data(), entries[0].size());
        entries[0].Append(QUILLET_CONFIG_TEMP_DIR, sizeof QUILLET_CONFIG_TEMP_DIR - 1);
        entries[2].Append(QUILLET_CONFIG_MACRO_DIR, sizeof QUILLET_CONFIG_MACRO_DIR - 1);
    }
    for (Bytes& entry : entries)
        entry.Push(0);
}

// What the end hook left of the product's footprint (removal/logic/removal_list.h,
// the list the hook itself works through), as this action sees the machine:
// the hook itself reports nothing, and a part the account may not delete
// (HKEY_LOCAL_MACHINE for a user) stays for the other run.
void LogFootprintLeft(Action& action)
{
    Text left;
    for (const qremove::RemovalStep& step : qremove::kRemovalList) {
        Text path;
        path.AddAscii(step.path);
        bool there = false;
        const wchar_t* root = L"";
        if (step.kind == qremove::Kind::File) {
            Text file;
            there = WindowsFile(file, path.c_str()) && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
            path.Clear();
            path.Add(file);
        } else {
            HKEY hive = step.hive == qremove::Hive::ClassesRoot   ? HKEY_CLASSES_ROOT
                        : step.hive == qremove::Hive::CurrentUser ? HKEY_CURRENT_USER
                                                                  : HKEY_LOCAL_MACHINE;
            root = step.hive == qremove::Hive::ClassesRoot   ? L"HKCR\\"
                   : step.hive == qremove::Hive::CurrentUser ? L"HKCU\\"
                                                             : L"HKLM\\";
            UniqueKey key;
            if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
                Text name;
                name.AddAscii(step.name);
                there = step.kind == qremove::Kind::Key
                        || RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr)
                               == ERROR_SUCCESS;
            }
        }
        if (!there)
            continue;
        left.Add(L" ").Add(root).Add(path);
        if (step.kind == qremove::Kind::Value)
            left.Add(L" value ").AddAscii(step.name);
    }
    action.Log(left.size() ? Text().Add(L"left:").Add(left) : Text().Add(L"nothing of the footprint is left"));
}

void CallHook(Action& action, const char* symbol, bool end_hook)
{
    PackageDll dll;
    if (!LoadEmbedded(action, dll, kRemoveResource, L"qremove.dll"))
        return;
    auto hook = dll.ExportAs<QREMOVE_HOOK>(action, symbol);
    if (!hook)
        return;
    int result = hook(0, 0, 0);
    action.Log(Text().AddAscii(symbol).Add(L" returned ").Number(result));
    if (end_hook)
        LogFootprintLeft(action);
}

} // namespace

} // namespace qmsica

using namespace qmsica;

// Immediate, before the installation changes anything. Reads INSTALLDIR; sets
// QUILLET_FOLDER_OK (1 when GetName can take the folder, else 0 and a log line
// why), the data of QuilletGetName (the folder and quill.ini's state as
// recorded, a "d" and an "s" item) and of QuilletGetNameRollback (quill.ini
// whole, a "q" item).
// A quill.ini that is there and cannot be read whole fails the installation
// before anything changes.
extern "C" UINT __stdcall QuilletScheduleGetName(MSIHANDLE install)
{
    Action action(install, L"QuilletScheduleGetName");
    Text folder;
    Record record;
    record::Item state;
    if (!action.Property(L"INSTALLDIR", folder))
        return action.End();
    // INSTALLDIR as costing left it: the folder the files go into.
    Text why;
    const bool refusal = FolderRefusal(folder, why);
    if (refusal)
        action.Log(Text()
                       .Add(L"GetName cannot take INSTALLDIR \"")
                       .Add(folder)
                       .Add(L"\": it ")
                       .Add(why)
                       .Add(L"; QUILLET_FOLDER_OK = 0"));
    action.SetProperty(L"QUILLET_FOLDER_OK", refusal ? L"0" : L"1");
    if (!RecordQuillIni(action, record, state) || !ScheduleRecord(action, kGetNameRollback, record))
        return action.End();
    action.Log(AddState(Text().Add(L"recorded quill.ini for the rollback ("), state).Char(L')'));
    Record data;
    record::Item item;
    item.kind = record::Kind::Folder;
    item.path = Units(folder);
    data.Add(item);
    data.Add(state);
    Text text;
    if (!data.Finish(text)) {
        action.Fail(L"no memory for GetName's data");
        return action.End();
    }
    Schedule(action, kGetName, text);
    return action.End();
}

// Deferred, after InstallFiles. Data: the installation folder and quill.ini's
// state as recorded. Checks that quill.ini is still as
// recorded, calls GetName with "folder;" and checks that quill.ini holds the
// short paths.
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
    record::Reader reader = Decode(data, record::kGetNameKinds);
    record::Item item;
    record::Item recorded_state;
    if (reader.count() != 2 || !reader.Next(item) || item.kind != record::Kind::Folder || !reader.Next(recorded_state)
        || recorded_state.kind != record::Kind::IniState) {
        action.Fail(L"its CustomActionData is not the folder and quill.ini's state: was its scheduling "
                    L"action left out?");
        return action.End();
    }
    if (!ToText(item.path, folder)) {
        action.Fail(L"no memory for the folder");
        return action.End();
    }
    Text refusal;
    if (FolderRefusal(folder, refusal) || !ToAnsi(folder.c_str(), folder.size(), ansi)) {
        action.Fail(Text().Add(L"GetName cannot take the folder \"").Add(folder).Add(L"\": it ").Add(refusal));
        return action.End();
    }
    if (ProductMissing(folder, why)) {
        action.Fail(Text().Add(why).Add(L": GetName would write empty paths into quill.ini; not called"));
        return action.End();
    }
    if (QuillIniRefusal(why)) {
        action.Fail(Text().Add(why).Add(L": GetName would show its box \"Error in QUILL.INI\", which nobody can answer "
                                        L"in a deferred action; not called"));
        return action.End();
    }
    // The rollback's record must describe quill.ini just before GetName writes it.
    record::Item state;
    if (!QuillIniState(action, state))
        return action.End();
    if (state.there != recorded_state.there
        || (state.there && (state.size != recorded_state.size || state.digest != recorded_state.digest))) {
        Text cause;
        AddState(cause.Add(L"quill.ini changed since it was recorded for the rollback (recorded "), recorded_state);
        AddState(cause.Add(L", now "), state)
            .Add(L"): another program wrote it during the installation; GetName not called");
        action.Fail(cause);
        return action.End();
    }
    if (!LoadEmbedded(action, dll, kSetupResource, L"qsetup.dll"))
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
    int result = get_name(nullptr, &integer, reinterpret_cast<char*>(text.data()));
    Text cut;
    FromAnsi(reinterpret_cast<const char*>(text.data()), cut);
    action.Log(Text()
                   .Add(L"GetName(\"")
                   .Add(folder)
                   .Add(L";\") returned ")
                   .Number(result)
                   .Add(L", the text cut to \"")
                   .Add(cut)
                   .Add(L"\""));
    Bytes entries[3];
    ExpectedEntries(reinterpret_cast<const char*>(ansi.data()), entries);
    const char* keys[] = {"DIR", "PROC", "MACRO"};
    for (int i = 0; i < 3; ++i) {
        const char* expected = entries[i].failed() ? "" : reinterpret_cast<const char*>(entries[i].data());
        char value[512];
        bool there = ReadIni(keys[i], value, sizeof value);
        Text line, shown;
        FromAnsi(value, shown);
        line.Add(L"" QUILLET_CONFIG_FILE " [" QUILLET_CONFIG_SECTION "] ")
            .AddAscii(keys[i])
            .Char(L'=')
            .Add(there ? shown.c_str() : L"(absent)");
        action.Log(line);
        if (!there || expected[0] == 0 || lstrcmpA(value, expected) != 0)
            action.Fail(Text().Add(L"quill.ini does not hold the short paths of the folder and its qrunner.exe "
                                   L"(is qrunner.exe installed into INSTALLDIR?)"));
    }
    return action.End();
}

// Immediate. Reads QUILLET_EXCHANGE_VALUE (the value to put first); sets the
// data of QuilletEnumExchangeExt (that name) and of
// QuilletEnumExchangeExtRollback (every value of the extension key in order:
// its name, type, size and digest, the data staying in the key; QuilletGuard,
// which the Registry table overwrites, with its data).
extern "C" UINT __stdcall QuilletScheduleEnumExchangeExt(MSIHANDLE install)
{
    Action action(install, L"QuilletScheduleEnumExchangeExt");
    Text name;
    Record record;
    if (!action.Property(L"QUILLET_EXCHANGE_VALUE", name))
        return action.End();
    // The product's own value, which the Registry table overwrites before the
    // step, whole: its former data are not in the key when the rollback runs.
    // That is QuilletGuard, the footprint's, whatever value the property
    // names (a user may pass another name; the table writes QuilletGuard).
    if (RecordOrder(action, record, Root::LocalMachine, kExchangeKey, L"" QUILLET_GUARD_VALUE)
        && ScheduleRecord(action, kEnumExchangeExtRollback, record))
        action.Log(Text()
                       .Add(L"recorded the extension key for the rollback (")
                       .Number(static_cast<long>(record.size()))
                       .Add(L" characters)"));
    ScheduleText(action, kEnumExchangeExt, record::Kind::Name, name);
    return action.End();
}

// Deferred, after WriteRegistryValues. Data: the value's name (an "a" item).
// Calls EnumExchangeExt; its 0 fails the step.
extern "C" UINT __stdcall QuilletEnumExchangeExt(MSIHANDLE install)
{
    Action action(install, L"QuilletEnumExchangeExt");
    Text name;
    Bytes ansi;
    PackageDll dll;
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kExchangeKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        action.Log(L"HKLM\\" QUILLET_EXTENSIONS_KEY
                   " is not there: nothing to put in order; EnumExchangeExt not called");
        return action.End();
    }
    key.reset();
    if (!DataText(action, record::Kind::Name, name) || !LoadEmbedded(action, dll, kSetupResource, L"qsetup.dll"))
        return action.End();
    if (!ToAnsi(name.c_str(), name.size(), ansi)) {
        action.Fail(Text().Add(L"the value name \"").Add(name).Add(L"\" has a character the code page cannot spell"));
        return action.End();
    }
    auto enum_exchange_ext = dll.ExportAs<QSETUP_SETUP_FORM>(action, "EnumExchangeExt");
    if (!enum_exchange_ext)
        return action.End();
    int integer = 0;
    int result = enum_exchange_ext(nullptr, &integer, reinterpret_cast<char*>(ansi.data()));
    action.Log(Text().Add(L"EnumExchangeExt(\"").Add(name).Add(L"\") returned ").Number(result));
    if (result != 1)
        action.Fail(Text()
                        .Add(L"EnumExchangeExt returned ")
                        .Number(result)
                        .Add(L": the extension key was not put in "
                             L"order (a value it cannot read or move, or the key cannot be opened for writing)"));
    return action.End();
}

// Immediate, before the installation changes anything. Records what the
// Registry table may overwrite of the footprint it shares with the product:
// the machine's part (HKCR\.qx and HKCR\QUILLET.ATT with their subkeys and
// values, the extension value QuilletGuard, which the footprint names whatever
// QUILLET_EXCHANGE_VALUE a user passes, and the value that property names
// when it is another) and the user's
// (HKCU\Software\Tarvolin\quill95), for the two rollback rows before
// WriteRegistryValues.
extern "C" UINT __stdcall QuilletScheduleRegistry(MSIHANDLE install)
{
    Action action(install, L"QuilletScheduleRegistry");
    Text name;
    Record user;
    Record machine;
    if (!action.Property(L"QUILLET_EXCHANGE_VALUE", name))
        return action.End();
    if (RecordTree(action, user, Root::CurrentUser, L"" QUILLET_USER_KEY)
        && ScheduleRecord(action, kRegistryRollbackUser, user))
        action.Log(Text()
                       .Add(L"recorded the user's keys for the rollback (")
                       .Number(static_cast<long>(user.size()))
                       .Add(L" characters)"));
    if (RecordTree(action, machine, Root::ClassesRoot, L"" QUILLET_FILE_TYPE_KEY)
        && RecordTree(action, machine, Root::ClassesRoot, L"" QUILLET_FILE_CLASS_KEY)
        && RecordValue(action, machine, Root::LocalMachine, kExchangeKey, L"" QUILLET_GUARD_VALUE)
        && (name.size() == 0 || lstrcmpiW(name.c_str(), L"" QUILLET_GUARD_VALUE) == 0
            || RecordValue(action, machine, Root::LocalMachine, kExchangeKey, name.c_str()))
        && ScheduleRecord(action, kRegistryRollback, machine))
        action.Log(Text()
                       .Add(L"recorded the file type's keys and the extension value for the rollback (")
                       .Number(static_cast<long>(machine.size()))
                       .Add(L" characters)"));
    return action.End();
}

// Immediate, on REMOVE="ALL". Sets the data of the removal hooks (none) and
// of their rollback actions: the user's part (HKCU\Software\Tarvolin\quill95
// with its subkeys and values) and the machine's part (HKCR .qx and QUILLET.ATT
// with theirs, the extension key's values in order, QuilletGuard's data
// whole and the others' digests, extend.dat).
extern "C" UINT __stdcall QuilletScheduleRemoval(MSIHANDLE install)
{
    Action action(install, L"QuilletScheduleRemoval");
    Record user;
    Record machine;
    Text extend_dat;
    if (RecordTree(action, user, Root::CurrentUser, L"" QUILLET_USER_KEY)
        && ScheduleRecord(action, kRemovalRollbackUser, user))
        action.Log(Text()
                       .Add(L"recorded the user's keys for the rollback (")
                       .Number(static_cast<long>(user.size()))
                       .Add(L" characters)"));
    if (RecordTree(action, machine, Root::ClassesRoot, L"" QUILLET_FILE_TYPE_KEY)
        && RecordTree(action, machine, Root::ClassesRoot, L"" QUILLET_FILE_CLASS_KEY)
        && RecordOrder(action, machine, Root::LocalMachine, kExchangeKey, L"" QUILLET_GUARD_VALUE)
        && (WindowsFile(extend_dat, L"" QUILLET_DATA_FILE) || action.Fail(L"the Windows directory cannot be read"))
        && RecordFile(action, machine, extend_dat.c_str()) && ScheduleRecord(action, kRemovalRollback, machine))
        action.Log(Text()
                       .Add(L"recorded the machine's keys, the extension key and extend.dat for the rollback (")
                       .Number(static_cast<long>(machine.size()))
                       .Add(L" characters)"));
    Text none;
    Schedule(action, kUninstInitialize, none);
    Schedule(action, kUninstUnInitializeUser, none);
    Schedule(action, kUninstUnInitialize, none);
    return action.End();
}

// Deferred, before RemoveFiles. Data: none.
extern "C" UINT __stdcall QuilletUninstInitialize(MSIHANDLE install)
{
    Action action(install, L"QuilletUninstInitialize");
    CallHook(action, "UninstInitialize", false);
    return action.End();
}

// Deferred, before RemoveFiles; in two rows, one run as the user (whose
// HKEY_CURRENT_USER holds the product's keys) and one as the system (which may
// write HKEY_LOCAL_MACHINE and the Windows directory). Data: none.
extern "C" UINT __stdcall QuilletUninstUnInitialize(MSIHANDLE install)
{
    Action action(install, L"QuilletUninstUnInitialize");
    CallHook(action, "UninstUnInitialize", true);
    return action.End();
}

// Rollback, scheduled before each deferred step: puts back what the record in
// its CustomActionData holds (records.h). What cannot be put back is logged
// ("failed: ..."), but the action returns success: a failing rollback action
// ends the whole rollback under Wine, and the rows after it (the Installer's
// own undo of its files and registry values among them) would not run.
extern "C" UINT __stdcall QuilletRollback(MSIHANDLE install)
{
    Action action(install, L"QuilletRollback");
    Text record;
    record::Item share;
    if (action.Data(record) && DecodeOne(record, record::kShareKinds, share))
        RestoreShare(action, share);
    else if (!action.failed())
        Restore(action, record);
    action.End();
    return ERROR_SUCCESS;
}
