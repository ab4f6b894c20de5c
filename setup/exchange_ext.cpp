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
//
// Before a value leaves the key, a copy of it goes to the run's journal, a key
// of the run's own outside the extension key, and the next run writes back a
// journaled value that a run which died left out of the key.
#include <windows.h>

#include "quillet_setup.h"
#include "journal_record.h"
#include "journal_trust.h"
#include "listed_names.h"
#include "footprint.h"
#include "move_order.h"

namespace qsetup {
namespace {

using namespace quillet;

constexpr char kExtensionsKey[] = QUILLET_EXTENSIONS_KEY;

// The journals: a subkey for each run that is moving values, named by the
// run's id, under a key of their own. It is in the same hive as the extension
// key (SOFTWARE, and under WoW64 the same 32-bit view), so that whatever of
// the hive reaches the disk holds a value's journal entry whenever it holds
// that value's delete. The mail client reads the extension key alone.
constexpr char kJournalKey[] = QUILLET_EXCHANGE_JOURNAL_KEY;
// A run whose journal's name is taken already (by a planted key, say) draws
// another id; a few draws, since a random id meets a taken name only where
// someone knew the draw.
constexpr int kIdDraws = 4;
// The access that reads a process's times on Vista and later, granted more
// widely than PROCESS_QUERY_INFORMATION; older systems refuse it.
constexpr DWORD kQueryLimitedInformation = 0x1000;

// The native read's information classes: the value's name, type and data
// (KEY_VALUE_FULL_INFORMATION, laid out as a journal record), or its type and
// data behind a 12-byte header (KEY_VALUE_PARTIAL_INFORMATION); and the
// statuses it answers besides success.
constexpr DWORD kFullInformation = 1;
constexpr DWORD kPartialInformation = 2;
constexpr DWORD kPartialHeader = 12;
constexpr LONG kNameNotFound = static_cast<LONG>(0xC0000034);
constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);
constexpr LONG kNotImplemented = static_cast<LONG>(0xC0000002);

// Further looks at the key after the moves, each moving what still stands
// ahead of the named value.
constexpr int kFurtherLooks = 3;

// The counted name the native read takes (a UNICODE_STRING).
struct CountedName {
    USHORT bytes;
    USHORT room;
    const void* text;
};

// NtQueryValueKey and RegQueryValueExA.
using NativeQuery = LONG(WINAPI*)(HANDLE key, const CountedName* name, DWORD informationClass, void* information,
                                  DWORD size, DWORD* needed);
using AnsiQuery = LONG(WINAPI*)(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);

// The registry and case functions of one character width. The ANSI and wide
// forms take the same arguments but for the width of a name's characters, so
// one code path serves both through these pointers. A value is read, on the
// NT family, with the native call into the run's own buffer: RegQueryValueExW
// reads a value of more than a few hundred bytes into a block of its own and
// copies it, so a value of 600 MB would need 1.2 GB of a 32-bit caller's 2 GB
// in two pieces. The native read also gives the name as the key stores it.
struct Registry {
    LONG(WINAPI* enumValue)(HKEY, DWORD, void*, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*);
    NativeQuery nativeQuery; // null on the 95 family, which reads with ansiQuery
    AnsiQuery ansiQuery;
    LONG(WINAPI* deleteValue)(HKEY, const void*);
    LONG(WINAPI* setValue)(HKEY, const void*, DWORD, DWORD, const BYTE*, DWORD);
    // Folds the letter case of the given number of characters in place.
    DWORD(WINAPI* upper)(void*, DWORD);
    DWORD charBytes;
    // Whether the platform lists a key's values sorted by name (Wine) rather
    // than in the order they were created (Windows).
    bool sortedListing;
};

// Wine lists a key's values sorted by name; Windows, in the order they were
// created. Wine is told by the function its ntdll exports for programs that
// want to know it runs there.
bool ListsSortedByName()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Fills the registry with the ANSI functions. Assigned one by one at run
// time: a constant copy would be the DLL's only initialised data, and cost a
// section of its own in the file.
[[gnu::noinline]] void UseAnsi(Registry& r)
{
    r.enumValue = reinterpret_cast<decltype(Registry::enumValue)>(&RegEnumValueA);
    r.nativeQuery = nullptr;
    r.ansiQuery = &RegQueryValueExA;
    r.deleteValue = reinterpret_cast<decltype(Registry::deleteValue)>(&RegDeleteValueA);
    r.setValue = reinterpret_cast<decltype(Registry::setValue)>(&RegSetValueExA);
    r.upper = reinterpret_cast<decltype(Registry::upper)>(&CharUpperBuffA);
    r.charBytes = 1;
    r.sortedListing = ListsSortedByName();
}

// The wide functions in the order of Registry's pointers, with their modules.
constexpr const char* kWideFunctions[][2] = {
    {"ADVAPI32.dll", "RegEnumValueW"},  {"ntdll.dll", "NtQueryValueKey"}, {"ADVAPI32.dll", "RegDeleteValueW"},
    {"ADVAPI32.dll", "RegSetValueExW"}, {"USER32.dll", "CharUpperBuffW"},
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
                FunctionAt<NativeQuery>(found[1]),
                nullptr,
                FunctionAt<decltype(Registry::deleteValue)>(found[2]),
                FunctionAt<decltype(Registry::setValue)>(found[3]),
                FunctionAt<decltype(Registry::upper)>(found[4]),
                sizeof(WCHAR),
                ListsSortedByName()};
    return true;
}

