#include "records.h"

#include "listed_names.h"
#include "quill_ini.h"
#include "record_grammar.h"

namespace qmsica {

namespace {

constexpr char kIniFile[] = QUILLET_CONFIG_FILE;

HKEY RootKey(const wchar_t* root, DWORD count)
{
    if (count == 4 && root[0] == L'H' && root[1] == L'K') {
        if (root[2] == L'C' && root[3] == L'R')
            return HKEY_CLASSES_ROOT;
        if (root[2] == L'C' && root[3] == L'U')
            return HKEY_CURRENT_USER;
        if (root[2] == L'L' && root[3] == L'M')
            return HKEY_LOCAL_MACHINE;
    }
    return nullptr;
}

Text& Where(Text& text, const wchar_t* root, const wchar_t* path)
{
    return text.Add(root).Char(L'\\').Add(path);
}

// A 64-bit digest as 16 lowercase hexadecimal digits, most significant first.
Text& AddDigest(Text& text, std::uint64_t digest)
{
    for (int shift = 60; shift >= 0; shift -= 4)
        text.Char(L"0123456789abcdef"[(digest >> shift) & 15]);
    return text;
}

std::uint64_t DataDigest(const unsigned char* data, DWORD size)
{
    return ContentDigest(std::string_view(reinterpret_cast<const char*>(data), size));
}

// One value's type and data, read by its name; the Windows error when it
// cannot be read (ERROR_FILE_NOT_FOUND when it is not there).
LONG QueryValue(HKEY key, const wchar_t* name, DWORD& type, Bytes& data)
{
    LONG status = ERROR_SUCCESS;
    for (DWORD room = 1024;;) {
        data.Clear();
        // Two bytes more than the size asked for: a text stored without its terminator reads whole.
        if (!data.Grow(room + 2))
            return ERROR_NOT_ENOUGH_MEMORY;
        DWORD size = room;
        status = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            room = size + 1024;
            continue;
        }
        data.Truncate(status == ERROR_SUCCESS ? size : 0);
        return status;
    }
}

// Appends an item for every value of an open key: with DIGESTS an "e" item
// (name, type, size and digest: the data stay in the key) for each but the one
// named KEEP_DATA, else a "v" item (the data too). A value whose name holds a
// NUL is passed over (no value function can name it) and sets has_nul_name;
// the values after it are recorded all the same.
bool RecordValues(Action& action, Text& record, HKEY key, const wchar_t* root, const Text& path_hex,
                  const wchar_t* path, bool digests, const wchar_t* keep_data, bool& has_nul_name)
{
    has_nul_name = false;
    DWORD name_room = 0;
    DWORD data_room = 0;
    LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &name_room,
                                   &data_room, nullptr, nullptr);
    Text name;
    Bytes data;
    for (DWORD index = 0; status == ERROR_SUCCESS; ++index) {
        // Room for what the key reported and more: another program may write meanwhile.
        name.Clear();
        for (DWORD i = 0; i <= name_room; ++i)
            name.Char(L' ');
        data.Clear();
        data.Grow(data_room + 2);
        if (name.failed() || data.failed())
            return action.Fail(Where(Text().Add(L"no memory to record "), root, path));
        DWORD name_size = name_room + 1;
        DWORD data_size = data_room + 2;
        DWORD type = 0;
        status = RegEnumValueW(key, index, name.buffer(), &name_size, nullptr, &type, data.data(), &data_size);
        if (status == ERROR_NO_MORE_ITEMS)
            return true;
        if (status == ERROR_MORE_DATA) {
            name_room = name_room * 2 + 256;
            data_room = data_room * 2 + 1024;
            --index;
            status = ERROR_SUCCESS;
            continue;
        }
        if (status != ERROR_SUCCESS)
            break;
        if (Length(name.c_str()) < name_size) {
            has_nul_name = true;
            continue;
        }
        if (digests && !(keep_data && lstrcmpiW(name.c_str(), keep_data) == 0)) {
            record.Add(L"\te:")
                .Hex(name.c_str(), name_size * sizeof(wchar_t))
                .Char(L':')
                .Number(static_cast<long>(type))
                .Char(L':')
                .Number(static_cast<long>(data_size))
                .Char(L':');
            AddDigest(record, DataDigest(data.data(), data_size));
        } else {
            record.Add(L"\tv:")
                .Add(root)
                .Char(L':')
                .Add(path_hex)
                .Char(L':')
                .Hex(name.c_str(), name_size * sizeof(wchar_t))
                .Char(L':')
                .Number(static_cast<long>(type))
                .Char(L':')
                .Hex(data.data(), data_size);
        }
    }
    Text cause;
    Where(cause.Add(L"the values of "), root, path).Add(L" cannot be read (error ").Number(status).Char(L')');
    return action.Fail(cause);
}

