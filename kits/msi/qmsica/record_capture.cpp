// The capture: the state of the machine before a step, read and written as a
// record's items (logic/record_codec.h).
#include "quill_ini.h"
#include "records.h"

namespace qmsica {

namespace {

// The narrow form of the name, for WritePrivateProfileStringA, which takes no wide text.
constexpr char kIniFile[] = QUILLET_CONFIG_FILE;

// Appends an item for every value of an open key: with DIGESTS an "e" item
// (name, type, size and digest: the data stay in the key) for each but the one
// named KEEP_DATA, else a "v" item (the data too). A value whose name holds a
// NUL is passed over (no value function can name it) and sets has_nul_name;
// the values after it are recorded all the same.
bool RecordValues(Action& action, Record& record, HKEY key, Root root, const wchar_t* path, bool digests,
                  const wchar_t* keep_data, bool& has_nul_name)
{
    has_nul_name = false;
    DWORD name_room = 0;
    DWORD data_room = 0;
    // The longest name comes back in characters without its terminator and the largest data in
    // bytes. If this query fails, the loop below never runs and its status is reported as the
    // error after it.
    LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &name_room,
                                   &data_room, nullptr, nullptr);
    Text name;
    Bytes data;
    for (DWORD index = 0; status == ERROR_SUCCESS; ++index) {
        // Room for what the key reported and more: another program may write meanwhile.
        name.Clear();
        // The name gets name_room + 1 units, the longest name and its terminator, which is what
        // name_size offers RegEnumValueW below.
        for (DWORD i = 0; i <= name_room; ++i)
            name.Char(L' ');
        data.Clear();
        // Two bytes beyond the largest data the key reported, all of them offered to RegEnumValueW
        // through data_size.
        data.Grow(data_room + 2);
        if (name.failed() || data.failed())
            return action.Fail(Where(Text().Add(L"no memory to record "), root, path));
        DWORD name_size = name_room + 1;
        DWORD data_size = data_room + 2;
        DWORD type = 0;
        status = RegEnumValueW(key, index, name.buffer(), &name_size, nullptr, &type, data.data(), &data_size);
        if (status == ERROR_NO_MORE_ITEMS)
            return true;
        // A value grew since the query: both rooms grow and the same index is asked again. For
        // example, a name room of 10 becomes 276 and a data room of 100 becomes 1224. The
        // decrement undoes the loop's increment, and it wraps back to 0 when the index is 0.
        if (status == ERROR_MORE_DATA) {
            name_room = name_room * 2 + 256;
            data_room = data_room * 2 + 1024;
            --index;
            status = ERROR_SUCCESS;
            continue;
        }
        // Any other error leaves the loop for the failure message below it.
        if (status != ERROR_SUCCESS)
            break;
        // Length stops at the first NUL while name_size counts every unit. For example, a name
        // "a", NUL, "b" has a Length of 1 and a name_size of 3.
        if (Length(name.c_str()) < name_size) {
            has_nul_name = true;
            continue;
        }
        record::Item item;
        item.name = Units(name.c_str(), name_size);
        item.type = type;
        // The KEEP_DATA name is compared without regard to case, as the registry compares value
        // names. That value keeps its data even among digests.
        if (digests && !(keep_data && lstrcmpiW(name.c_str(), keep_data) == 0)) {
            item.kind = record::Kind::Entry;
            item.size = data_size;
            item.digest = DataDigest(data.data(), data_size);
        } else {
            item.kind = record::Kind::Value;
            item.root = root;
            // A "v" item carries its root and path, so it can be written back by itself.
            item.path = Units(path, Length(path));
            item.data = record::Blob(data.data(), data_size);
        }
        record.Add(item);
    }
    // Reached only on an error from RegQueryInfoKeyW or RegEnumValueW other than the two handled
    // in the loop.
    Text cause;
    Where(cause.Add(L"the values of "), root, path).Add(L" cannot be read (error ").Number(status).Char(L')');
    return action.Fail(cause);
}

// Records the key, then its values, then each subkey depth first, so every key's item comes before
// anything under it. PATH is the full path used in the items and the messages; SUBKEY is opened
// relative to PARENT. A missing key records nothing and is not a failure.
bool RecordKey(Action& action, Record& record, HKEY parent, Root root, const Text& path, const wchar_t* subkey)
{
    UniqueKey key;
    LONG status = RegOpenKeyExW(parent, subkey, 0, KEY_READ, key.put());
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS) {
        Text cause;
        Where(cause.Add(L"the key "), root, path.c_str()).Add(L" cannot be opened (error ").Number(status).Char(L')');
        return action.Fail(cause);
    }
    record::Item item;
    item.kind = record::Kind::Key;
    item.root = root;
    item.path = Units(path);
    record.Add(item);
    bool has_nul_name = false;
    bool ok = RecordValues(action, record, key.get(), root, path.c_str(), false, nullptr, has_nul_name);
    if (ok && has_nul_name) {
        Text line;
        Where(line.Add(L"a value of "), root, path.c_str()).Add(L" has a NUL in its name: that value is not recorded");
        action.Log(line);
    }
    for (DWORD index = 0; ok; ++index) {
        // Key names hold at most 255 characters, so 256 units leave room for the terminator. SIZE
        // goes in as the room and comes back as the length.
        wchar_t name[256];
        DWORD size = 256;
        status = RegEnumKeyExW(key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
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
        // A failure anywhere below this key ends the enumeration at every level above it.
        ok = RecordKey(action, record, key.get(), root, child, name);
    }
    return ok;
}

} // namespace

