// EnumExchangeExt: one value of the Exchange client's extension key to the front.
//
// The registry has no call that reorders values. Windows lists a key's values
// in the order they were written, so the only way to put one first is to take
// every value out and write them all back, that one first.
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
class NameMatch {
public:
    NameMatch(const Registry& registry, const char* text) : registry_(registry)
    {
        if (text == nullptr)
            return;
        DWORD characters = 0;
        if (registry.charBytes == 1) {
            while (text[characters] != '\0') {
                if (characters == kValueNameRoom - 1)
                    return; // longer than any name the reads accept
                name_[characters] = static_cast<unsigned char>(text[characters]);
                ++characters;
            }
        } else {
            // The setup script's text is in the system's ANSI code page.
            const int converted = MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<WCHAR*>(name_),
                                                      kValueNameRoom);
            if (converted == 0)
                return; // longer than any name the reads accept
            characters = static_cast<DWORD>(converted - 1);
        }
        registry.upper(name_, characters);
        bytes_ = characters * registry.charBytes;
        valid_ = true;
    }

    bool Matches(const unsigned char* name, DWORD characters) const
    {
        const DWORD bytes = characters * registry_.charBytes;
        if (!valid_ || bytes != bytes_)
            return false;
        alignas(WCHAR) unsigned char folded[kValueNameBytes];
        for (DWORD i = 0; i < bytes; ++i)
            folded[i] = name[i];
        registry_.upper(folded, characters);
        return SameFoldedName(folded, bytes, name_, bytes_);
    }

private:
    const Registry& registry_;
    alignas(WCHAR) unsigned char name_[kValueNameBytes];
    DWORD bytes_ = 0;
    bool valid_ = false;
};

// Reads every value of the key, by position, into `list` and finds the named
// one. Nothing in the key changes here. Returns ERROR_SUCCESS when every value
// was read, else the status that stopped the reading (ERROR_MORE_DATA for a
// value too big for the reads' room).
LONG ReadValues(HKEY key, const Registry& registry, const NameMatch& match, HANDLE heap, SavedList& list)
{
    alignas(WCHAR) unsigned char name[kValueNameBytes];
    BYTE data[kValueDataRoom];
    for (DWORD index = 0;; ++index) {
        DWORD characters = kValueNameRoom;
        DWORD length = sizeof data;
        DWORD type = 0;
        const LONG status = registry.enumValue(key, index, name, &characters, nullptr, &type, data, &length);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS)
            return status;
        const ValueRead value = {name, (characters + 1) * registry.charBytes, type, data, length};
        void* const block = HeapAlloc(heap, 0, RecordSize(value));
        if (block == nullptr)
            return ERROR_NOT_ENOUGH_MEMORY;
        list.Append(SaveValue(block, value));
        if (list.named == nullptr && match.Matches(name, characters))
            list.named = list.tail;
    }
}

// Deletes the listed values in list order, then writes back those it deleted,
// the named one first. A failed delete ends the deleting: that value and the
// ones after it stay in the key untouched. A failed write does not stop the
// others. Returns whether every delete and write succeeded.
bool MoveValues(HKEY key, const Registry& registry, const SavedList& list)
{
    const SavedValue* kept = list.head;
    while (kept != nullptr && registry.deleteValue(key, kept->name()) == ERROR_SUCCESS)
        kept = kept->next;
    bool allWritten = true;
    ForEachWriteBack(list, kept, [&](const SavedValue* record) {
        if (registry.setValue(key, record->name(), 0, record->type, record->data(), record->length) != ERROR_SUCCESS)
            allWritten = false;
    });
    return kept == nullptr && allWritten;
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

} // namespace
} // namespace qsetup

// The key is opened for writing before anything is read, so a caller that may
// not change it gets 0 with the key as it was. The records come from the
// process heap (the DLL has none of its own) and are freed before it returns.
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
    LONG status = ReadValues(key, registry, NameMatch(registry, firstName), heap, list);
    // A stub answers the first call already, before anything was read.
    if (status == ERROR_CALL_NOT_IMPLEMENTED && wide && list.head == nullptr) {
        registry = AnsiRegistry();
        status = ReadValues(key, registry, NameMatch(registry, firstName), heap, list);
    }

    const bool done = status == ERROR_SUCCESS && (!list.NeedsMove() || MoveValues(key, registry, list));
    FreeValues(heap, list);
    RegCloseKey(key);
    return done ? 1 : 0;
}
