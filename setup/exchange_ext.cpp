// EnumExchangeExt: one value of the Exchange client's extension key to the front.
//
// The registry has no call that reorders values. Windows lists a key's values
// in the order they were created, a new one at the end, so the only way to put
// one first is to take every value out and write it back, that one first. A
// first pass lists the names and changes nothing; then the values go one at a
// time, each read by its name, deleted and written straight back, so that a
// run that dies part way leaves at most the value in flight out of the key,
// a value another program changes moves with its new data, and the run holds
// one value's data at a time. The key is shared with every other Exchange
// extension's installer, which may write it while a run is under way.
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
#include "listed_names.h"
#include "footprint.h"
#include "move_order.h"

namespace qsetup {
namespace {

constexpr char kExtensionsKey[] = QUILLET_EXTENSIONS_KEY;

// The native read's header (title index, type, data length) and the
// statuses it answers besides success.
constexpr DWORD kHeader = 12;
constexpr LONG kNameNotFound = static_cast<LONG>(0xC0000034);
constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);

// The registry and case functions of one character width. The ANSI and wide
// forms take the same arguments but for the width of a name's characters, so
// one code path serves both through these pointers. A value is read, on the
// NT family, with the native call into the run's own buffer: RegQueryValueExW
// reads a value of more than a few hundred bytes into a block of its own and
// copies it, so a value of 600 MB would need 1.2 GB of a 32-bit caller's 2 GB
// in two pieces. The native call puts a 12-byte header before the data, and
// the ANSI read on the 95 family gets the same room before it.
struct Registry {
    LONG(WINAPI* enumValue)(HKEY, DWORD, void*, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*);
    // RegQueryValueExA, or NtQueryValueKey with KeyValuePartialInformation.
    LONG(WINAPI* queryValue)(HKEY, const void*, DWORD*, DWORD*, BYTE*, DWORD*);
    LONG(WINAPI* deleteValue)(HKEY, const void*);
    LONG(WINAPI* setValue)(HKEY, const void*, DWORD, DWORD, const BYTE*, DWORD);
    // Folds the letter case of the given number of characters in place.
    DWORD(WINAPI* upper)(void*, DWORD);
    DWORD charBytes;
};

// Fills the registry with the ANSI functions. Assigned one by one at run
// time: a constant copy would be the DLL's only initialised data, and cost a
// section of its own in the file.
[[gnu::noinline]] void UseAnsi(Registry& r)
{
    r.enumValue = reinterpret_cast<decltype(Registry::enumValue)>(&RegEnumValueA);
    r.queryValue = reinterpret_cast<decltype(Registry::queryValue)>(&RegQueryValueExA);
    r.deleteValue = reinterpret_cast<decltype(Registry::deleteValue)>(&RegDeleteValueA);
    r.setValue = reinterpret_cast<decltype(Registry::setValue)>(&RegSetValueExA);
    r.upper = reinterpret_cast<decltype(Registry::upper)>(&CharUpperBuffA);
    r.charBytes = 1;
}

// The wide functions in the order of Registry's pointers, with their modules.
constexpr const char* kWideFunctions[][2] = {
    {"ADVAPI32.dll", "RegEnumValueW"},
    {"ntdll.dll", "NtQueryValueKey"},
    {"ADVAPI32.dll", "RegDeleteValueW"},
    {"ADVAPI32.dll", "RegSetValueExW"},
    {"USER32.dll", "CharUpperBuffW"},
};
constexpr int kWideCount = sizeof kWideFunctions / sizeof kWideFunctions[0];

// GetProcAddress gives every function under one type; the address is the function's.
template <typename F>
F FunctionAt(FARPROC address)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(address));
}

// Fills `registry` with the wide functions; false when one is missing.
bool FindWideRegistry(Registry& registry)
{
    FARPROC found[kWideCount];
    for (int i = 0; i < kWideCount; ++i) {
        const HMODULE module = GetModuleHandleA(kWideFunctions[i][0]);
        if (module == nullptr || (found[i] = GetProcAddress(module, kWideFunctions[i][1])) == nullptr)
            return false;
    }
    registry = {FunctionAt<decltype(Registry::enumValue)>(found[0]),
                FunctionAt<decltype(Registry::queryValue)>(found[1]),
                FunctionAt<decltype(Registry::deleteValue)>(found[2]),
                FunctionAt<decltype(Registry::setValue)>(found[3]),
                FunctionAt<decltype(Registry::upper)>(found[4]), sizeof(WCHAR)};
    return true;
}

