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
// Before a value leaves the key, a copy of it goes to the run's journal
// (exchange_journal.h), and every call first writes back what runs that died
// left out of the key (exchange_recovery.h). The registry functions are of
// one width, wide on the NT family (exchange_registry.h).
#include <windows.h>

#include "quillet_setup.h"
#include "exchange_journal.h"
#include "exchange_recovery.h"
#include "exchange_registry.h"
#include "footprint.h"
#include "journal_record.h"
#include "listed_names.h"
#include "move_order.h"
#include "record_buffer.h"
#include "unique_handle.h"

namespace qsetup {
namespace {

using namespace quillet;

constexpr char kExtensionsKey[] = QUILLET_EXTENSIONS_KEY;

// Further looks at the key after the moves, each moving what still stands
// ahead of the named value.
constexpr int kFurtherLooks = 3;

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
        if (!buffer_.Make(kRecordHeader + kFirstDataRoom))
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

    // Whether the key holds a value of this name (exchange_registry.h).
    LONG Holds(const unsigned char* name, DWORD bytes) { return qsetup::Holds(key_, r_, name, bytes); }

    // Reads the value by its name into the data buffer as a journal record:
    // the name as the key stores it, its type and its data.
    Move Read(const ListedName& entry)
    {
        BYTE* data = buffer_.data();
        const unsigned char* const name = t_.block + entry.offset;
        const DWORD offset = static_cast<DWORD>(DataOffsetFor(entry.bytes));
        for (;;) {
            DWORD needed = 0;
            if (r_.nativeQuery != nullptr) {
                const CountedName counted = {static_cast<USHORT>(entry.bytes), static_cast<USHORT>(entry.bytes), name};
                const LONG status = r_.nativeQuery(key_, &counted, kFullInformation, data, buffer_.capacity(), &needed);
                if (status == 0)
                    break;
                if (status == kNameNotFound)
                    return Move::Gone;
                if (status != kBufferOverflow)
                    return Move::Failed;
            } else {
                // The 95 family's read gives the data alone, put behind the
                // header and the name as listed.
                if (buffer_.capacity() < offset && !buffer_.Make(offset + kFirstDataRoom))
                    return Move::Failed;
                data = buffer_.data();
                DWORD type = 0;
                DWORD length = buffer_.capacity() - offset;
                const LONG status = r_.ansiQuery(key_, reinterpret_cast<const char*>(name), nullptr, &type,
                                                 data + offset, &length);
                if (status == ERROR_SUCCESS) {
                    WriteWord(data + kRecordType, type);
                    WriteWord(data + kRecordDataOffset, offset);
                    WriteWord(data + kRecordDataLength, length);
                    WriteWord(data + kRecordNameLength, entry.bytes);
                    memcpy(data + kRecordHeader, name, entry.bytes);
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
            if (!buffer_.GrowFor(needed))
                return Move::Failed;
            data = buffer_.data();
        }
        WriteWord(data + kRecordMark, kRecordMarkBase | r_.charBytes);
        const DWORD dataOffset = ReadWord(data + kRecordDataOffset);
        const DWORD dataLength = ReadWord(data + kRecordDataLength);
        if (dataOffset > buffer_.capacity() || dataLength > buffer_.capacity() - dataOffset)
            return Move::Failed;
        recordLength_ = dataOffset + dataLength;
        // The key finds a value by its name with letter case ignored, one
        // unit for one: the name it stores is as long as the one listed.
        if (!ReadRecord(data, recordLength_, r_.charBytes, record_) || record_.nameBytes != entry.bytes)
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
        return WriteValue(key_, r_, name, record_.type, data, static_cast<DWORD>(record_.dataLength));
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
        BYTE* const record = buffer_.data();
        const unsigned char* const name = RecordName(record);
        const BYTE* const data = RecordData(record);
        if (!journal_.Write(record, recordLength_))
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
    RecordBuffer buffer_;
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
    const int recovered = RecoverJournals(key, registry);
    if (recovered != 1)
        return recovered;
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

    UniqueKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kExtensionsKey, 0, KEY_READ | KEY_WRITE, key.put()) != ERROR_SUCCESS)
        return 0;

    Registry registry;
    const bool wide = FindWideRegistry(registry);
    int result = wide ? RunWith(key.get(), registry, firstName) : -1;
    if (result < 0) {
        UseAnsi(registry);
        result = RunWith(key.get(), registry, firstName);
    }
    return result;
}