bool RecordKey(Action& action, Text& record, HKEY parent, const wchar_t* root, const Text& path, const wchar_t* subkey)
{
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(parent, subkey, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS) {
        Text cause;
        Where(cause.Add(L"the key "), root, path.c_str()).Add(L" cannot be opened (error ").Number(status).Char(L')');
        return action.Fail(cause);
    }
    Text path_hex;
    path_hex.Hex(path.c_str(), path.size() * sizeof(wchar_t));
    record.Add(L"\tk:").Add(root).Char(L':').Add(path_hex);
    bool has_nul_name = false;
    bool ok = RecordValues(action, record, key, root, path_hex, path.c_str(), false, nullptr, has_nul_name);
    if (ok && has_nul_name) {
        Text line;
        Where(line.Add(L"a value of "), root, path.c_str()).Add(L" has a NUL in its name: that value is not recorded");
        action.Log(line);
    }
    for (DWORD index = 0; ok; ++index) {
        wchar_t name[256];
        DWORD size = 256;
        status = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS) {
            Text cause;
            Where(cause.Add(L"the subkeys of "), root, path.c_str())
                .Add(L" cannot be read (error ")
                .Number(status)
                .Char(L')');
            ok = action.Fail(cause);
            break;
        }
        Text child;
        child.Add(path).Char(L'\\').Add(name, size);
        ok = RecordKey(action, record, key, root, child, name);
    }
    RegCloseKey(key);
    return ok;
}

bool NextHex(Fields& fields, Bytes& bytes)
{
    const wchar_t* field;
    DWORD count;
    bytes.Clear();
    return fields.Next(field, count) && DecodeHex(field, count, bytes) && !bytes.failed();
}

// A UTF-16 text decoded from hexadecimal, terminated.
bool NextHexText(Fields& fields, Text& text)
{
    Bytes bytes;
    if (!NextHex(fields, bytes) || bytes.size() % 2)
        return false;
    text.Clear();
    text.Add(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    return !text.failed();
}

bool NextNumber(Fields& fields, DWORD& number)
{
    const wchar_t* field;
    DWORD count;
    if (!fields.Next(field, count) || count == 0 || count > 10)
        return false;
    number = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (field[i] < L'0' || field[i] > L'9')
            return false;
        number = number * 10 + static_cast<DWORD>(field[i] - L'0');
    }
    return true;
}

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