// Everything one run holds: the names it listed, in one block that also holds
// each name folded to upper case, and the buffer that one value's data goes
// through, grown to the largest value read. All from the process heap (the
// DLL has none of its own), all freed before the export returns.
class Run {
public:
    Run(HKEY key, const Registry& registry, HANDLE heap) : key_(key), r_(registry), heap_(heap)
    {
        t_.charBytes = registry.charBytes;
    }
    ~Run()
    {
        Free(t_.block);
        Free(t_.names);
        Free(t_.order);
        Free(data_);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The given name, converted, and its folded form behind it, at the start
    // of the name block;
    // `bytes` is kNameRoomBytes when the text names no value.
    struct NameText {
        DWORD bytes = kNameRoomBytes;
    };

    // Lists the names in the key's order, changing nothing. ERROR_SUCCESS
    // when the key listed them all, else the status that stopped it.
    LONG List()
    {
        for (DWORD index = 0;; ++index) {
            if (!Room(kNameRoomBytes * 2))
                return ERROR_NOT_ENOUGH_MEMORY;
            // The table of names holds 64, then twice as many each time it is full.
            const std::size_t n = t_.count;
            if (n % 64 == 0 && (n & (n - 1)) == 0
                && !Grow(t_.names, n * sizeof(ListedName), (n == 0 ? 64 : 2 * n) * sizeof(ListedName)))
                return ERROR_NOT_ENOUGH_MEMORY;
            DWORD characters = 0;
            const LONG status = ReadName(index, characters);
            if (status == ERROR_NO_MORE_ITEMS)
                return ERROR_SUCCESS;
            if (status != ERROR_SUCCESS)
                return status;
            // A name with a NUL inside cannot be named to the read, the
            // delete and the write: they would reach the value named by its
            // part before the NUL.
            if (NameHasNul(t_.block + used_, characters, r_.charBytes))
                return ERROR_INVALID_DATA;
            const DWORD bytes = characters * r_.charBytes;
            t_.names[t_.count++] = {used_, bytes, kListed};
            used_ += static_cast<DWORD>(Span(bytes, r_.charBytes));
        }
    }

    // Sorts the names and finds the one to put first. False when the order
    // table cannot be allocated.
    bool Index(const NameText& first)
    {
        if (t_.count > 0 && (t_.order = static_cast<std::uint32_t*>(Alloc(t_.count * sizeof(std::uint32_t)))) == nullptr)
            return false;
        t_.Sort();
        named_ = first.bytes == kNameRoomBytes ? t_.count : t_.Find(t_.block + first.bytes + r_.charBytes, first.bytes);
        return true;
    }

    bool NeedsMove() const { return qsetup::NeedsMove(t_.names, t_.count, named_); }

    // Whether the key holds the named value though the listing did not give
    // it, looked up by the given name.
    bool MissedNamed(const NameText& first)
    {
        if (first.bytes == kNameRoomBytes || named_ < t_.count)
            return false;
        if (r_.charBytes == 1)
            return r_.queryValue(key_, t_.block, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        const DWORD counted[2] = {first.bytes | first.bytes << 16, reinterpret_cast<DWORD>(t_.block)};
        DWORD header[4];
        DWORD needed = 0;
        const LONG status = reinterpret_cast<LONG(WINAPI*)(HKEY, const void*, DWORD, void*, DWORD, DWORD*)>(
            reinterpret_cast<void*>(r_.queryValue))(key_, counted, 2, header, sizeof header, &needed);
        return status == 0 || status == kBufferOverflow;
    }

    // Moves the values, the named one first. 1 when the key ends in order.
    int MoveAll()
    {
        if ((data_ = static_cast<BYTE*>(Alloc(kHeader + kFirstDataRoom + kDataGuardBytes))) == nullptr)
            return 0;
        room_ = kFirstDataRoom;
        switch (ForEachMove(t_.names, t_.count, named_, [this](std::size_t i) { return MoveOne(t_.names[i]); })) {
        case Moves::Failed:
            return 0;
        case Moves::NamedGone:
            return 1;
        case Moves::Done:
            break;
        }
        // Windows lists a value by when it was created. Every value the run
        // wrote back after the named one is listed after it, so the key is in
        // order exactly when it lists first a value this run wrote back:
        // otherwise another program created that value, or the listing passed
        // it over, before the named value was written.
        // The listing left room for a name and its folded form.
        DWORD characters = 0;
        const LONG status = ReadName(0, characters);
        if (status == ERROR_NO_MORE_ITEMS)
            return 1;
        if (status != ERROR_SUCCESS)
            return 0;
        const std::size_t at = t_.Find(t_.block + used_ + characters * r_.charBytes + r_.charBytes,
                                            characters * r_.charBytes);
        return at < t_.count && t_.names[at].state == kWrittenBack ? 1 : 0;
    }

    // The setup script's text as a name to find: converted to the
    // registry's width, and folded behind it, at the start of the name block. Before
    // List. False when the memory cannot be allocated.
    bool Prepare(const char* text, NameText& out)
    {
        out = {};
        if (text == nullptr)
            return true;
        if (!Room(kNameRoomBytes * 2))
            return false;
        DWORD characters = 0;
        if (r_.charBytes == 1) {
            // A code-page name of the registry's longest takes up to two
            // bytes a character: 32,766 bytes and the NUL fill the room.
            while ((t_.block[characters] = static_cast<unsigned char>(text[characters])) != '\0')
                if (++characters == kNameRoomBytes - 1)
                    return true;
        } else {
            // The text is in the system's ANSI code page. A byte that makes
            // no character there (a lead byte without its trail byte) would
            // be converted to the code page's default character and name a
            // value the text does not spell: such a text names no value, and
            // neither does one longer than the registry's longest name.
            const int converted = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1,
                                                      reinterpret_cast<WCHAR*>(t_.block), kMaxNameCharacters + 1);
            if (converted == 0)
                return true;
            characters = static_cast<DWORD>(converted - 1);
        }
        FoldCopy(t_.block, characters);
        out.bytes = characters * r_.charBytes;
        used_ = static_cast<DWORD>(Span(out.bytes, r_.charBytes));
        return true;
    }

private:
    void* Alloc(SIZE_T bytes) { return HeapAlloc(heap_, 0, bytes); }
    void Free(void* block)
    {
        if (block != nullptr)
            HeapFree(heap_, 0, block);
    }

    // Grows `block` from `had` to `bytes`, keeping its content; it stays as
    // it was when that fails.
    template <typename T>
    bool Grow(T*& block, SIZE_T had, SIZE_T bytes)
    {
        void* const grown = Alloc(bytes);
        if (grown == nullptr)
            return false;
        memcpy(grown, block, had);
        Free(block);
        block = static_cast<T*>(grown);
        return true;
    }

    // Makes room for `bytes` more behind the names listed.
    bool Room(SIZE_T bytes)
    {
        if (capacityBytes_ - used_ >= bytes)
            return true;
        const SIZE_T wanted = (capacityBytes_ + bytes) * 2;
        if (!Grow(t_.block, used_, wanted))
            return false;
        capacityBytes_ = static_cast<DWORD>(wanted);
        return true;
    }

    // Reads the name at `index` behind the names listed, and its folded form
    // behind it (room for both made before).
    LONG ReadName(DWORD index, DWORD& characters)
    {
        unsigned char* const name = t_.block + used_;
        characters = kNameRoomBytes / r_.charBytes;
        const LONG status = r_.enumValue(key_, index, name, &characters, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_SUCCESS)
            FoldCopy(name, characters);
        return status;
    }

    // Puts behind the name of `characters` characters (and its NUL) a copy
    // folded to upper case. The registry folds a name one UTF-16 unit at a
    // time and leaves surrogates alone, but CharUpperBuffW may fold a
    // surrogate pair as one letter (Wine's folds U+10428 to U+10400): two
    // values the registry keeps apart would look like one name listed twice,
    // and one of them would not move. So the surrogates keep their units.
    void FoldCopy(unsigned char* name, DWORD characters)
    {
        const DWORD bytes = characters * r_.charBytes;
        unsigned char* const folded = name + bytes + r_.charBytes;
        memcpy(folded, name, bytes + r_.charBytes);
        r_.upper(folded, characters);
        if (r_.charBytes != 1)
            for (DWORD c = 0; c < characters; ++c)
                if ((reinterpret_cast<const WCHAR*>(name)[c] & 0xF800) == 0xD800)
                    reinterpret_cast<WCHAR*>(folded)[c] = reinterpret_cast<const WCHAR*>(name)[c];
    }

    // Reads the value by its name into the data buffer, grown to its size;
    // its data then starts kHeader bytes into the buffer.
    Move Read(const ListedName& entry, DWORD& type, DWORD& length)
    {
        const void* const name = t_.block + entry.offset;
        for (;;) {
            if (r_.charBytes == 1) {
                length = room_;
                const LONG status = r_.queryValue(key_, name, nullptr, &type, data_ + kHeader, &length);
                if (status == ERROR_SUCCESS)
                    return Move::Done;
                if (status == ERROR_FILE_NOT_FOUND)
                    return Move::Gone;
                if (status != ERROR_MORE_DATA)
                    return Move::Failed;
            } else {
                // A counted name (the UNICODE_STRING the native call takes),
                // KeyValuePartialInformation, the buffer and its size, and the
                // size the value needs.
                const DWORD counted[2] = {entry.bytes | entry.bytes << 16, reinterpret_cast<DWORD>(name)};
                const auto native = reinterpret_cast<LONG(WINAPI*)(HKEY, const void*, DWORD, BYTE*, DWORD, DWORD*)>(
                    reinterpret_cast<void*>(r_.queryValue));
                const LONG status = native(key_, counted, 2, data_, room_ + kHeader, &length);
                type = reinterpret_cast<const DWORD*>(data_)[1];
                if (status == 0) {
                    length = reinterpret_cast<const DWORD*>(data_)[2];
                    return Move::Done;
                }
                if (status == kNameNotFound)
                    return Move::Gone;
                if (status != kBufferOverflow)
                    return Move::Failed;
                length -= kHeader;
            }
            // The value is bigger than the buffer, or grew past it since
            // the read before. Only one value's data is held: the old buffer
            // goes first.
            if (length <= room_ || length > 0x7FFFFFFF)
                return Move::Failed;
            Free(data_);
            room_ = 0;
            if ((data_ = static_cast<BYTE*>(Alloc(kHeader + length + kDataGuardBytes))) == nullptr)
                return Move::Failed;
            room_ = length;
        }
    }

    // One value: read by its name just before it moves, deleted, and written
    // back with the name as the key spells it and exactly its type and bytes.
    // A failed write is tried once more; when that fails too the run stops,
    // since whatever made it fail (a full registry, access taken away) would
    // most likely make the next write fail as well, and every further value
    // deleted would then be lost too.
    Move MoveOne(ListedName& entry)
    {
        const unsigned char* const name = t_.block + entry.offset;
        DWORD type = 0;
        DWORD length = 0;
        const Move read = Read(entry, type, length);
        if (read != Move::Done)
            return read;
        BYTE* const data = data_ + kHeader;
        for (std::size_t i = 0; i < kDataGuardBytes; ++i)
            data[length + i] = kDataGuard;
        const LONG deleted = r_.deleteValue(key_, name);
        if (deleted == ERROR_FILE_NOT_FOUND)
            return Move::Gone;
        if (deleted != ERROR_SUCCESS)
            return Move::Failed;
        for (int attempt = 0; attempt < 2; ++attempt)
            if (r_.setValue(key_, name, 0, type, data, length) == ERROR_SUCCESS) {
                entry.state = kWrittenBack;
                return Move::Done;
            }
        return Move::Failed;
    }

    HKEY key_;
    const Registry& r_;
    HANDLE heap_;
    // The names listed: t_.block, t_.names, t_.order and t_.count are its fields.
    NameTable t_ = {};
    DWORD used_ = 0;
    DWORD capacityBytes_ = 0;
    std::size_t named_ = 0;
    BYTE* data_ = nullptr;
    DWORD room_ = 0;
};

// One run through `registry`: 1 or 0 as the export returns, or -1 when a
// stub answered the first call, before anything was listed.
// A listing that another program's delete shifted can pass over the named
// value itself: the run would take the key for one without it and leave it
// as it is. So a named value the listing did not give is looked up by its
// name, and when the key holds it the run lists the key again, up to three
// times in all; then it gives up with 0, having changed nothing.
[[gnu::noinline]] int RunWith(HKEY key, const Registry& registry, const char* firstName)
{
    for (int listing = 0; listing < 3; ++listing) {
        Run run(key, registry, GetProcessHeap());
        Run::NameText first;
        if (!run.Prepare(firstName, first))
            return 0;
        const LONG status = run.List();
        if (status == ERROR_CALL_NOT_IMPLEMENTED && registry.charBytes != 1)
            return -1;
        if (status != ERROR_SUCCESS || !run.Index(first))
            return 0;
        if (run.NeedsMove())
            return run.MoveAll();
        if (!run.MissedNamed(first))
            return 1;
    }
    return 0;
}

} // namespace
} // namespace qsetup

// The key is opened for writing before anything is read, so a caller that may
// not change it gets 0 with the key as it was. Every name is listed before
// the first change, so a listing that fails leaves the key as it was.
extern "C" int __stdcall EnumExchangeExt(HWND, int*, char* firstName)
{
    using namespace qsetup;

    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kExtensionsKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return 0;

    Registry registry;
    const bool wide = FindWideRegistry(registry);
    int result = wide ? RunWith(key, registry, firstName) : -1;
    if (result < 0) {
        UseAnsi(registry);
        result = RunWith(key, registry, firstName);
    }
    RegCloseKey(key);
    return result;
}
