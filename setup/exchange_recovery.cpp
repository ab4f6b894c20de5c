// Recovery of dead EnumExchangeExt runs' journals (exchange_recovery.h).
#include "exchange_recovery.h"

#include "exchange_journal.h"
#include "journal_record.h"
#include "record_buffer.h"
#include "unique_handle.h"

namespace qsetup {
namespace {

using namespace quillet;

// What became of a journal: put back (or nothing to put back), left (to a
// run under way, or as a key no trusted run wrote), or not written back.
enum class Restored { Done, Left, Failed, Stub };

class Recovery {
public:
    Recovery(HKEY key, const Registry& registry) : key_(key), r_(registry) {}

    int Run()
    {
        UniqueKey journals;
        const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kJournalKey, 0, KEY_READ | KEY_WRITE, journals.put());
        if (opened == ERROR_FILE_NOT_FOUND)
            return 1;
        // Journals this caller may not read or clear, or a journals' key
        // that others than the system and the administrators may write (or
        // own, and so make writable), whose journals anyone of them may have
        // planted: nothing is written back from it, and nothing is moved,
        // since a run's own journal there would be theirs to change.
        if (opened != ERROR_SUCCESS || !Trusted(journals.get()))
            return 0;
        int result = 1;
        for (DWORD index = 0; result == 1;) {
            char name[kRunIdCharacters + 2];
            DWORD characters = sizeof name;
            const LONG status = RegEnumKeyExA(journals.get(), index, name, &characters, nullptr, nullptr, nullptr,
                                              nullptr);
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
            const Restored restored = RestoreFrom(journals.get(), name, id);
            if (restored == Restored::Left) {
                ++index;
                continue;
            }
            if (restored != Restored::Done)
                result = restored == Restored::Stub ? -1 : 0;
            else if (RegDeleteKeyA(journals.get(), name) != ERROR_SUCCESS)
                ++index; // the next journal takes the place of one deleted
        }
        journals.reset();
        if (result == 1)
            DeleteJournalsIfEmpty(r_.charBytes != 1);
        return result;
    }

private:
    // Writes back the value of a dead run's journal when the key does not
    // hold that name, then deletes the journal's record, so that a journal
    // whose key cannot be deleted (a subkey under it, say) is put back once.
    Restored RestoreFrom(HKEY journals, const char* name, const RunId& id)
    {
        UniqueKey journal;
        // Gone: another run's recovery took it, or its key was deleted.
        const LONG opened = RegOpenKeyExA(journals, name, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | READ_CONTROL,
                                          journal.put());
        if (opened != ERROR_SUCCESS)
            return opened == ERROR_FILE_NOT_FOUND || opened == ERROR_KEY_DELETED ? Restored::Done : Restored::Failed;
        Restored restored = Restored::Left;
        if (Trusted(journal.get())
            && (RegQueryValueExA(journal.get(), kRunEndedValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS
                || !RunIsAlive(id))) {
            restored = RestoreRecord(journal.get());
            if (restored == Restored::Done)
                RegDeleteValueA(journal.get(), nullptr);
        }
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
        if (read != ERROR_SUCCESS)
            return Restored::Failed;
        BYTE* const record = buffer_.data() + kPartialHeader;
        JournalEntry entry = {};
        // A record this run's functions cannot have written holds nothing
        // they can write back.
        if (!ReadRecord(record, length, r_.charBytes, entry))
            return Restored::Done;
        // The name, with its NUL behind it, two bytes ahead of where the
        // record holds it: over the header, which is read already, and clear
        // of the data, which starts behind the name.
        unsigned char* const name = record + kRecordHeader - 2;
        for (std::size_t i = 0; i < entry.nameBytes; ++i)
            name[i] = record[kRecordHeader + i];
        for (DWORD b = 0; b < r_.charBytes; ++b)
            name[entry.nameBytes + b] = 0;
        BYTE* const data = record + entry.dataOffset;
        for (std::size_t i = 0; i < kDataGuardBytes; ++i)
            data[entry.dataLength + i] = kDataGuard;
        // The key holds the name: the run died before the value's delete or
        // after its write, or another program has written the name since.
        const LONG holds = Holds(key_, r_, name, static_cast<DWORD>(entry.nameBytes));
        if (holds == ERROR_SUCCESS)
            return Restored::Done;
        if (holds != ERROR_FILE_NOT_FOUND)
            return holds == ERROR_CALL_NOT_IMPLEMENTED ? Restored::Stub : Restored::Failed;
        return WriteValue(key_, r_, name, entry.type, data, static_cast<DWORD>(entry.dataLength)) ? Restored::Done
                                                                                                  : Restored::Failed;
    }

    // Reads a journal's record into the buffer, kPartialHeader bytes in.
    LONG ReadJournal(HKEY journal, DWORD& length)
    {
        if (buffer_.data() == nullptr && !buffer_.Make(kPartialHeader + kRecordHeader + kFirstDataRoom))
            return ERROR_NOT_ENOUGH_MEMORY;
        for (;;) {
            DWORD needed = 0;
            BYTE* const data = buffer_.data();
            const DWORD capacity = buffer_.capacity();
            if (r_.nativeQuery != nullptr) {
                const WCHAR unnamed = 0;
                const CountedName counted = {0, 0, &unnamed};
                const LONG status = r_.nativeQuery(journal, &counted, kPartialInformation, data, capacity, &needed);
                if (status == 0) {
                    length = ReadWord(data + 8);
                    return length <= capacity - kPartialHeader ? ERROR_SUCCESS : ERROR_INVALID_DATA;
                }
                if (status == kNameNotFound)
                    return ERROR_FILE_NOT_FOUND;
                if (status == kNotImplemented)
                    return ERROR_CALL_NOT_IMPLEMENTED;
                if (status != kBufferOverflow)
                    return ERROR_INVALID_FUNCTION;
            } else {
                DWORD type = 0;
                length = capacity - kPartialHeader;
                const LONG status = r_.ansiQuery(journal, nullptr, nullptr, &type, data + kPartialHeader, &length);
                if (status != ERROR_MORE_DATA)
                    return status;
                if (length > 0x7FFFFFFF - kPartialHeader)
                    return ERROR_INVALID_DATA;
                needed = kPartialHeader + length;
            }
            if (!buffer_.GrowFor(needed))
                return ERROR_NOT_ENOUGH_MEMORY;
        }
    }

    HKEY key_;
    const Registry& r_;
    RecordBuffer buffer_;
};

} // namespace

int RecoverJournals(HKEY key, const Registry& registry)
{
    Recovery recovery(key, registry);
    return recovery.Run();
}

} // namespace qsetup