std::string_view View(const Bytes& bytes)
{
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    DWORD written = 0;
    const bool done = file != INVALID_HANDLE_VALUE
                      && (data.size() == 0 || WriteFile(file, data.data(), data.size(), &written, nullptr))
                      && written == data.size();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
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
bool RestoreQuillIni(Action& action, Fields& fields, bool& ok)
{
    const wchar_t* field;
    DWORD count;
    if (!fields.Next(field, count) || count != 1 || (field[0] != L'0' && field[0] != L'1'))
        return false;
    const bool file_was = field[0] == L'1';
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    Bytes recorded;
    if (file_was && !(NextNumber(fields, attributes) && NextHex(fields, recorded)))
        return false;
    if (fields.Next(field, count))
        return false;
    Text path;
    if (!WindowsFile(path, L"" QUILLET_CONFIG_FILE)) {
        action.Log(L"quill.ini cannot be put back: the Windows directory cannot be read");
        ok = false;
        return true;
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
        ok = false;
        return true;
    }
    IniJudgement judgement;
    if (file_is && !JudgeIni(action, recorded, now, judgement)) {
        // Unjudged, the file is not written: another program's lines may be in it.
        action.Log(L"" QUILLET_CONFIG_FILE " cannot be judged, so it is left as it is now");
        ok = false;
        return true;
    }
    if (file_is && !judgement.only_get_name) {
        action.Log(Text().Add(L"another program changed " QUILLET_CONFIG_FILE
                              " since the record: only [" QUILLET_CONFIG_SECTION "] DIR, PROC and MACRO "
                              L"are put back, the rest stays as it is now"));
        ok = RestoreIniKeys(action, judgement) && ok;
        return true;
    }
    if (!file_was) {
        if (file_is && DeleteFileW(path.c_str())) {
            action.Log(Text().Add(L"deleted ").Add(path).Add(L" again (it was absent)"));
        } else if (file_is) {
            action.Log(Text()
                           .Add(L"cannot delete ")
                           .Add(path)
                           .Add(L" (error ")
                           .Number(static_cast<long>(GetLastError()))
                           .Char(L')'));
            ok = false;
        }
        return true;
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool done = file != INVALID_HANDLE_VALUE
                && (recorded.size() == 0 || WriteFile(file, recorded.data(), recorded.size(), &written, nullptr))
                && written == recorded.size();
    error = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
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
    ok = ok && done;
    return true;
}

// An "e" item: the value NAME of the key ROOT\PATH, whose data stay in the
// key, read now by its name. With IN_ORDER it is deleted and written straight
// back, so that the key lists it after the values written back before it.
// Data another program wrote since the record (type, size or digest not as
// recorded) are kept as they are now: they are newer than the record, and the
// step never changes a value's data. A value the key no longer holds cannot
// come back from a digest: logged, and the rollback counts as failed.
bool RestoreInPlace(Action& action, HKEY root, const Text& root_name, const Text& path, bool in_order, const Text& name,
                    DWORD type, DWORD size, const wchar_t* digest)
{
    Text line;
    line.Add(L"value \"").Add(name).Add(L"\" of ");
    Where(line, root_name.c_str(), path.c_str());
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(root, path.c_str(), 0, in_order ? KEY_READ | KEY_WRITE : KEY_READ, &key);
    Bytes data;
    DWORD type_now = 0;
    if (status == ERROR_SUCCESS)
        status = QueryValue(key, name.c_str(), type_now, data);
    if (status != ERROR_SUCCESS) {
        if (key)
            RegCloseKey(key);
        if (status == ERROR_FILE_NOT_FOUND)
            line.Add(L" is missing: it cannot be written back (the record holds its digest, not its data)");
        else
            line.Add(L" cannot be read to write it back (error ").Number(status).Char(L')');
        action.Log(line);
        return false;
    }
    Text digest_now;
    AddDigest(digest_now, DataDigest(data.data(), data.size()));
    bool same = type_now == type && data.size() == size;
    for (DWORD i = 0; same && i < 16; ++i)
        same = digest[i] == digest_now.c_str()[i];
    if (!same) {
        Text changed;
        changed.Add(line).Add(L" changed since the record (another program wrote it): kept with its data as it is now");
        action.Log(changed);
    }
    if (!in_order) {
        RegCloseKey(key);
        return true;
    }
    GuardEnd(data);
    RegDeleteValueW(key, name.c_str());
    status = RegSetValueExW(key, name.c_str(), 0, type_now, data.size() ? data.data() : nullptr, data.size());
    // Tried once more, as EnumExchangeExt does: the value is out of the key until then.
    if (status != ERROR_SUCCESS)
        status = RegSetValueExW(key, name.c_str(), 0, type_now, data.size() ? data.data() : nullptr, data.size());
    RegCloseKey(key);
    if (status == ERROR_SUCCESS) {
        line.Add(L" written back in its place (").Number(static_cast<long>(data.size())).Add(L" bytes)");
    } else {
        line.Add(L" cannot be written back (error ").Number(status).Char(L')');
    }
    action.Log(line);
    return status == ERROR_SUCCESS;
}

} // namespace

bool WindowsFile(Text& path, const wchar_t* name)
{
    wchar_t folder[MAX_PATH + 1];
    UINT length = GetWindowsDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return false;
    path.Clear();
    path.Add(folder, length);
    if (folder[length - 1] != L'\\')
        path.Char(L'\\');
    path.Add(name);
    return !path.failed();
}

bool RecordTree(Action& action, Text& record, const wchar_t* root, const wchar_t* path)
{
    HKEY root_key = RootKey(root, Length(root));
    Text start;
    start.Add(path);
    return RecordKey(action, record, root_key, root, start, path);
}

bool RecordOrder(Action& action, Text& record, const wchar_t* root, const wchar_t* path, const wchar_t* keep_data)
{
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(RootKey(root, Length(root)), path, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS) {
        Text cause;
        Where(cause.Add(L"the key "), root, path).Add(L" cannot be opened (error ").Number(status).Char(L')');
        return action.Fail(cause);
    }
    Text path_hex;
    path_hex.Hex(path, Length(path) * sizeof(wchar_t));
    Text items;
    bool has_nul_name = false;
    bool ok = RecordValues(action, items, key, root, path_hex, path, true, keep_data, has_nul_name);
    RegCloseKey(key);
    if (!ok)
        return false;
    if (has_nul_name) {
        Text line;
        Where(line.Add(L"a value of "), root, path)
            .Add(L" has a NUL in its name: the rollback will write the other values back without reordering them");
        action.Log(line);
    }
    record.Add(has_nul_name ? L"\tn:" : L"\to:").Add(root).Char(L':').Add(path_hex).Add(items);
    return true;
}

bool RecordValue(Action& action, Text& record, const wchar_t* root, const wchar_t* path, const wchar_t* name)
{
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(RootKey(root, Length(root)), path, 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    Bytes data;
    DWORD type = 0;
    if (status == ERROR_SUCCESS)
        status = QueryValue(key, name, type, data);
    if (key)
        RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS) {
        Text cause;
        Where(cause.Add(L"the value \"").Add(name).Add(L"\" of "), root, path)
            .Add(L" cannot be read (error ")
            .Number(status)
            .Char(L')');
        return action.Fail(cause);
    }
    // The key first: the Installer deletes a key that its removal of a value left empty.
    Text path_hex;
    path_hex.Hex(path, Length(path) * sizeof(wchar_t));
    record.Add(L"\tk:").Add(root).Char(L':').Add(path_hex);
    record.Add(L"\tv:")
        .Add(root)
        .Char(L':')
        .Add(path_hex)
        .Char(L':')
        .Hex(name, Length(name) * sizeof(wchar_t))
        .Char(L':')
        .Number(static_cast<long>(type))
        .Char(L':')
        .Hex(data.data(), data.size());
    return true;
}

bool ReadWhole(const wchar_t* path, Bytes& data, DWORD& error)
{
    data.Clear();
    // Shared for reading and writing only: a program that holds the file
    // with no sharing makes the read fail rather than the record stale.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE;
    while (ok) {
        unsigned char* room = data.Grow(65536);
        DWORD read = 0;
        ok = room && ReadFile(file, room, 65536, &read, nullptr);
        data.Truncate(data.size() - 65536 + (ok ? read : 0));
        if (ok && read == 0)
            break;
    }
    error = ok ? ERROR_SUCCESS : data.failed() ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return ok;
}

bool RecordFile(Action& action, Text& record, const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    Bytes data;
    DWORD error = 0;
    if (!ReadWhole(path, data, error)) {
        Text cause;
        cause.Add(path).Add(L" cannot be read (error ").Number(static_cast<long>(error)).Char(L')');
        return action.Fail(cause);
    }
    record.Add(L"\tf:")
        .Hex(path, Length(path) * sizeof(wchar_t))
        .Char(L':')
        .Number(static_cast<long>(attributes))
        .Char(L':')
        .Hex(data.data(), data.size());
    return true;
}

bool QuillIniState(Action& action, Text& state, Bytes* bytes, DWORD* attributes)
{
    Text path;
    if (!WindowsFile(path, L"" QUILLET_CONFIG_FILE))
        return action.Fail(L"the Windows directory cannot be read");
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, kIniFile);
    Bytes data;
    DWORD error = 0;
    const DWORD attributes_now = GetFileAttributesW(path.c_str());
    if (attributes_now != INVALID_FILE_ATTRIBUTES && (attributes_now & FILE_ATTRIBUTE_DIRECTORY))
        return action.Fail(Text().Add(path).Add(L" is a folder"));
    if (!ReadWhole(path.c_str(), data, error)) {
        if (error != ERROR_FILE_NOT_FOUND)
            return action.Fail(Text()
                                   .Add(path)
                                   .Add(L" cannot be read whole (error ")
                                   .Number(static_cast<long>(error))
                                   .Add(L"): its state before the step cannot be recorded"));
        state.Clear();
        state.Add(L"absent");
        if (bytes)
            bytes->Clear();
        return true;
    }
    state.Clear();
    state.Number(static_cast<long>(data.size())).Char(L'-');
    AddDigest(state, ContentDigest(View(data)));
    if (bytes) {
        bytes->Clear();
        bytes->Append(data.data(), data.size());
        if (bytes->failed())
            return action.Fail(L"no memory to record quill.ini");
    }
    if (attributes)
        *attributes = attributes_now;
    return true;
}

