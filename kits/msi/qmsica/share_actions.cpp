// The installations that share the footprint: the count every kit keeps
// (common/footprint.h), for a Windows Installer package. A package joins it
// after InstallFiles (its folder is there) and before GetName (which would
// write its own qrunner.exe over the earlier kit's installation quill.ini
// names); it leaves it on REMOVE="ALL", an upgrade's removal of the older
// version included, and the removal hooks run only when no other installation
// is left. Rollback puts the package's own sharer value back as it was and
// counts again. The Installer's own count of the footprint's component
// ($QuilletFootprint) stays in the hooks' condition: it tells a package of an
// earlier kit, which counts nothing here, in the same installation context.
#include "action.h"
#include "footprint.h"
#include "share_actions.h"

namespace qmsica {

namespace {

// Every kit reads and writes the count through the 32-bit view, as 32-bit
// programs: qmsica.dll is one, and says so for a reader of the code.
constexpr REGSAM kView = KEY_WOW64_32KEY;
constexpr wchar_t kJoin[] = L"QuilletShareJoin";
constexpr wchar_t kJoinRollback[] = L"QuilletShareJoinRollback";
constexpr wchar_t kLeave[] = L"QuilletShareLeave";
constexpr wchar_t kLeaveRollback[] = L"QuilletShareLeaveRollback";
// The property the removal hooks' condition reads: set when another
// installation still uses the footprint.
constexpr wchar_t kShared[] = L"QUILLET_FOOTPRINT_SHARED";

bool IsFolder(const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The name the sharers' key gives FOLDER: its short path without a closing
// backslash, or the folder as given when it has none (not there yet).
void SharerName(const wchar_t* folder, DWORD count, Text& name)
{
    while (count > 3 && folder[count - 1] == L'\\')
        --count;
    Text trimmed;
    trimmed.Add(folder, count);
    DWORD size = GetShortPathNameW(trimmed.c_str(), nullptr, 0);
    Bytes room;
    wchar_t* buffer = size ? reinterpret_cast<wchar_t*>(room.Grow(size * sizeof(wchar_t))) : nullptr;
    DWORD got = buffer ? GetShortPathNameW(trimmed.c_str(), buffer, size) : 0;
    if (got && got < size)
        name.Add(buffer, got);
    else
        name.Add(trimmed);
}

bool OpenSharers(UniqueKey& key, REGSAM access)
{
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"" QUILLET_SHARERS_KEY, 0, access | kView, key.put()) == ERROR_SUCCESS;
}

// The data of NAME's sharer value into DATA; false when there is none.
bool ReadSharer(const wchar_t* name, Text& data)
{
    UniqueKey key;
    if (!OpenSharers(key, KEY_QUERY_VALUE))
        return false;
    wchar_t value[1024];
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    LONG status = RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return false;
    DWORD units = size / sizeof(wchar_t);
    while (units && value[units - 1] == 0)
        --units;
    data.Add(value, units);
    return true;
}

bool WriteSharer(const wchar_t* name, const Text& data)
{
    UniqueKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"" QUILLET_SHARERS_KEY, 0, nullptr, 0, KEY_SET_VALUE | kView, nullptr,
                        key.put(), nullptr)
        != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          (data.size() + 1) * sizeof(wchar_t))
           == ERROR_SUCCESS;
}

void DeleteSharer(const wchar_t* name)
{
    UniqueKey key;
    if (OpenSharers(key, KEY_SET_VALUE))
        RegDeleteValueW(key.get(), name);
}

// The folder of the qrunner.exe quill.ini's PROC names, when that file is
// there and the folder is not OWN: an installation of an earlier kit, which
// counts nothing, is known only by it.
void EarlierKit(const Text& own, Text& found)
{
    Text ini;
    if (!WindowsFile(ini, L"" QUILLET_CONFIG_FILE))
        return;
    wchar_t proc[1024];
    DWORD length = GetPrivateProfileStringW(L"" QUILLET_CONFIG_SECTION, L"PROC", L"", proc, 1024, ini.c_str());
    if (length == 0 || length >= 1023 || GetFileAttributesW(proc) == INVALID_FILE_ATTRIBUTES)
        return;
    DWORD end = length;
    while (end && proc[end - 1] != L'\\')
        --end;
    if (end < 2)
        return;
    proc[end - 1] = 0;
    // A counted installation's qrunner.exe is no earlier kit's.
    Text counted;
    if (lstrcmpiW(proc, own.c_str()) != 0 && !ReadSharer(proc, counted))
        found.Add(proc, end - 1);
}