std::uint64_t DataDigest(const unsigned char* data, DWORD size)
{
    // The digest is taken over the raw bytes, whatever the value's type.
    return ContentDigest(std::string_view(reinterpret_cast<const char*>(data), size));
}

LONG QueryValue(HKEY key, const wchar_t* name, DWORD& type, Bytes& data)
{
    LONG status = ERROR_SUCCESS;
    // Starts at 1024 bytes. On ERROR_MORE_DATA, size holds the bytes needed, so the room becomes
    // that plus 1024 (5000 becomes 6024). The loop asks again as often as the value keeps growing.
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
        // Keeps only the bytes read; on any error the data come back empty.
        data.Truncate(status == ERROR_SUCCESS ? size : 0);
        return status;
    }
}

bool WindowsFile(Text& path, const wchar_t* name)
{
    wchar_t folder[MAX_PATH + 1];
    // When the buffer is too small, the length returned includes the terminator, so a length above
    // MAX_PATH means the path did not fit.
    UINT length = GetWindowsDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return false;
    path.Clear();
    path.Add(folder, length);
    // A root directory such as "C:\" already ends in a backslash.
    if (folder[length - 1] != L'\\')
        path.Char(L'\\');
    path.Add(name);
    return !path.failed();
}

bool RecordTree(Action& action, Record& record, Root root, const wchar_t* path)
{
    Text start;
    start.Add(path);
    // The same path serves as the full path and as the subkey opened under the root key.
    return RecordKey(action, record, RootKey(root), root, start, path);
}

bool RecordOrder(Action& action, Record& record, Root root, const wchar_t* path, const wchar_t* keep_data)
{
    UniqueKey key;
    LONG status = RegOpenKeyExW(RootKey(root), path, 0, KEY_READ, key.put());
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    if (status != ERROR_SUCCESS) {
        Text cause;
        Where(cause.Add(L"the key "), root, path).Add(L" cannot be opened (error ").Number(status).Char(L')');
        return action.Fail(cause);
    }
    // The values go to a record of their own first. Whether the block item is "o" or "i" is known
    // only after they are read, yet that item must come before them.
    Record items;
    bool has_nul_name = false;
    if (!RecordValues(action, items, key.get(), root, path, true, keep_data, has_nul_name))
        return false;
    if (has_nul_name) {
        Text line;
        Where(line.Add(L"a value of "), root, path)
            .Add(L" has a NUL in its name: the rollback will write the other values back without reordering them");
        action.Log(line);
    }
    record::Item block;
    // An "i" block when any value's name holds a NUL. The restore then writes values back without
    // deleting them first.
    block.kind = has_nul_name ? record::Kind::InPlace : record::Kind::Ordered;
    block.root = root;
    block.path = Units(path, Length(path));
    record.Add(block);
    record.Add(items);
    return true;
}

bool RecordValue(Action& action, Record& record, Root root, const wchar_t* path, const wchar_t* name)
{
    UniqueKey key;
    LONG status = RegOpenKeyExW(RootKey(root), path, 0, KEY_READ, key.put());
    // A missing key, like a missing value below, records nothing.
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    Bytes data;
    DWORD type = 0;
    if (status == ERROR_SUCCESS)
        status = QueryValue(key.get(), name, type, data);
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
    record::Item item;
    item.kind = record::Kind::Key;
    item.root = root;
    item.path = Units(path, Length(path));
    record.Add(item);
    item.kind = record::Kind::Value;
    item.name = Units(name, Length(name));
    item.type = type;
    item.data = record::Blob(data.data(), data.size());
    record.Add(item);
    return true;
}

