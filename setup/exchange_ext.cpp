// EnumExchangeExt: one value of the Exchange client's extension key to the front.
//
// The registry has no call that reorders values. Windows lists a key's values
// in the order they were created, a new one at the end, so the only way to put
// one first is to take every value out and write it back, that one first. They
// go one at a time, each deleted and written straight back, so that a run that
// dies part way leaves at most the value in flight out of the key.
//
// On the NT family the registry keeps names and texts in UTF-16, and its ANSI
// functions convert them through the code page on the way out and back in: a
// character outside the code page comes back as '?', and a text of odd length
// or without its NUL comes back altered. So the values go through the wide
// functions, which hand over the stored bytes as they are. The 95 family keeps
// the registry in ANSI and has the wide functions only as stubs that answer
// ERROR_CALL_NOT_IMPLEMENTED, and some of its builds lack them altogether:
// they are looked up when the export runs, never imported, so that the DLL
// loads there, and the ANSI functions serve instead.
#include <windows.h>

#include "quillet_setup.h"
#include "saved_value.h"

namespace qsetup {
namespace {

constexpr char kExtensionsKey[] = "Software\\Microsoft\\Exchange\\Client\\Extensions";

// The registry and case functions of one character width. The ANSI and wide
// forms take the same arguments but for the width of a name's characters, so
// one code path serves both through these pointers.
struct Registry {
    LONG(WINAPI* enumValue)(HKEY, DWORD, void*, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*);
    LONG(WINAPI* deleteValue)(HKEY, const void*);
    LONG(WINAPI* setValue)(HKEY, const void*, DWORD, DWORD, const BYTE*, DWORD);
    // Folds the letter case of the given number of characters in place.
    DWORD(WINAPI* upper)(void*, DWORD);
    DWORD charBytes;
};

Registry AnsiRegistry()
{
    return {reinterpret_cast<decltype(Registry::enumValue)>(&RegEnumValueA),
            reinterpret_cast<decltype(Registry::deleteValue)>(&RegDeleteValueA),
            reinterpret_cast<decltype(Registry::setValue)>(&RegSetValueExA),
            reinterpret_cast<decltype(Registry::upper)>(&CharUpperBuffA), 1};
}

// The wide functions in the order of Registry's pointers, with their modules.
constexpr const char* kWideFunctions[][2] = {
    {"ADVAPI32.dll", "RegEnumValueW"},
    {"ADVAPI32.dll", "RegDeleteValueW"},
    {"ADVAPI32.dll", "RegSetValueExW"},
    {"USER32.dll", "CharUpperBuffW"},
};

// GetProcAddress gives every function under one type; the address is the function's.
template <typename F>
F FunctionAt(FARPROC address)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(address));
}

// Fills `registry` with the wide functions; false when one is missing.
bool FindWideRegistry(Registry& registry)
{
    FARPROC found[4];
    for (int i = 0; i < 4; ++i) {
        const HMODULE module = GetModuleHandleA(kWideFunctions[i][0]);
        if (module == nullptr || (found[i] = GetProcAddress(module, kWideFunctions[i][1])) == nullptr)
            return false;
    }
    registry = {FunctionAt<decltype(Registry::enumValue)>(found[0]),
                FunctionAt<decltype(Registry::deleteValue)>(found[1]),
                FunctionAt<decltype(Registry::setValue)>(found[2]),
                FunctionAt<decltype(Registry::upper)>(found[3]), sizeof(WCHAR)};
    return true;
}

// The given name, in the registry's character width and folded to upper case,
// compared with each value's name folded the same way. The fold maps each
// character to one character and drops none, so only letter case is ignored;
// CompareStringW and lstrcmpi, even when asked to ignore case alone, give no
// weight to characters such as the soft hyphen and would match "Quillet\\xADGuard" with "QuilletGuard".
// The folded name and room to fold a value's name of the same length share
// one heap block.
class NameMatch {
public:
    // False when the block cannot be allocated. A null text, or one longer
    // than any name the registry holds, names no value and needs no block.
    bool Prepare(const Registry& registry, HANDLE heap, const char* text)
    {
        registry_ = &registry;
        if (text == nullptr)
            return true;
        DWORD characters = 0;
        if (registry.charBytes == 1) {
            while (text[characters] != '\0')
                if (++characters == kNameRoomBytes)
                    return true;
        } else {
            // The setup script's text is in the system's ANSI code page. A
            // byte that makes no character there (a lead byte without its
            // trail byte) would be converted to the code page's default
            // character and name a value the text does not spell: such a
            // text names no value.
            const int converted = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
            if (converted == 0 || static_cast<DWORD>(converted) > kMaxNameCharacters + 1)
                return true;
            characters = static_cast<DWORD>(converted - 1);
        }
        bytes_ = characters * registry.charBytes;
        // Room for a NUL after each half, so that the block is never empty.
        name_ = static_cast<unsigned char*>(HeapAlloc(heap, 0, 2 * (bytes_ + sizeof(WCHAR))));
        if (name_ == nullptr)
            return false;
        if (registry.charBytes == 1) {
            for (DWORD i = 0; i < characters; ++i)
                name_[i] = static_cast<unsigned char>(text[i]);
        } else {
            MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, reinterpret_cast<WCHAR*>(name_),
                                characters + 1);
        }
        registry.upper(name_, characters);
        return true;
    }

    bool Matches(const unsigned char* name, DWORD characters) const
    {
        const DWORD bytes = characters * registry_->charBytes;
        if (name_ == nullptr || bytes != bytes_)
            return false;
        unsigned char* const folded = name_ + bytes_ + sizeof(WCHAR);
        for (DWORD i = 0; i < bytes; ++i)
            folded[i] = name[i];
        registry_->upper(folded, characters);
        return SameFoldedName(folded, bytes, name_, bytes_);
    }

    void Release(HANDLE heap)
    {
        if (name_ != nullptr)
            HeapFree(heap, 0, name_);
        name_ = nullptr;
    }