// Deletes PATH under HKEY_LOCAL_MACHINE when it holds nothing.
void DeleteIfEmpty(const wchar_t* parent, const wchar_t* child)
{
    UniqueKey key;
    Text path;
    path.Add(parent).Char(L'\\').Add(child);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | kView, key.put()) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 1;
    DWORD values = 1;
    RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    key.reset();
    if (subkeys || values
        || RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent, 0, KEY_ALL_ACCESS | kView, key.put()) != ERROR_SUCCESS)
        return;
    RegDeleteKeyW(key.get(), child);
}

// The sharers' key put right and counted, as every kit does it: a sharer
// whose folder has gone is taken off (logged); the count of those left is
// written as extend.dat's shared count, or, at 0, the count and the sharers'
// key deleted (their parents too when nothing else is in them). SKIP, when
// not null, is counted as gone without being touched (the immediate action's
// look ahead). Writes nothing when WRITE is false.
long CountSharers(Action& action, const wchar_t* skip, bool write)
{
    long live = 0;
    UniqueKey key;
    if (OpenSharers(key, KEY_QUERY_VALUE | (write ? KEY_SET_VALUE : 0))) {
        for (DWORD index = 0;;) {
            wchar_t name[1024];
            DWORD size = 1024;
            LONG status = RegEnumValueW(key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS)
                break;
            ++index;
            if (status != ERROR_SUCCESS || (skip && lstrcmpiW(name, skip) == 0))
                continue;
            if (IsFolder(name)) {
                ++live;
            } else if (write) {
                RegDeleteValueW(key.get(), name);
                --index;
                action.Log(Text().Add(name).Add(L" is no longer there: taken off the footprint's count"));
            }
        }
        key.reset();
    }
    if (!write)
        return live;
    Text extend_dat;
    UniqueKey counts;
    if (!WindowsFile(extend_dat, L"" QUILLET_DATA_FILE)
        || RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"" QUILLET_SHARED_COUNT_KEY, 0, nullptr, 0, KEY_SET_VALUE | kView,
                           nullptr, counts.put(), nullptr)
               != ERROR_SUCCESS) {
        action.Fail(L"extend.dat's shared count cannot be written");
        return live;
    }
    if (live > 0) {
        DWORD count = static_cast<DWORD>(live);
        if (RegSetValueExW(counts.get(), extend_dat.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                           sizeof count)
            != ERROR_SUCCESS)
            action.Fail(L"extend.dat's shared count cannot be written");
    } else {
        RegDeleteValueW(counts.get(), extend_dat.c_str());
    }
    counts.reset();
    if (live == 0) {
        DeleteIfEmpty(L"" QUILLET_SETUP_KEY, L"Sharers");
        DeleteIfEmpty(L"Software\\Tarvolin", L"Quillet Setup");
        DeleteIfEmpty(L"Software", L"Tarvolin");
    }
    action.Log(Text().Add(L"the footprint's count: ").Number(live));
    return live;
}

// "=DATA" when NAME has a sharer value, else "": what the rollback puts back.
void Prior(const wchar_t* name, Text& prior)
{
    Text data;
    if (ReadSharer(name, data))
        prior.Char(L'=').Add(data);
}

} // namespace

// Rollback data: a "j" item (the folder joined) or an "l" item (the sharer's
// name left), with the value's data before, if it had any. The value is put
// back so, and the rest counted again.
void RestoreShare(Action& action, const record::Item& item)
{
    Text folder;
    Text prior;
    if (!ToText(item.path, folder) || !ToText(item.name, prior)) {
        action.Fail(L"no memory for the sharer's rollback");
        return;
    }
    Text name;
    if (item.kind == record::Kind::Join)
        SharerName(folder.c_str(), folder.size(), name);
    else
        name.Add(folder);
    if (!item.there) {
        DeleteSharer(name.c_str());
        action.Log(Text().Add(L"taken off the footprint's count again: ").Add(name));
    } else {
        WriteSharer(name.c_str(), prior);
        action.Log(Text().Add(L"counted again among the footprint's sharers: ").Add(name));
    }
    CountSharers(action, nullptr, true);
}

} // namespace qmsica

using namespace qmsica;