bool ReadWhole(const wchar_t* path, Bytes& data, DWORD& error)
{
    data.Clear();
    // Shared for reading and writing only: a program that holds the file
    // with no sharing makes the read fail rather than the record stale.
    UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    bool ok = static_cast<bool>(file);
    // Each pass grows the buffer by 64 KiB, then cuts it back to what was read. For a 100000-byte
    // file, the reads return 65536, 34464 and then 0, leaving 100000 bytes. The read of 0 ends the
    // loop.
    while (ok) {
        unsigned char* room = data.Grow(65536);
        DWORD read = 0;
        ok = room && ReadFile(file.get(), room, 65536, &read, nullptr);
        data.Truncate(data.size() - 65536 + (ok ? read : 0));
        if (ok && read == 0)
            break;
    }
    // A buffer that could not grow is reported as ERROR_NOT_ENOUGH_MEMORY, not as the last system
    // error.
    error = ok ? ERROR_SUCCESS : data.failed() ? ERROR_NOT_ENOUGH_MEMORY : GetLastError();
    return ok;
}

bool RecordFile(Action& action, Record& record, const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    // A missing path or a folder records nothing. The attributes read here are kept in the item.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    Bytes data;
    DWORD error = 0;
    if (!ReadWhole(path, data, error)) {
        Text cause;
        cause.Add(path).Add(L" cannot be read (error ").Number(static_cast<long>(error)).Char(L')');
        return action.Fail(cause);
    }
    record::Item item;
    item.kind = record::Kind::File;
    item.path = Units(path, Length(path));
    item.attributes = attributes;
    item.data = record::Blob(data.data(), data.size());
    record.Add(item);
    return true;
}

Text& AddState(Text& text, const record::Item& state)
{
    if (!state.there)
        return text.Add(L"absent");
    text.Number(static_cast<long>(state.size)).Char(L'-');
    // Sixteen hex digits, high nibble first. For example, size 12 with digest 0x1f gives
    // "12-000000000000001f".
    for (int shift = 60; shift >= 0; shift -= 4)
        text.Char(L"0123456789abcdef"[(state.digest >> shift) & 15]);
    return text;
}

bool QuillIniState(Action& action, record::Item& state, Bytes* bytes, DWORD* attributes)
{
    state = record::Item();
    state.kind = record::Kind::IniState;
    Text path;
    if (!WindowsFile(path, L"" QUILLET_CONFIG_FILE))
        return action.Fail(L"the Windows directory cannot be read");
    // With all three arguments null, the profile functions flush any cached copy, so the bytes
    // read next are those on disk.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, kIniFile);
    Bytes data;
    DWORD error = 0;
    const DWORD attributes_now = GetFileAttributesW(path.c_str());
    // A folder by that name fails the step, where RecordFile would pass a folder over.
    if (attributes_now != INVALID_FILE_ATTRIBUTES && (attributes_now & FILE_ATTRIBUTE_DIRECTORY))
        return action.Fail(Text().Add(path).Add(L" is a folder"));
    if (!ReadWhole(path.c_str(), data, error)) {
        if (error != ERROR_FILE_NOT_FOUND)
            return action.Fail(Text()
                                   .Add(path)
                                   .Add(L" cannot be read whole (error ")
                                   .Number(static_cast<long>(error))
                                   .Add(L"): its state before the step cannot be recorded"));
        // A missing file is recorded as absent, with "there" left false and no bytes.
        if (bytes)
            bytes->Clear();
        return true;
    }
    state.there = true;
    state.size = data.size();
    state.digest = DataDigest(data.data(), data.size());
    if (bytes) {
        bytes->Clear();
        bytes->Append(data.data(), data.size());
        if (bytes->failed())
            return action.Fail(L"no memory to record quill.ini");
    }
    // Set only when the file is there; otherwise the caller's value is left as it was.
    if (attributes)
        *attributes = attributes_now;
    return true;
}

bool RecordQuillIni(Action& action, Record& record, record::Item& state)
{
    Bytes data;
    DWORD attributes = 0;
    // STATE comes back to the caller with its size and digest. The "q" item adds the bytes and
    // attributes.
    if (!QuillIniState(action, state, &data, &attributes))
        return false;
    record::Item item;
    item.kind = record::Kind::QuillIni;
    item.there = state.there;
    item.attributes = attributes;
    item.data = record::Blob(data.data(), data.size());
    record.Add(item);
    return true;
}

} // namespace qmsica