bool RecordQuillIni(Action& action, Text& record, Text& state)
{
    Bytes data;
    DWORD attributes = 0;
    if (!QuillIniState(action, state, &data, &attributes))
        return false;
    if (state.Equals(L"absent"))
        record.Add(L"\tq:0");
    else
        record.Add(L"\tq:1:").Number(static_cast<long>(attributes)).Char(L':').Hex(data.data(), data.size());
    return true;
}

bool Restore(Action& action, const Text& record)
{
    // Checked whole before anything is put back: a record cut short or garbled
    // on its way is refused rather than half put back.
    if (!RecordWellFormed(std::u16string_view(reinterpret_cast<const char16_t*>(record.c_str()), record.size()))) {
        action.Log(Text()
                       .Add(L"the record (")
                       .Number(static_cast<long>(record.size()))
                       .Add(L" characters) is not well formed, cut short or garbled: nothing of it is put back"));
        action.Fail(L"the record is not well formed");
        return false;
    }
    Fields items(record.c_str(), record.size(), L'\t');
    const wchar_t* item;
    DWORD item_count;
    // The key whose values go back in order (an "o" item).
    HKEY ordered_root = nullptr;
    Text ordered_path;
    // The key of the last "o" or "n" item, whose values the "e" items name.
    HKEY block_root = nullptr;
    Text block_root_name;
    bool ok = true;
    while (items.Next(item, item_count)) {
        if (item_count == 0)
            continue;
        Fields fields(item, item_count, L':');
        const wchar_t* kind;
        DWORD kind_count;
        fields.Next(kind, kind_count);
        bool well_formed = kind_count == 1;
        if (well_formed && (kind[0] == L'k' || kind[0] == L'v' || kind[0] == L'o' || kind[0] == L'n')) {
            const wchar_t* root;
            DWORD root_count;
            Text path;
            HKEY root_key = fields.Next(root, root_count) ? RootKey(root, root_count) : nullptr;
            Text root_name;
            root_name.Add(root, root_key ? root_count : 0);
            well_formed = root_key && NextHexText(fields, path);
            if (well_formed && (kind[0] == L'o' || kind[0] == L'n')) {
                ordered_root = kind[0] == L'o' ? root_key : nullptr;
                ordered_path.Clear();
                ordered_path.Add(path);
                block_root = root_key;
                block_root_name.Clear();
                block_root_name.Add(root_name);
                if (kind[0] == L'n')
                    action.Log(Where(Text().Add(L"the values of "), root_name.c_str(), path.c_str())
                                   .Add(L" written back without reordering (a value's name holds a NUL)"));
            } else if (well_formed && kind[0] == L'k') {
                HKEY key = nullptr;
                // Whether it was missing is asked first: the disposition that
                // RegCreateKeyExW reports is not to be relied on for every root.
                bool missing = RegOpenKeyExW(root_key, path.c_str(), 0, KEY_READ, &key) == ERROR_FILE_NOT_FOUND;
                if (key)
                    RegCloseKey(key);
                key = nullptr;
                LONG status = RegCreateKeyExW(root_key, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
                if (status == ERROR_SUCCESS) {
                    RegCloseKey(key);
                    if (missing)
                        action.Log(Where(Text().Add(L"made the key "), root_name.c_str(), path.c_str()).Add(L" again"));
                } else {
                    ok = false;
                    action.Log(Where(Text().Add(L"the key "), root_name.c_str(), path.c_str())
                                   .Add(L" cannot be made again (error ")
                                   .Number(status)
                                   .Char(L')'));
                }
            } else if (well_formed) {
                Text name;
                Bytes data;
                DWORD type = 0;
                well_formed = NextHexText(fields, name) && NextNumber(fields, type) && NextHex(fields, data);
                if (well_formed) {
                    GuardEnd(data);
                    HKEY key = nullptr;
                    LONG status = RegOpenKeyExW(root_key, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
                    bool in_order = root_key == ordered_root && SameText(path.c_str(), path.size(), ordered_path);
                    if (status == ERROR_SUCCESS && in_order)
                        RegDeleteValueW(key, name.c_str());
                    if (status == ERROR_SUCCESS)
                        status = RegSetValueExW(key, name.c_str(), 0, type, data.size() ? data.data() : nullptr,
                                                data.size());
                    if (key)
                        RegCloseKey(key);
                    Text line;
                    line.Add(L"value \"").Add(name).Add(L"\" of ");
                    Where(line, root_name.c_str(), path.c_str());
                    if (status == ERROR_SUCCESS) {
                        line.Add(in_order ? L" written back in its place (" : L" written back (")
                            .Number(static_cast<long>(data.size()))
                            .Add(L" bytes)");
                    } else {
                        ok = false;
                        line.Add(L" cannot be written back (error ").Number(status).Char(L')');
                    }
                    action.Log(line);
                }
            }
        } else if (well_formed && kind[0] == L'e') {
            Text name;
            DWORD type = 0;
            DWORD size = 0;
            const wchar_t* digest;
            DWORD digest_count;
            well_formed = block_root && NextHexText(fields, name) && NextNumber(fields, type)
                          && NextNumber(fields, size) && fields.Next(digest, digest_count) && digest_count == 16;
            if (well_formed)
                ok = RestoreInPlace(action, block_root, block_root_name, ordered_path, block_root == ordered_root, name,
                                    type, size, digest)
                     && ok;
        } else if (well_formed && kind[0] == L'f') {
            Text path;
            Bytes data;
            DWORD attributes = 0;
            well_formed = NextHexText(fields, path) && NextNumber(fields, attributes) && NextHex(fields, data);
            if (well_formed && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
                HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                          nullptr);
                DWORD written = 0;
                bool done = file != INVALID_HANDLE_VALUE && WriteFile(file, data.data(), data.size(), &written, nullptr)
                            && written == data.size();
                if (file != INVALID_HANDLE_VALUE)
                    CloseHandle(file);
                if (done)
                    SetFileAttributesW(path.c_str(), attributes);
                Text line;
                line.Add(done ? L"wrote " : L"cannot write ")
                    .Add(path)
                    .Add(L" again (")
                    .Number(static_cast<long>(data.size()))
                    .Add(L" bytes)");
                action.Log(line);
                ok = ok && done;
            }
        } else if (well_formed && kind[0] == L'z') {
            // The end item: the count of the items, checked above.
        } else if (well_formed && kind[0] == L'q') {
            well_formed = RestoreQuillIni(action, fields, ok);
        } else {
            well_formed = false;
        }
        if (!well_formed) {
            action.Log(L"an item of the record is not well formed: left out");
            ok = false;
        }
    }
    if (!ok)
        action.Fail(L"not everything of the record could be put back (see the lines above)");
    return ok;
}

} // namespace qmsica
