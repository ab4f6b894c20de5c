// EnumExchangeExt's journal: before a value leaves the extension key, a copy
// of it (its record, journal_record.h) goes to a key of the run's own outside
// the extension key, and the next run writes back a journaled value that a
// run which died left out of the key (exchange_recovery.h).
//
// The journals: a subkey for each run that is moving values, named by the
// run's id, under a key of their own. It is in the same hive as the extension
// key (SOFTWARE, and under WoW64 the same 32-bit view), so that whatever of
// the hive reaches the disk holds a value's journal entry whenever it holds
// that value's delete. The mail client reads the extension key alone.
#pragma once

#include <windows.h>

#include "footprint.h"
#include "journal_record.h"
#include "unique_handle.h"

namespace qsetup {

inline constexpr char kJournalKey[] = QUILLET_EXCHANGE_JOURNAL_KEY;

// Whether the run of this id may still be under way.
bool RunIsAlive(const quillet::RunId& id);

// Whether a key (opened with READ_CONTROL) may hold journals: owned by the
// system or the administrators, and writable by no one else (journal_trust.h).
bool Trusted(HKEY key);

// Deletes the journals' key when no run's journal is in it; `nt` for the NT
// family's registry.
void DeleteJournalsIfEmpty(bool nt);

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
    bool Open(bool nt);

    // The record of the value in flight, in place of the one before.
    bool Write(const BYTE* record, DWORD length)
    {
        return RegSetValueExA(key_.get(), nullptr, 0, REG_BINARY, record, length) == ERROR_SUCCESS;
    }

    // The value journaled last is gone from the key by another program's
    // delete: the journal must not bring it back.
    void Forget() { RegDeleteValueA(key_.get(), nullptr); }

    // Ends the run's journal: deleted, with the journals' key when it is
    // empty, unless `keep` (a value is out of the key, for the next call to
    // write back); a journal kept says that its run is over, since the
    // run's process may live on.
    void Close(bool keep);

private:
    quillet::UniqueKey key_;
    bool nt_ = true;
    char path_[sizeof kJournalKey + quillet::kRunIdCharacters + 1];
};

} // namespace qsetup
