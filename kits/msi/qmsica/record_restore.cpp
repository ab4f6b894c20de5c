// The restore: a rollback record (logic/record_codec.h), decoded whole, put
// back item by item.
#include "listed_names.h"
#include "records.h"

namespace qmsica {

namespace {

constexpr char kIniFile[] = QUILLET_CONFIG_FILE;

// The bytes, followed in memory by the guard bytes qsetup.dll puts behind a
// value's data for the same reason (setup/logic/listed_names.h): RegSetValueExW
// counts a text's terminator in when the caller's count stops just before a
// zero unit, which would make a text stored without one longer.
void GuardEnd(Bytes& bytes)
{
    DWORD size = bytes.size();
    for (std::size_t i = 0; i < qsetup::kDataGuardBytes; ++i)
        bytes.Push(qsetup::kDataGuard);
    bytes.Truncate(size);
}

bool SameText(const wchar_t* a, DWORD a_count, const Text& b)
{
    if (a_count != b.size())
        return false;
    for (DWORD i = 0; i < a_count; ++i)
        if (a[i] != b.c_str()[i])
            return false;
    return true;
}

// The profile functions judge quill.ini, in whatever form they read it
// (ANSI or UTF-8 lines, UTF-16 with its byte-order mark, comments, lines
// without "=", blanks): GetName's three writes are replayed through them on a
// copy of the bytes recorded before it, and when the copy comes out as the
// file is now, nothing but GetName wrote it. A parser of our own would need
// to know every form they read, and what they keep and rewrite.
constexpr const wchar_t* kIniKeysW[] = {L"DIR", L"PROC", L"MACRO"};
constexpr wchar_t kIniSectionW[] = L"" QUILLET_CONFIG_SECTION;
constexpr wchar_t kIniFileW[] = L"" QUILLET_CONFIG_FILE;
constexpr wchar_t kAbsent[] = L"\x01";

// One key's value as the profile functions read it from FILE, whole, or
// absent. FAILED when no room could be had for it.
struct IniValue {
    bool there = false;
    Bytes text;
    const wchar_t* c_str() const { return reinterpret_cast<const wchar_t*>(text.data()); }
};

bool ReadIniValue(const wchar_t* file, const wchar_t* key, IniValue& value)
{
    for (DWORD room = 1024; room < (1u << 24); room *= 2) {
        value.text.Clear();
        wchar_t* buffer = reinterpret_cast<wchar_t*>(value.text.Grow(room * sizeof(wchar_t)));
        if (!buffer)
            return false;
        const DWORD got = GetPrivateProfileStringW(kIniSectionW, key, kAbsent, buffer, room, file);
        if (got + 1 >= room)
            continue;
        value.there = !(got == 1 && buffer[0] == kAbsent[0]);
        value.text.Truncate((got + 1) * sizeof(wchar_t));
        return true;
    }
    return false;
}

bool SameValue(const IniValue& a, const IniValue& b)
{
    return a.there == b.there && (!a.there || lstrcmpW(a.c_str(), b.c_str()) == 0);
}

// Whether FILE has the section [QUILL], empty or not.
bool HasIniSection(const wchar_t* file)
{
    Bytes names;
    for (DWORD room = 4096;; room *= 2) {
        names.Clear();
        wchar_t* buffer = reinterpret_cast<wchar_t*>(names.Grow(room * sizeof(wchar_t)));
        if (!buffer)
            return false;
        const DWORD got = GetPrivateProfileSectionNamesW(buffer, room, file);
        if (got + 2 >= room && room < (1u << 24))
            continue;
        for (const wchar_t* name = buffer; *name; name += lstrlenW(name) + 1)
            if (lstrcmpiW(name, kIniSectionW) == 0)
                return true;
        return false;
    }
}

// A file of its own in the temporary folder holding DATA; PATH names it.
bool TemporaryCopy(const Bytes& data, Text& path)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || !GetTempFileNameW(folder, L"qin", 0, name))
        return false;
    path.Clear();
    path.Add(name);
    UniqueFile file(CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    DWORD written = 0;
    const bool done = file && (data.size() == 0 || WriteFile(file.get(), data.data(), data.size(), &written, nullptr))
                      && written == data.size();
    file.reset();
    if (!done)
        DeleteFileW(name);
    return done && !path.failed();
}

// What the rollback learns of quill.ini from the profile functions: the three
// keys and the section as recorded, and whether the file now is the recorded
// one with GetName's writes and nothing else.
struct IniJudgement {
    IniValue recorded[3];
    bool recorded_section = false;
    bool only_get_name = false;
};

bool JudgeIni(Action& action, const Bytes& recorded, const Bytes& now, IniJudgement& judgement)
{
    Text copy;
    if (!TemporaryCopy(recorded, copy)) {
        action.Log(
            Text()
                .Add(L"no copy of the recorded " QUILLET_CONFIG_FILE " can be made in the temporary folder (error ")
                .Number(static_cast<long>(GetLastError()))
                .Char(L')'));
        return false;
    }
    bool read = true;
    for (int i = 0; i < 3; ++i)
        read = ReadIniValue(copy.c_str(), kIniKeysW[i], judgement.recorded[i]) && read;
    judgement.recorded_section = HasIniSection(copy.c_str());
    if (!read) {
        DeleteFileW(copy.c_str());
        action.Log(L"the recorded " QUILLET_CONFIG_FILE " cannot be read through the profile functions (no memory)");
        return false;
    }
    bool replayed = true;
    // GetName's writes as they are now in quill.ini, in its order.
    for (const wchar_t* key : kIniKeysW) {
        IniValue value;
        replayed = ReadIniValue(kIniFileW, key, value)
                   && WritePrivateProfileStringW(kIniSectionW, key, value.there ? value.c_str() : nullptr, copy.c_str())
                   && replayed;
    }
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, copy.c_str());
    Bytes replay;
    DWORD error = 0;
    replayed = ReadWhole(copy.c_str(), replay, error) && replayed;
    DeleteFileW(copy.c_str());
    bool same = replayed && replay.size() == now.size();
    for (DWORD i = 0; same && i < now.size(); ++i)
        same = replay.data()[i] == now.data()[i];
    judgement.only_get_name = same;
    return true;
}

