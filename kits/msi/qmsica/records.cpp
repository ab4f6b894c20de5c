#include "records.h"

namespace qmsica {

namespace {

constexpr char kIniFile[] = "quill.ini";
constexpr char kIniSection[] = "QUILL";
const char *const kIniKeys[] = {"DIR", "PROC", "MACRO"};
// The largest quill.ini value the record keeps whole.
constexpr DWORD kIniValueRoom = 32768;

HKEY RootKey(const wchar_t *root, DWORD count)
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

Text &Where(Text &text, const wchar_t *root, const wchar_t *path)
{
    return text.Add(root).Char(L'\\').Add(path);
}

// Appends "v" items for every value of an open key. A value whose name holds
// a NUL is passed over (no value function can name it) and sets has_nul_name;
// the values after it are recorded all the same.
bool RecordValues(Action &action, Text &record, HKEY key, const wchar_t *root, const Text &path_hex,
                  const wchar_t *path, bool &has_nul_name)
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
        record.Add(L"\tv:").Add(root).Char(L':').Add(path_hex).Char(L':').Hex(name.c_str(), name_size * sizeof(wchar_t))
            .Char(L':').Number(static_cast<long>(type)).Char(L':').Hex(data.data(), data_size);
    }
    Text cause;
    Where(cause.Add(L"the values of "), root, path).Add(L" cannot be read (error ").Number(status).Char(L')');
    return action.Fail(cause);
}

bool RecordKey(Action &action, Text &record, HKEY parent, const wchar_t *root, const Text &path, const wchar_t *subkey)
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
    bool ok = RecordValues(action, record, key, root, path_hex, path.c_str(), has_nul_name);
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
            Where(cause.Add(L"the subkeys of "), root, path.c_str()).Add(L" cannot be read (error ").Number(status).Char(L')');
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

bool NextHex(Fields &fields, Bytes &bytes)
{
    const wchar_t *field;
    DWORD count;
    bytes.Clear();
    return fields.Next(field, count) && DecodeHex(field, count, bytes) && !bytes.failed();
}

// A UTF-16 text decoded from hexadecimal, terminated.
bool NextHexText(Fields &fields, Text &text)
{
    Bytes bytes;
    if (!NextHex(fields, bytes) || bytes.size() % 2)
        return false;
    text.Clear();
    text.Add(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / 2);
    return !text.failed();
}

bool NextNumber(Fields &fields, DWORD &number)
{
    const wchar_t *field;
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

// The bytes, followed in memory by two that are not zero: RegSetValueExW
// counts a text's terminator in when the caller's count stops just before a
// zero unit, which would make a text stored without one longer.
void GuardEnd(Bytes &bytes)
{
    DWORD size = bytes.size();
    bytes.Push(0xBD);
    bytes.Push(0xBD);
    bytes.Truncate(size);
}

bool SameText(const wchar_t *a, DWORD a_count, const Text &b)
{
    if (a_count != b.size())
        return false;
    for (DWORD i = 0; i < a_count; ++i)
        if (a[i] != b.c_str()[i])
            return false;
    return true;
}

bool RestoreIni(Action &action, Fields &fields)
{
    const wchar_t *field;
    DWORD count;
    bool file_was = false;
    bool section_was = false;
    if (!fields.Next(field, count) || count != 1)
        return false;
    file_was = field[0] == L'1';
    if (!fields.Next(field, count) || count != 1)
        return false;
    section_was = field[0] == L'1';
    bool ok = true;
    for (const char *key : kIniKeys) {
        if (!fields.Next(field, count) || count == 0)
            return false;
        Text line;
        line.Add(L"quill.ini [QUILL] ");
        for (const char *c = key; *c; ++c)
            line.Char(static_cast<wchar_t>(*c));
        BOOL written;
        if (field[0] == L'-') {
            written = WritePrivateProfileStringA(kIniSection, key, nullptr, kIniFile);
            line.Add(L" deleted again (it was absent)");
        } else {
            Bytes value;
            if (field[0] != L'=' || !DecodeHex(field + 1, count - 1, value))
                return false;
            value.Push(0);
            written = !value.failed() &&
                      WritePrivateProfileStringA(kIniSection, key, reinterpret_cast<const char *>(value.data()), kIniFile);
            line.Add(L" written back as it was");
        }
        if (!written) {
            line.Add(L": failed (error ").Number(static_cast<long>(GetLastError())).Char(L')');
            ok = false;
        }
        action.Log(line);
    }
    char keys[4];
    if (!section_was && GetPrivateProfileStringA(kIniSection, nullptr, "", keys, sizeof keys, kIniFile) == 0) {
        WritePrivateProfileStringA(kIniSection, nullptr, nullptr, kIniFile);
        action.Log(L"quill.ini: the section [QUILL] deleted again (it was absent)");
    }
    Text path;
    if (!file_was && WindowsFile(path, L"quill.ini")) {
        // Deleted only when nothing else was written into it meanwhile.
        char sections[4];
        if (GetPrivateProfileSectionNamesA(sections, sizeof sections, kIniFile) == 0 && DeleteFileW(path.c_str()))
            action.Log(Text().Add(L"deleted ").Add(path).Add(L" again (it was absent)"));
    }
    if (!ok)
        action.Fail(L"quill.ini could not be put back whole");
    return true;
}

}  // namespace

bool WindowsFile(Text &path, const wchar_t *name)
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

bool RecordTree(Action &action, Text &record, const wchar_t *root, const wchar_t *path)
{
    HKEY root_key = RootKey(root, Length(root));
    Text start;
    start.Add(path);
    return RecordKey(action, record, root_key, root, start, path);
}