// Random bits for a run's id: RtlGenRandom (ADVAPI32's SystemFunction036,
// looked up, since the oldest systems lack it), else the performance
// counter, the tick count and the thread id, which no one reads in advance
// but which can be guessed: a name taken all the same only costs a draw.
std::uint64_t RandomBits()
{
    using Fill = BOOLEAN(WINAPI*)(void*, ULONG);
    std::uint64_t bits = 0;
    const HMODULE advapi = GetModuleHandleA("ADVAPI32.dll");
    const Fill fill = advapi != nullptr ? FunctionAt<Fill>(GetProcAddress(advapi, "SystemFunction036")) : nullptr;
    if (fill != nullptr && fill(&bits, sizeof bits))
        return bits;
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^ static_cast<std::uint64_t>(GetTickCount()) << 32
           ^ GetCurrentThreadId();
}

// When the process was created, as a FILETIME's 64 bits; 0 where the
// platform does not say (the 95 family).
std::uint64_t CreatedAt(HANDLE process)
{
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// Whether the run of this id may still be under way: its process is running
// and is the one that was created when the id says. A process of that id
// created at another time took the id after the run's process ended; a
// process that has ended but that someone still holds a handle to is over.
// A process that cannot be looked at (another user's, on systems that do not
// give its times to this caller) is taken for the run's.
bool RunIsAlive(const RunId& id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE | kQueryLimitedInformation, FALSE, id.process);
    if (process == nullptr && GetLastError() != ERROR_INVALID_PARAMETER)
        process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id.process);
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER; // no process has the id
    const std::uint64_t created = CreatedAt(process);
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT
                       && (created == 0 || id.created == 0 || created == id.created);
    CloseHandle(process);
    return alive;
}

// Whether a key (opened with READ_CONTROL) may hold journals: owned by the
// system or the administrators, and writable by no one else (journal_trust.h).
// The 95 family keeps no security (RegGetKeySecurity is missing or a stub):
// there any program may write any key, and the journals' key is no weaker.
bool Trusted(HKEY key)
{
    using GetSecurity = LONG(WINAPI*)(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD*);
    const HMODULE advapi = GetModuleHandleA("ADVAPI32.dll");
    const GetSecurity get = advapi != nullptr ? FunctionAt<GetSecurity>(GetProcAddress(advapi, "RegGetKeySecurity"))
                                              : nullptr;
    if (get == nullptr)
        return true;
    BYTE sd[1024];
    DWORD size = sizeof sd;
    const LONG status = get(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd, &size);
    if (status == ERROR_CALL_NOT_IMPLEMENTED)
        return true;
    return status == ERROR_SUCCESS && OnlyTrustedMayWrite(sd, size < sizeof sd ? size : sizeof sd);
}