// The keys GetName writes put back one by one as recorded (absent ones
// deleted), through the profile functions, the rest of the file left as
// another program left it. A key as it was is not written: the profile
// functions may rewrite the whole file in their form.
bool RestoreIniKeys(Action& action, const IniJudgement& judgement)
{
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        const IniValue& was = judgement.recorded[i];
        IniValue is;
        if (ReadIniValue(kIniFileW, kIniKeysW[i], is) && SameValue(was, is))
            continue;
        Text line;
        line.Add(L"" QUILLET_CONFIG_FILE " [" QUILLET_CONFIG_SECTION "] ").Add(kIniKeysW[i]);
        const BOOL written = WritePrivateProfileStringW(kIniSectionW, kIniKeysW[i], was.there ? was.c_str() : nullptr,
                                                        kIniFileW);
        line.Add(was.there ? L" written back as it was" : L" deleted again (it was absent)");
        if (!written) {
            line.Add(L": failed (error ").Number(static_cast<long>(GetLastError())).Char(L')');
            ok = false;
        }
        action.Log(line);
    }
    wchar_t keys[4];
    if (!judgement.recorded_section && HasIniSection(kIniFileW)
        && GetPrivateProfileStringW(kIniSectionW, nullptr, L"", keys, 4, kIniFileW) == 0
        && WritePrivateProfileStringW(kIniSectionW, nullptr, nullptr, kIniFileW))
        action.Log(L"" QUILLET_CONFIG_FILE ": the section [" QUILLET_CONFIG_SECTION "], empty now, deleted");
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, kIniFileW);
    return ok;
}