// Immediate, after CostFinalize. On an installation or a repair: the data of
// QuilletShareJoin (the folder) and of its rollback (the folder's sharer
// value as it is now). On REMOVE="ALL": the data of QuilletShareLeave and its
// rollback, and QUILLET_FOOTPRINT_SHARED set to 1 when another installation
// still uses the footprint (the hooks' condition reads it): a counted one
// whose folder is there, or an earlier kit's (the one this package found when
// it joined, or the one quill.ini names).
extern "C" UINT __stdcall QuilletScheduleShare(MSIHANDLE install)
{
    Action action(install, L"QuilletScheduleShare");
    Text folder;
    Text remove;
    if (!action.Property(L"INSTALLDIR", folder) || !action.Property(L"REMOVE", remove))
        return action.End();
    // On a removal or a repair INSTALLDIR is the Directory table's default
    // again: the folder installed into is the product's InstallLocation,
    // which SetARPINSTALLLOCATION set from INSTALLDIR when it was installed.
    Text product;
    Text installed;
    if (action.Property(L"Installed", installed) && installed.size() && action.Property(L"ProductCode", product)) {
        wchar_t location[1024];
        DWORD size = 1024;
        if (MsiGetProductInfoW(product.c_str(), L"InstallLocation", location, &size) == ERROR_SUCCESS && size > 0
            && size < 1024) {
            folder.Clear();
            folder.Add(location, size);
        }
    }
    Text name;
    SharerName(folder.c_str(), folder.size(), name);
    Text prior;
    if (IsFolder(name.c_str()))
        Prior(name.c_str(), prior);
    action.Log(Text().Add(L"this installation's folder: ").Add(folder).Add(L", its sharer value: ").Add(name));
    // The rollback's item: the value's data before ("=DATA" in PRIOR), if any.
    record::Item rollback;
    rollback.there = prior.size() > 0;
    if (rollback.there)
        rollback.name = Units(prior.c_str() + 1, prior.size() - 1);
    if (!remove.Equals(L"ALL")) {
        rollback.kind = record::Kind::Join;
        rollback.path = Units(folder);
        if (ScheduleText(action, kJoin, record::Kind::Folder, folder))
            ScheduleItem(action, kJoinRollback, rollback);
        return action.End();
    }
    rollback.kind = record::Kind::Leave;
    rollback.path = Units(name);
    if (ScheduleText(action, kLeave, record::Kind::Name, name))
        ScheduleItem(action, kLeaveRollback, rollback);
    long others = CountSharers(action, name.c_str(), false);
    if (prior.size() > 1 && IsFolder(prior.c_str() + 1)) {
        ++others;
        action.Log(Text().Add(L"an installation of an earlier kit still uses the footprint: ").Add(prior.c_str() + 1));
    }
    Text earlier;
    EarlierKit(name, earlier);
    if (earlier.size() && (prior.size() < 2 || lstrcmpiW(earlier.c_str(), prior.c_str() + 1) != 0)) {
        ++others;
        action.Log(Text().Add(L"an installation of an earlier kit still uses the footprint: ").Add(earlier));
    }
    if (others > 0) {
        action.SetProperty(kShared, L"1");
        action.Log(L"the footprint stays for the other installations: the removal hooks do not run");
    } else {
        action.Log(L"the last installation sharing the footprint is removed");
    }
    return action.End();
}

// Deferred, after InstallFiles and before GetName. Data: the folder (a "d"
// item). Its sharer value holds the folder of an earlier kit's installation
// quill.ini names, else what it held (a repair counts once).
extern "C" UINT __stdcall QuilletShareJoin(MSIHANDLE install)
{
    Action action(install, L"QuilletShareJoin");
    Text folder;
    if (!DataText(action, record::Kind::Folder, folder))
        return action.End();
    Text name;
    SharerName(folder.c_str(), folder.size(), name);
    Text data;
    ReadSharer(name.c_str(), data);
    Text earlier;
    EarlierKit(name, earlier);
    if (earlier.size()) {
        data.Clear();
        data.Add(earlier);
        action.Log(Text().Add(L"an installation of an earlier kit shares the footprint: ").Add(earlier));
    }
    if (!WriteSharer(name.c_str(), data))
        action.Fail(Text().Add(L"the sharer value ").Add(name).Add(L" cannot be written"));
    else
        CountSharers(action, nullptr, true);
    return action.End();
}

// Deferred, on REMOVE="ALL", before the removal hooks. Data: the sharer's name
// (an "a" item).
extern "C" UINT __stdcall QuilletShareLeave(MSIHANDLE install)
{
    Action action(install, L"QuilletShareLeave");
    Text name;
    if (!DataText(action, record::Kind::Name, name))
        return action.End();
    DeleteSharer(name.c_str());
    CountSharers(action, nullptr, true);
    return action.End();
}