// The security descriptor of the journals' key and of each journal.
constexpr JournalSecurity kJournalSecurity = MakeJournalSecurity();

// Deletes the journals' key when no run's journal is in it. The NT family
// refuses to delete a key that has a subkey, so another run's journal keeps
// it; the 95 family deletes a key with its subkeys, so there the run looks
// first.
void DeleteJournalsIfEmpty(bool nt)
{
    if (!nt) {
        HKEY journals = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kJournalKey, 0, KEY_READ, &journals) != ERROR_SUCCESS)
            return;
        DWORD subkeys = 1;
        const LONG status = RegQueryInfoKeyA(journals, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(journals);
        if (status != ERROR_SUCCESS || subkeys != 0)
            return;
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kJournalKey);
}

// A run's journal: a key named by the run's id, whose default value holds
// the record of the value in flight. Written through the ANSI functions on
// both families: the key's name is the id in hexadecimal, and a REG_BINARY
// value's bytes pass through no code page.
class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Creates the run's key under a name no key had, in a journals' key that
    // only the system and the administrators may write (made so when the
    // run creates it). False when it cannot be had: the run then moves
    // nothing.
    bool Open(bool nt)
    {
        nt_ = nt;
        const RunId id = {GetCurrentProcessId(), CreatedAt(GetCurrentProcess()), 0};
        memcpy(path_, kJournalKey, sizeof kJournalKey - 1);
        path_[sizeof kJournalKey - 1] = '\\';
        char* const name = path_ + sizeof kJournalKey;
        SECURITY_ATTRIBUTES security = {sizeof security, const_cast<unsigned char*>(kJournalSecurity.bytes), FALSE};
        for (int draw = 0; draw < kIdDraws; ++draw) {
            HKEY journals = nullptr;
            DWORD disposition = 0;
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kJournalKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_CREATE_SUB_KEY | READ_CONTROL, &security, &journals, &disposition)
                != ERROR_SUCCESS)
                return false;
            if (disposition != REG_CREATED_NEW_KEY && !Trusted(journals)) {
                RegCloseKey(journals);
                return false;
            }
            RunId drawn = id;
            drawn.random = RandomBits();
            FormatRunId(name, drawn);
            // Another run that finds the journals' key empty deletes it: a
            // create that meets that delete half way is tried again too.
            const LONG created = RegCreateKeyExA(journals, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                                 &security, &key_, &disposition);
            RegCloseKey(journals);
            if (created != ERROR_SUCCESS) {
                key_ = nullptr;
                continue;
            }
            if (disposition == REG_CREATED_NEW_KEY)
                return true;
            // Someone else's key under the run's name: it is not the run's
            // to write or delete.
            RegCloseKey(key_);
            key_ = nullptr;
        }
        return false;
    }

    bool Write(const BYTE* record, DWORD length)
    {
        return RegSetValueExA(key_, nullptr, 0, REG_BINARY, record, length) == ERROR_SUCCESS;
    }

    // The value journaled last is gone from the key by another program's
    // delete: the journal must not bring it back.
    void Forget() { RegDeleteValueA(key_, nullptr); }

    // Ends the run's journal: deleted, with the journals' key when it is
    // empty, unless `keep` (a value is out of the key, for the next call to
    // write back); a journal kept says that its run is over, since the
    // run's process may live on.
    void Close(bool keep)
    {
        if (key_ == nullptr)
            return;
        if (keep)
            RegSetValueExA(key_, kRunEndedValue, 0, REG_NONE, nullptr, 0);
        RegCloseKey(key_);
        if (!keep) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_);
            DeleteJournalsIfEmpty(nt_);
        }
    }

private:
    HKEY key_ = nullptr;
    bool nt_ = true;
    char path_[sizeof kJournalKey + kRunIdCharacters + 1];
};