// A "q" item: quill.ini byte for byte as recorded, when nothing but GetName
// changed it since; else only the keys GetName writes.
bool RestoreQuillIni(Action& action, const record::Item& item)
{
    Bytes recorded;
    if (!ToBytes(item.data, recorded)) {
        action.Log(L"no memory to put quill.ini back");
        return false;
    }
    const DWORD attributes = item.there ? item.attributes : FILE_ATTRIBUTE_NORMAL;
    Text path;
    if (!WindowsFile(path, L"" QUILLET_CONFIG_FILE)) {
        action.Log(L"quill.ini cannot be put back: the Windows directory cannot be read");
        return false;
    }
    // The profile functions may keep a copy: written out before the file is read.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, kIniFile);
    Bytes now;
    DWORD error = 0;
    const bool file_is = ReadWhole(path.c_str(), now, error);
    if (!file_is && error != ERROR_FILE_NOT_FOUND) {
        action.Log(Text()
                       .Add(path)
                       .Add(L" cannot be read to put it back (error ")
                       .Number(static_cast<long>(error))
                       .Char(L')'));
        return false;
    }
    IniJudgement judgement;
    if (file_is && !JudgeIni(action, recorded, now, judgement)) {
        // Unjudged, the file is not written: another program's lines may be in it.
        action.Log(L"" QUILLET_CONFIG_FILE " cannot be judged, so it is left as it is now");
        return false;
    }
    if (file_is && !judgement.only_get_name) {
        action.Log(Text().Add(L"another program changed " QUILLET_CONFIG_FILE
                              " since the record: only [" QUILLET_CONFIG_SECTION "] DIR, PROC and MACRO "
                              L"are put back, the rest stays as it is now"));
        return RestoreIniKeys(action, judgement);
    }
    if (!item.there) {
        if (file_is && DeleteFileW(path.c_str())) {
            action.Log(Text().Add(L"deleted ").Add(path).Add(L" again (it was absent)"));
        } else if (file_is) {
            action.Log(Text()
                           .Add(L"cannot delete ")
                           .Add(path)
                           .Add(L" (error ")
                           .Number(static_cast<long>(GetLastError()))
                           .Char(L')'));
            return false;
        }
        return true;
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    const bool done = file
                      && (recorded.size() == 0
                          || WriteFile(file.get(), recorded.data(), recorded.size(), &written, nullptr))
                      && written == recorded.size();
    error = GetLastError();
    file.reset();
    if (done)
        SetFileAttributesW(path.c_str(), attributes);
    Text line;
    if (done)
        line.Add(L"wrote ")
            .Add(path)
            .Add(L" back byte for byte (")
            .Number(static_cast<long>(recorded.size()))
            .Add(L" bytes)");
    else
        line.Add(L"cannot write ").Add(path).Add(L" back (error ").Number(static_cast<long>(error)).Char(L')');
    action.Log(line);
    return done;
}

// An "e" item: the value of the key it names, whose data stay in the key, read
// now by its name. With IN_ORDER it is deleted and written straight back, so
// that the key lists it after the values written back before it. Data another
// program wrote since the record (type, size or digest not as recorded) are
// kept as they are now: they are newer than the record, and the step never
// changes a value's data. A value the key no longer holds cannot come back
// from a digest: logged, and the rollback counts as failed.
bool RestoreInPlace(Action& action, const record::Item& item, const Text& path, const Text& name, bool in_order)
{
    Text line;
    line.Add(L"value \"").Add(name).Add(L"\" of ");
    Where(line, item.root, path.c_str());
    UniqueKey key;
    LONG status = RegOpenKeyExW(RootKey(item.root), path.c_str(), 0, in_order ? KEY_READ | KEY_WRITE : KEY_READ,
                                key.put());
    Bytes data;
    DWORD type_now = 0;
    if (status == ERROR_SUCCESS)
        status = QueryValue(key.get(), name.c_str(), type_now, data);
    if (status != ERROR_SUCCESS) {
        if (status == ERROR_FILE_NOT_FOUND)
            line.Add(L" is missing: it cannot be written back (the record holds its digest, not its data)");
        else
            line.Add(L" cannot be read to write it back (error ").Number(status).Char(L')');
        action.Log(line);
        return false;
    }
    if (type_now != item.type || data.size() != item.size || DataDigest(data.data(), data.size()) != item.digest) {
        Text changed;
        changed.Add(line).Add(L" changed since the record (another program wrote it): kept with its data as it is now");
        action.Log(changed);
    }
    if (!in_order)
        return true;
    GuardEnd(data);
    RegDeleteValueW(key.get(), name.c_str());
    status = RegSetValueExW(key.get(), name.c_str(), 0, type_now, data.size() ? data.data() : nullptr, data.size());
    // Tried once more, as EnumExchangeExt does: the value is out of the key until then.
    if (status != ERROR_SUCCESS)
        status = RegSetValueExW(key.get(), name.c_str(), 0, type_now, data.size() ? data.data() : nullptr, data.size());
    if (status == ERROR_SUCCESS) {
        line.Add(L" written back in its place (").Number(static_cast<long>(data.size())).Add(L" bytes)");
    } else {
        line.Add(L" cannot be written back (error ").Number(status).Char(L')');
    }
    action.Log(line);
    return status == ERROR_SUCCESS;
}

// A "k" item: the key made again when it is missing.
bool RestoreKey(Action& action, const record::Item& item, const Text& path)
{
    const HKEY root = RootKey(item.root);
    // Whether it was missing is asked first: the disposition that
    // RegCreateKeyExW reports is not to be relied on for every root.
    UniqueKey key;
    const bool missing = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_FILE_NOT_FOUND;
    const LONG status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) {
        action.Log(Where(Text().Add(L"the key "), item.root, path.c_str())
                       .Add(L" cannot be made again (error ")
                       .Number(status)
                       .Char(L')'));
        return false;
    }
    if (missing)
        action.Log(Where(Text().Add(L"made the key "), item.root, path.c_str()).Add(L" again"));
    return true;
}