private:
    const Registry* registry_ = nullptr;
    unsigned char* name_ = nullptr;
    DWORD bytes_ = 0;
};

// The buffers every read goes through. The name buffer holds the longest name
// the registry allows; the data buffer grows to the size a read asks for.
struct ReadBuffers {
    unsigned char* name;
    BYTE* data;
    DWORD dataRoom;
};

// Reads every value of the key, by position, into `list` and finds the named
// one. Nothing in the key changes here. Returns ERROR_SUCCESS when every value
// was read, else the status that stopped the reading.
LONG ReadValues(HKEY key, const Registry& registry, const NameMatch& match, HANDLE heap, ReadBuffers& buffers,
                SavedList& list)
{
    for (DWORD index = 0;;) {
        DWORD characters = kNameRoomBytes / registry.charBytes;
        DWORD length = buffers.dataRoom;
        DWORD type = 0;
        const LONG status =
            registry.enumValue(key, index, buffers.name, &characters, nullptr, &type, buffers.data, &length);
        if (status == ERROR_MORE_DATA && length > buffers.dataRoom) {
            // The read reported the data's size: the same value again, into a buffer that holds it.
            HeapFree(heap, 0, buffers.data);
            buffers.dataRoom = length;
            buffers.data = static_cast<BYTE*>(HeapAlloc(heap, 0, length));
            if (buffers.data == nullptr)
                return ERROR_NOT_ENOUGH_MEMORY;
            continue;
        }
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS)
            return status;
        // A name with a NUL inside cannot be named to the delete and the
        // write: they would reach the value named by its part before the NUL.
        if (NameHasNul(buffers.name, characters, registry.charBytes))
            return ERROR_INVALID_DATA;
        const ValueRead value = {buffers.name, (characters + 1) * registry.charBytes, type, buffers.data, length};
        void* const block = HeapAlloc(heap, 0, RecordSize(value));
        if (block == nullptr)
            return ERROR_NOT_ENOUGH_MEMORY;
        list.Append(SaveValue(block, value));
        if (list.named == nullptr && match.Matches(buffers.name, characters))
            list.named = list.tail;
        ++index;
    }
}

// Moves the values one at a time: each is deleted and written straight back
// before the next is touched, so at most one value is ever out of the key. A
// failed delete stops the run with every value in the key. A failed write is
// tried once more; when that fails too the run stops, since whatever made it
// fail (a full registry, access taken away) would most likely make the next
// write fail as well, and every further value deleted would then be lost too.
bool MoveValues(HKEY key, const Registry& registry, const SavedList& list)
{
    return ForEachMove(list, [&](const SavedValue* record) {
        if (registry.deleteValue(key, record->name()) != ERROR_SUCCESS)
            return false;
        for (int attempt = 0; attempt < 2; ++attempt)
            if (registry.setValue(key, record->name(), 0, record->type, record->data(), record->length)
                == ERROR_SUCCESS)
                return true;
        return false;
    });
}

void FreeValues(HANDLE heap, SavedList& list)
{
    SavedValue* record = list.head;
    while (record != nullptr) {
        SavedValue* const next = record->next;
        HeapFree(heap, 0, record);
        record = next;
    }
    list = SavedList{};
}

// Reads the key through `registry`, with the read buffers and the name match
// taken for this read and freed after it.
LONG ReadAll(HKEY key, const Registry& registry, const char* firstName, HANDLE heap, SavedList& list)
{
    ReadBuffers buffers = {static_cast<unsigned char*>(HeapAlloc(heap, 0, kNameRoomBytes)), nullptr,
                           kFirstDataRoom};
    NameMatch match;
    LONG status = ERROR_NOT_ENOUGH_MEMORY;
    if (buffers.name != nullptr && (buffers.data = static_cast<BYTE*>(HeapAlloc(heap, 0, kFirstDataRoom))) != nullptr
        && match.Prepare(registry, heap, firstName))
        status = ReadValues(key, registry, match, heap, buffers, list);
    match.Release(heap);
    if (buffers.data != nullptr)
        HeapFree(heap, 0, buffers.data);
    if (buffers.name != nullptr)
        HeapFree(heap, 0, buffers.name);
    return status;
}

} // namespace
} // namespace qsetup

// The key is opened for writing before anything is read, so a caller that may
// not change it gets 0 with the key as it was. Every value is read before the
// first change, so a read that fails leaves the key as it was. The records and
// buffers come from the process heap (the DLL has none of its own) and are
// freed before it returns.
extern "C" int __stdcall EnumExchangeExt(HWND, int*, char* firstName)
{
    using namespace qsetup;

    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kExtensionsKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return 0;

    const HANDLE heap = GetProcessHeap();
    Registry registry;
    const bool wide = FindWideRegistry(registry);
    if (!wide)
        registry = AnsiRegistry();
    SavedList list;
    LONG status = ReadAll(key, registry, firstName, heap, list);
    // A stub answers the first call already, before anything was read.
    if (status == ERROR_CALL_NOT_IMPLEMENTED && wide && list.head == nullptr) {
        registry = AnsiRegistry();
        status = ReadAll(key, registry, firstName, heap, list);
    }

    const bool done = status == ERROR_SUCCESS && (!list.NeedsMove() || MoveValues(key, registry, list));
    FreeValues(heap, list);
    RegCloseKey(key);
    return done ? 1 : 0;
}