bool RecordOrder(Action &action, Text &record, const wchar_t *root, const wchar_t *path)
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
    bool ok = RecordValues(action, items, key, root, path_hex, path, has_nul_name);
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

bool RecordFile(Action &action, Text &record, const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Bytes data;
    bool ok = file != INVALID_HANDLE_VALUE;
    while (ok) {
        unsigned char *room = data.Grow(65536);
        DWORD read = 0;
        ok = room && ReadFile(file, room, 65536, &read, nullptr);
        data.Truncate(data.size() - 65536 + (ok ? read : 0));
        if (ok && read == 0)
            break;
    }
    DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!ok || data.failed()) {
        Text cause;
        cause.Add(path).Add(L" cannot be read (error ").Number(static_cast<long>(error)).Char(L')');
        return action.Fail(cause);
    }
    record.Add(L"\tf:").Hex(path, Length(path) * sizeof(wchar_t)).Char(L':').Number(static_cast<long>(attributes))
        .Char(L':').Hex(data.data(), data.size());
    return true;
}

bool RecordQuillIni(Action &action, Text &record)
{
    Text path;
    if (!WindowsFile(path, L"quill.ini"))
        return action.Fail(L"the Windows directory cannot be read");
    DWORD attributes = GetFileAttributesW(path.c_str());
    bool file_is = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    bool section_is = false;
    Bytes names;
    Bytes value;
    char *room = reinterpret_cast<char *>(names.Grow(kIniValueRoom));
    char *value_room = reinterpret_cast<char *>(value.Grow(kIniValueRoom));
    if (!room || !value_room)
        return action.Fail(L"no memory to record quill.ini");
    if (file_is) {
        DWORD size = GetPrivateProfileSectionNamesA(room, kIniValueRoom, kIniFile);
        for (const char *name = room; size && *name; name += Length(name) + 1)
            if (lstrcmpiA(name, kIniSection) == 0)
                section_is = true;
    }
    record.Add(L"\ti:").Char(file_is ? L'1' : L'0').Char(L':').Char(section_is ? L'1' : L'0');
    // The keys the section has, so that an empty value and an absent key differ.
    DWORD size = section_is ? GetPrivateProfileStringA(kIniSection, nullptr, "", room, kIniValueRoom, kIniFile) : 0;
    for (const char *key : kIniKeys) {
        bool present = false;
        for (const char *name = room; size && *name; name += Length(name) + 1)
            if (lstrcmpiA(name, key) == 0)
                present = true;
        if (!present) {
            record.Add(L":-");
            continue;
        }
        DWORD length = GetPrivateProfileStringA(kIniSection, key, "", value_room, kIniValueRoom, kIniFile);
        if (length >= kIniValueRoom - 1)
            return action.Fail(L"a value of quill.ini is too long to record");
        record.Add(L":=").Hex(value_room, length);
    }
    return true;
}

bool Restore(Action &action, const Text &record)
{
    Fields items(record.c_str(), record.size(), L'\t');
    const wchar_t *item;
    DWORD item_count;
    // The key whose values go back in order (an "o" item).
    HKEY ordered_root = nullptr;
    Text ordered_path;
    bool ok = true;
    while (items.Next(item, item_count)) {
        if (item_count == 0)
            continue;
        Fields fields(item, item_count, L':');
        const wchar_t *kind;
        DWORD kind_count;
        fields.Next(kind, kind_count);
        bool well_formed = kind_count == 1;
        if (well_formed && (kind[0] == L'k' || kind[0] == L'v' || kind[0] == L'o' || kind[0] == L'n')) {
            const wchar_t *root;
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
                    action.Log(Where(Text().Add(L"the key "), root_name.c_str(), path.c_str()).Add(L" cannot be made again (error ").Number(status).Char(L')'));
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
                        status = RegSetValueExW(key, name.c_str(), 0, type, data.size() ? data.data() : nullptr, data.size());
                    if (key)
                        RegCloseKey(key);
                    Text line;
                    line.Add(L"value \"").Add(name).Add(L"\" of ");
                    Where(line, root_name.c_str(), path.c_str());
                    if (status == ERROR_SUCCESS) {
                        line.Add(in_order ? L" written back in its place (" : L" written back (").Number(static_cast<long>(data.size())).Add(L" bytes)");
                    } else {
                        ok = false;
                        line.Add(L" cannot be written back (error ").Number(status).Char(L')');
                    }
                    action.Log(line);
                }
            }
        } else if (well_formed && kind[0] == L'f') {
            Text path;
            Bytes data;
            DWORD attributes = 0;
            well_formed = NextHexText(fields, path) && NextNumber(fields, attributes) && NextHex(fields, data);
            if (well_formed && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
                HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
                DWORD written = 0;
                bool done = file != INVALID_HANDLE_VALUE && WriteFile(file, data.data(), data.size(), &written, nullptr) &&
                            written == data.size();
                if (file != INVALID_HANDLE_VALUE)
                    CloseHandle(file);
                if (done)
                    SetFileAttributesW(path.c_str(), attributes);
                Text line;
                line.Add(done ? L"wrote " : L"cannot write ").Add(path).Add(L" again (").Number(static_cast<long>(data.size())).Add(L" bytes)");
                action.Log(line);
                ok = ok && done;
            }
        } else if (well_formed && kind[0] == L'i') {
            well_formed = RestoreIni(action, fields);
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

}  // namespace qmsica