// A "v" item: the value written again; IN_ORDER, deleted first so that the key
// lists it after the values written back before it.
bool RestoreValue(Action& action, const record::Item& item, const Text& path, bool in_order)
{
    Text name;
    Bytes data;
    if (!ToText(item.name, name) || !ToBytes(item.data, data)) {
        action.Log(L"no memory to write a value back");
        return false;
    }
    GuardEnd(data);
    UniqueKey key;
    LONG status = RegOpenKeyExW(RootKey(item.root), path.c_str(), 0, KEY_READ | KEY_WRITE, key.put());
    if (status == ERROR_SUCCESS && in_order)
        RegDeleteValueW(key.get(), name.c_str());
    if (status == ERROR_SUCCESS)
        status = RegSetValueExW(key.get(), name.c_str(), 0, item.type, data.size() ? data.data() : nullptr,
                                data.size());
    Text line;
    line.Add(L"value \"").Add(name).Add(L"\" of ");
    Where(line, item.root, path.c_str());
    if (status == ERROR_SUCCESS)
        line.Add(in_order ? L" written back in its place (" : L" written back (")
            .Number(static_cast<long>(data.size()))
            .Add(L" bytes)");
    else
        line.Add(L" cannot be written back (error ").Number(status).Char(L')');
    action.Log(line);
    return status == ERROR_SUCCESS;
}

// An "f" item: the file written again when it is missing.
bool RestoreFile(Action& action, const record::Item& item, const Text& path)
{
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    Bytes data;
    if (!ToBytes(item.data, data)) {
        action.Log(Text().Add(L"no memory to write ").Add(path).Add(L" again"));
        return false;
    }
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    const bool done = file && WriteFile(file.get(), data.data(), data.size(), &written, nullptr)
                      && written == data.size();
    file.reset();
    if (done)
        SetFileAttributesW(path.c_str(), item.attributes);
    action.Log(Text()
                   .Add(done ? L"wrote " : L"cannot write ")
                   .Add(path)
                   .Add(L" again (")
                   .Number(static_cast<long>(data.size()))
                   .Add(L" bytes)"));
    return done;
}

} // namespace

bool Restore(Action& action, const Text& data)
{
    // Decoded whole before anything is put back: a record cut short or garbled
    // on its way is refused rather than half put back.
    record::Reader reader = Decode(data, record::kRollbackKinds);
    if (!reader.whole()) {
        action.Log(Text()
                       .Add(L"the record (")
                       .Number(static_cast<long>(data.size()))
                       .Add(L" characters) is not well formed, cut short or garbled: nothing of it is put back"));
        action.Fail(L"the record is not well formed");
        return false;
    }
    // The key whose values go back in order (the last "o" item's).
    bool ordered = false;
    Root ordered_root = Root::LocalMachine;
    Text ordered_path;
    bool ok = true;
    record::Item item;
    while (reader.Next(item)) {
        Text path;
        if (item.kind != record::Kind::QuillIni && !ToText(item.path, path)) {
            action.Log(L"no memory to read an item of the record: left out");
            ok = false;
            continue;
        }
        const bool in_order = ordered && item.root == ordered_root && SameText(path.c_str(), path.size(), ordered_path);
        switch (item.kind) {
        case record::Kind::Ordered:
        case record::Kind::InPlace:
            ordered = item.kind == record::Kind::Ordered;
            ordered_root = item.root;
            ordered_path.Clear();
            ordered_path.Add(path);
            if (!ordered)
                action.Log(Where(Text().Add(L"the values of "), item.root, path.c_str())
                               .Add(L" written back without reordering (a value's name holds a NUL)"));
            break;
        case record::Kind::Key:
            ok = RestoreKey(action, item, path) && ok;
            break;
        case record::Kind::Value:
            ok = RestoreValue(action, item, path, in_order) && ok;
            break;
        case record::Kind::Entry: {
            Text name;
            ok = (ToText(item.name, name) && RestoreInPlace(action, item, path, name, in_order)) && ok;
            break;
        }
        case record::Kind::File:
            ok = RestoreFile(action, item, path) && ok;
            break;
        case record::Kind::QuillIni:
            ok = RestoreQuillIni(action, item) && ok;
            break;
        default:
            // The reader takes a rollback's kinds only.
            break;
        }
    }
    if (!ok)
        action.Fail(L"not everything of the record could be put back (see the lines above)");
    return ok;
}

} // namespace qmsica