// Everything one run holds: the names it listed, in one block that also holds
// each name folded to upper case, and the buffer that one value goes through
// (its record: header, name and data), grown to the largest value read. All
// from the process heap (the DLL has none of its own), all freed before the
// export returns.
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

    // Writes back what runs that died left out of the key, from their
    // journals, and deletes those journals. 1 when that is done (or there was
    // nothing to do); 0 when a value could not be written back, whose journal
    // stays; -1 when the wide functions are stubs.
    int Recover()
    {
        HKEY journals = nullptr;
        const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kJournalKey, 0, KEY_READ | KEY_WRITE, &journals);
        if (opened == ERROR_FILE_NOT_FOUND)
            return 1;
        // Journals this caller may not read or clear, or a journals' key
        // that others than the system and the administrators may write (or
        // own, and so make writable), whose journals anyone of them may have
        // planted: nothing is written back from it, and nothing is moved,
        // since a run's own journal there would be theirs to change.
        if (opened != ERROR_SUCCESS)
            return 0;
        if (!Trusted(journals)) {
            RegCloseKey(journals);
            return 0;
        }
        int result = 1;
        for (DWORD index = 0; result == 1;) {
            char name[kRunIdCharacters + 2];
            DWORD characters = sizeof name;
            const LONG status = RegEnumKeyExA(journals, index, name, &characters, nullptr, nullptr, nullptr, nullptr);
            RunId id = {};
            if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && !ParseRunId(name, characters, id))) {
                ++index;
                continue;
            }
            // The end, or a listing that cannot go on: another run that
            // ended deleted the journals' key (ERROR_KEY_DELETED). A journal
            // not reached here waits for the next call; the run's own moves
            // are journaled all the same.
            if (status != ERROR_SUCCESS)
                break;
            const Restored restored = RestoreFrom(journals, name, id);
            if (restored == Restored::Left) {
                ++index;
                continue;
            }
            if (restored != Restored::Done)
                result = restored == Restored::Stub ? -1 : 0;
            else if (RegDeleteKeyA(journals, name) != ERROR_SUCCESS)
                ++index; // the next journal takes the place of one deleted
        }
        RegCloseKey(journals);
        if (result == 1)
            DeleteJournalsIfEmpty(r_.charBytes != 1);
        return result;
    }

    // Lists the names in the key's order, changing nothing. ERROR_SUCCESS
    // when the key listed them all, else the status that stopped it.
    LONG List()
    {
        for (DWORD index = 0;; ++index) {
            if (!NameRoom())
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
            Append(characters, kListed);
        }
    }

    // Sorts the names and finds the one to put first. False when the order
    // table cannot be allocated.
    bool Index(const NameText& first)
    {
        if (t_.count > 0
            && (t_.order = static_cast<std::uint32_t*>(Alloc(t_.count * sizeof(std::uint32_t)))) == nullptr)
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
        return Holds(t_.block, first.bytes) == ERROR_SUCCESS;
    }

    // Moves the values, the named one first, each through the run's journal.
    // 1 when the key ends in order.
    int MoveAll()
    {
        if (!DataRoom(kRecordHeader + kFirstDataRoom))
            return 0;
        int result = 0;
        if (journal_.Open(r_.charBytes != 1))
            result = MoveAndLook();
        journal_.Close(lost_);
        return result;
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
    // What the first name the key lists says of its order.
    enum class First { InOrder, OutOfOrder, Stray };
    // What became of a journal: put back (or nothing to put back), left (to
    // a run under way, or as a key no trusted run wrote), or not written back.
    enum class Restored { Done, Left, Failed, Stub };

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

    // Room for one more name and its folded form behind the names, and for
    // its place in the table, which holds 64, then twice as many each time
    // it is full.
    bool NameRoom()
    {
        if (!Room(kNameRoomBytes * 2))
            return false;
        if (t_.count < tableRoom_)
            return true;
        const std::size_t room = tableRoom_ == 0 ? 64 : 2 * tableRoom_;
        if (!Grow(t_.names, t_.count * sizeof(ListedName), room * sizeof(ListedName)))
            return false;
        tableRoom_ = room;
        return true;
    }

    // Keeps the name just read behind the names as the listing's next.
    void Append(DWORD characters, std::uint32_t state)
    {
        const DWORD bytes = characters * r_.charBytes;
        t_.names[t_.count++] = {used_, bytes, state};
        used_ += static_cast<DWORD>(Span(bytes, r_.charBytes));
    }

    // The data buffer, made `bytes` long (and the guard behind): only one
    // value's record is held, so the old buffer goes first.
    bool DataRoom(DWORD bytes)
    {
        Free(data_);
        capacity_ = 0;
        if ((data_ = static_cast<BYTE*>(Alloc(bytes + kDataGuardBytes))) == nullptr)
            return false;
        capacity_ = bytes;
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

    // The listing's place of the name just read (`count` when it is not there).
    std::size_t FindRead(DWORD characters) const
    {
        const DWORD bytes = characters * r_.charBytes;
        return t_.Find(t_.block + used_ + bytes + r_.charBytes, bytes);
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

    // Whether the key holds a value of this name: ERROR_SUCCESS,
    // ERROR_FILE_NOT_FOUND, or the error that kept the read from telling.
    LONG Holds(const unsigned char* name, DWORD bytes)
    {
        if (r_.nativeQuery == nullptr)
            return r_.ansiQuery(key_, reinterpret_cast<const char*>(name), nullptr, nullptr, nullptr, nullptr);
        const CountedName counted = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), name};
        DWORD header[4];
        DWORD needed = 0;
        const LONG status = r_.nativeQuery(key_, &counted, kPartialInformation, header, sizeof header, &needed);
        return status == 0 || status == kBufferOverflow ? ERROR_SUCCESS
               : status == kNameNotFound                ? ERROR_FILE_NOT_FOUND
               : status == kNotImplemented              ? ERROR_CALL_NOT_IMPLEMENTED
                                                        : ERROR_INVALID_FUNCTION;
    }

    // The buffer grown to `needed` for a read that did not fit: false when
    // the read's answer cannot be (the value did not grow past the buffer,
    // or is beyond any buffer) or the memory cannot be had.
    bool GrowFor(DWORD needed) { return needed > capacity_ && needed <= 0x7FFFFFFF && DataRoom(needed); }

    // Reads the value by its name into the data buffer as a journal record:
    // the name as the key stores it, its type and its data.
    Move Read(const ListedName& entry)
    {
        const unsigned char* const name = t_.block + entry.offset;
        const DWORD offset = static_cast<DWORD>(DataOffsetFor(entry.bytes));
        for (;;) {
            DWORD needed = 0;
            if (r_.nativeQuery != nullptr) {
                const CountedName counted = {static_cast<USHORT>(entry.bytes), static_cast<USHORT>(entry.bytes), name};
                const LONG status = r_.nativeQuery(key_, &counted, kFullInformation, data_, capacity_, &needed);
                if (status == 0)
                    break;
                if (status == kNameNotFound)
                    return Move::Gone;
                if (status != kBufferOverflow)
                    return Move::Failed;
            } else {
                // The 95 family's read gives the data alone, put behind the
                // header and the name as listed.
                if (capacity_ < offset && !DataRoom(offset + kFirstDataRoom))
                    return Move::Failed;
                DWORD type = 0;
                DWORD length = capacity_ - offset;
                const LONG status = r_.ansiQuery(key_, reinterpret_cast<const char*>(name), nullptr, &type,
                                                 data_ + offset, &length);
                if (status == ERROR_SUCCESS) {
                    WriteWord(data_ + kRecordType, type);
                    WriteWord(data_ + kRecordDataOffset, offset);
                    WriteWord(data_ + kRecordDataLength, length);
                    WriteWord(data_ + kRecordNameLength, entry.bytes);
                    memcpy(data_ + kRecordHeader, name, entry.bytes);
                    break;
                }
                if (status == ERROR_FILE_NOT_FOUND)
                    return Move::Gone;
                if (status != ERROR_MORE_DATA || length > 0x7FFFFFFF - offset)
                    return Move::Failed;
                needed = offset + length;
            }
            // The value is bigger than the buffer, or grew past it since
            // the read before.
            if (!GrowFor(needed))
                return Move::Failed;
        }
        WriteWord(data_ + kRecordMark, kRecordMarkBase | r_.charBytes);
        const DWORD dataOffset = ReadWord(data_ + kRecordDataOffset);
        const DWORD dataLength = ReadWord(data_ + kRecordDataLength);
        if (dataOffset > capacity_ || dataLength > capacity_ - dataOffset)
            return Move::Failed;
        recordLength_ = dataOffset + dataLength;
        // The key finds a value by its name with letter case ignored, one
        // unit for one: the name it stores is as long as the one listed.
        if (!ReadRecord(data_, recordLength_, r_.charBytes, record_) || record_.nameBytes != entry.bytes)
            return Move::Failed;
        return Move::Done;
    }

    // The record's name with its NUL behind the names listed, where the
    // listing left room; its data with the guard behind it.
    const unsigned char* RecordName(const BYTE* record)
    {
        unsigned char* const name = t_.block + used_;
        memcpy(name, record + kRecordHeader, record_.nameBytes);
        for (DWORD b = 0; b < r_.charBytes; ++b)
            name[record_.nameBytes + b] = 0;
        return name;
    }
    BYTE* RecordData(BYTE* record)
    {
        BYTE* const data = record + record_.dataOffset;
        for (std::size_t i = 0; i < kDataGuardBytes; ++i)
            data[record_.dataLength + i] = kDataGuard;
        return data;
    }

    // Writes the value the record holds under its name, tried twice.
    bool WriteBack(const unsigned char* name, const BYTE* data)
    {
        for (int attempt = 0; attempt < 2; ++attempt)
            if (r_.setValue(key_, name, 0, record_.type, data, static_cast<DWORD>(record_.dataLength)) == ERROR_SUCCESS)
                return true;
        return false;
    }

    // One value: read by its name just before it moves, journaled, deleted,
    // and written back with the name as the key stores it at the read (which
    // another program may have written again in other letters since the
    // listing) and exactly its type and bytes. A failed write is tried once
    // more; when that fails too the run stops, since whatever made it fail
    // (a full registry, access taken away) would most likely make the next
    // write fail as well: the value stays in the journal, for the next run.
    Move MoveOne(ListedName& entry, std::uint32_t moved)
    {
        if (!Room(kNameRoomBytes))
            return Move::Failed;
        const Move read = Read(entry);
        if (read != Move::Done)
            return read;
        const unsigned char* const name = RecordName(data_);
        const BYTE* const data = RecordData(data_);
        if (!journal_.Write(data_, recordLength_))
            return Move::Failed;
        const LONG deleted = r_.deleteValue(key_, name);
        if (deleted == ERROR_FILE_NOT_FOUND)
            journal_.Forget();
        if (deleted == ERROR_FILE_NOT_FOUND)
            return Move::Gone;
        if (deleted != ERROR_SUCCESS)
            return Move::Failed;
        if (!WriteBack(name, data)) {
            lost_ = true;
            return Move::Failed;
        }
        entry.state = moved;
        return Move::Done;
    }

    // The moves, then the looks at the key's order.
    int MoveAndLook()
    {
        switch (ForEachMove(t_.names, t_.count, named_,
                            [this](std::size_t i) { return MoveOne(t_.names[i], kWrittenBack); })) {
        case Moves::Failed:
            return 0;
        case Moves::NamedGone:
            return 1;
        case Moves::Done:
            break;
        }
        // A value the listing passed over (a delete by another program
        // shifted it), or one another program created before the named value
        // was written, stands ahead of the named value on Windows, which
        // lists values by when they were created. Each look lists the key
        // up to the named value and moves what stands ahead of it and this
        // run has not written back; a bounded number of times, as other
        // programs may go on adding values.
        for (int look = 0; look < kFurtherLooks; ++look) {
            const First first = LooksFirst();
            if (first != First::Stray)
                return first == First::InOrder ? 1 : 0;
            if (!ListAhead())
                return 0;
            for (std::size_t i = 0; i < t_.count; ++i) {
                if (t_.names[i].state != kAhead)
                    continue;
                const Move move = MoveOne(t_.names[i], kMovedAgain);
                if (move == Move::Failed)
                    return 0;
                if (move == Move::Gone)
                    t_.names[i].state = kListed;
            }
        }
        return LooksFirst() == First::InOrder ? 1 : 0;
    }

    // Reads the name the key lists first. Where the platform lists values in
    // the order they were created, every value the run wrote back after the
    // named one is listed after it, so the key is in order exactly when it
    // lists the named value first, or nothing: a value the run wrote back
    // listed first shows that another program deleted the named value after
    // the run wrote it, and wrote it again (out of order) or not (nothing is
    // left to put first). Wine lists sorted
    // by name, where the named value comes first only if its name sorts
    // first: there the key is taken for in order when it lists first a
    // value the moves wrote back, and a value moved by a further look that
    // is still listed first shows that no look will change it.
    First LooksFirst()
    {
        if (!Room(kNameRoomBytes * 2))
            return First::OutOfOrder;
        DWORD characters = 0;
        const LONG status = ReadName(0, characters);
        if (status == ERROR_NO_MORE_ITEMS)
            return First::InOrder;
        if (status != ERROR_SUCCESS)
            return First::OutOfOrder;
        const std::size_t at = FindRead(characters);
        if (at == named_)
            return First::InOrder;
        if (at < t_.count && t_.names[at].state == kWrittenBack && !r_.sortedListing) {
            // Deleted for good, the named value leaves nothing to put first.
            const ListedName& named = t_.names[named_];
            return Holds(t_.block + named.offset, named.bytes) == ERROR_FILE_NOT_FOUND ? First::InOrder
                                                                                       : First::OutOfOrder;
        }
        if (at < t_.count && t_.names[at].state == kWrittenBack)
            return First::InOrder;
        if (at < t_.count && t_.names[at].state == kMovedAgain)
            return First::OutOfOrder;
        return First::Stray;
    }

    // Lists the key up to the named value and marks what stands ahead of it
    // that the run did not write back, a name not listed before added to the
    // names. False when the listing fails.
    bool ListAhead()
    {
        for (DWORD index = 0;; ++index) {
            if (!NameRoom())
                return false;
            DWORD characters = 0;
            const LONG status = ReadName(index, characters);
            if (status == ERROR_NO_MORE_ITEMS)
                return true;
            if (status != ERROR_SUCCESS || NameHasNul(t_.block + used_, characters, r_.charBytes))
                return false;
            const std::size_t at = FindRead(characters);
            if (at == named_)
                return true;
            if (at == t_.count)
                Append(characters, kAhead);
            else if (t_.names[at].state == kListed)
                t_.names[at].state = kAhead;
        }
    }

    // Writes back the value of a dead run's journal when the key does not
    // hold that name, then deletes the journal's record, so that a journal
    // whose key cannot be deleted (a subkey under it, say) is put back once.
    Restored RestoreFrom(HKEY journals, const char* name, const RunId& id)
    {
        HKEY journal = nullptr;
        // Gone: another run's recovery took it, or its key was deleted.
        const LONG opened = RegOpenKeyExA(journals, name, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | READ_CONTROL, &journal);
        if (opened != ERROR_SUCCESS)
            return opened == ERROR_FILE_NOT_FOUND || opened == ERROR_KEY_DELETED ? Restored::Done : Restored::Failed;
        Restored restored = Restored::Left;
        if (Trusted(journal)
            && (RegQueryValueExA(journal, kRunEndedValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS
                || !RunIsAlive(id))) {
            restored = RestoreRecord(journal);
            if (restored == Restored::Done)
                RegDeleteValueA(journal, nullptr);
        }
        RegCloseKey(journal);
        return restored;
    }

    // The write back of a journal's record, when the key lacks its name.
    Restored RestoreRecord(HKEY journal)
    {
        DWORD length = 0;
        const LONG read = ReadJournal(journal, length);
        // No record: the run died before it journaled a value, or after the
        // value it journaled was deleted by another program.
        if (read == ERROR_FILE_NOT_FOUND)
            return Restored::Done;
        if (read == ERROR_CALL_NOT_IMPLEMENTED)
            return Restored::Stub;
        if (read != ERROR_SUCCESS || !Room(kNameRoomBytes))
            return Restored::Failed;
        BYTE* const record = data_ + kPartialHeader;
        // A record this run's functions cannot have written holds nothing
        // they can write back.
        if (!ReadRecord(record, length, r_.charBytes, record_))
            return Restored::Done;
        const unsigned char* const name = RecordName(record);
        const BYTE* const data = RecordData(record);
        // The key holds the name: the run died before the value's delete or
        // after its write, or another program has written the name since.
        const LONG holds = Holds(name, static_cast<DWORD>(record_.nameBytes));
        if (holds == ERROR_SUCCESS)
            return Restored::Done;
        if (holds != ERROR_FILE_NOT_FOUND)
            return holds == ERROR_CALL_NOT_IMPLEMENTED ? Restored::Stub : Restored::Failed;
        return WriteBack(name, data) ? Restored::Done : Restored::Failed;
    }

    // Reads a journal's record into the data buffer, kPartialHeader bytes in.
    LONG ReadJournal(HKEY journal, DWORD& length)
    {
        if (data_ == nullptr && !DataRoom(kPartialHeader + kRecordHeader + kFirstDataRoom))
            return ERROR_NOT_ENOUGH_MEMORY;
        for (;;) {
            DWORD needed = 0;
            if (r_.nativeQuery != nullptr) {
                const WCHAR unnamed = 0;
                const CountedName counted = {0, 0, &unnamed};
                const LONG status = r_.nativeQuery(journal, &counted, kPartialInformation, data_, capacity_, &needed);
                if (status == 0) {
                    length = ReadWord(data_ + 8);
                    return length <= capacity_ - kPartialHeader ? ERROR_SUCCESS : ERROR_INVALID_DATA;
                }
                if (status == kNameNotFound)
                    return ERROR_FILE_NOT_FOUND;
                if (status == kNotImplemented)
                    return ERROR_CALL_NOT_IMPLEMENTED;
                if (status != kBufferOverflow)
                    return ERROR_INVALID_FUNCTION;
            } else {
                DWORD type = 0;
                length = capacity_ - kPartialHeader;
                const LONG status = r_.ansiQuery(journal, nullptr, nullptr, &type, data_ + kPartialHeader, &length);
                if (status != ERROR_MORE_DATA)
                    return status;
                if (length > 0x7FFFFFFF - kPartialHeader)
                    return ERROR_INVALID_DATA;
                needed = kPartialHeader + length;
            }
            if (!GrowFor(needed))
                return ERROR_NOT_ENOUGH_MEMORY;
        }
    }

    HKEY key_;
    const Registry& r_;
    HANDLE heap_;
    // The names listed: t_.block, t_.names, t_.order and t_.count are its fields.
    NameTable t_ = {};
    DWORD used_ = 0;
    DWORD capacityBytes_ = 0;
    std::size_t tableRoom_ = 0;
    std::size_t named_ = 0;
    // The record of the value in flight: header, name and data.
    BYTE* data_ = nullptr;
    DWORD capacity_ = 0;
    DWORD recordLength_ = 0;
    JournalEntry record_ = {};
    Journal journal_;
    bool lost_ = false; // a value is out of the key, in the journal
};

// One run through `registry`: 1 or 0 as the export returns, or -1 when a
// stub answered the first call, before anything was listed.
// First the journals of runs that died are put back. A listing that another
// program's delete shifted can pass over the named value itself: the run
// would take the key for one without it and leave it as it is. So a named
// value the listing did not give is looked up by its name, and when the key
// holds it the run lists the key again, up to three times in all; then it
// gives up with 0, having changed nothing.
[[gnu::noinline]] int RunWith(HKEY key, const Registry& registry, const char* firstName)
{
    {
        Run recovery(key, registry, GetProcessHeap());
        const int recovered = recovery.Recover();
        if (recovered != 1)
            return recovered;
    }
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
