// RecoverExchangeJournals: the removal's pass over EnumExchangeExt's
// journals. qsetup writes them and puts a dead run's value back at its next
// call; after the removal there may be no next call, so the removal does it
// once more, with its own code: the two DLLs share the record's layout
// (journal_record.h), never code.
#include <windows.h>

#include "footprint.h"
#include "journal_record.h"
#include "journal_trust.h"
#include "product_value.h"
#include "recover_journals.h"
#include "unique_handle.h"

namespace qremove {
namespace {

using namespace quillet;

// The access that reads a process's times on Vista and later; older systems
// refuse it, and take PROCESS_QUERY_INFORMATION instead.
constexpr DWORD kQueryLimitedInformation = 0x1000;
// What follows the data in the buffer, so that a text write takes exactly
// the data's length (the platform's text writes look at the unit after it).
constexpr BYTE kDataGuard = 0xFF;
constexpr DWORD kDataGuardBytes = 2;

using QueryW = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD*, DWORD*, BYTE*, DWORD*);
using SetW = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);

template <typename F>
F Find(const char* name)
{
    const HMODULE advapi = GetModuleHandleA("ADVAPI32.dll");
    return advapi != nullptr ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(advapi, name))) : nullptr;
}

std::uint64_t CreatedAt(HANDLE process)
{
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// Whether the run of this id may still be under way: a process of its id
// runs that was created when the id says (as qsetup tells it).
bool RunIsAlive(const RunId& id)
{
    UniqueObject process(OpenProcess(SYNCHRONIZE | kQueryLimitedInformation, FALSE, id.process));
    if (!process && GetLastError() != ERROR_INVALID_PARAMETER)
        process.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id.process));
    if (!process)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    const std::uint64_t created = CreatedAt(process.get());
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT
           && (created == 0 || id.created == 0 || created == id.created);
}

// Whether a key (opened with READ_CONTROL) may hold journals, by the rule
// qsetup follows (journal_trust.h); true on the 95 family, which keeps no
// security.
bool Trusted(HKEY key)
{
    using GetSecurity = LONG(WINAPI*)(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD*);
    const GetSecurity get = Find<GetSecurity>("RegGetKeySecurity");
    if (get == nullptr)
        return true;
    BYTE sd[1024];
    DWORD size = sizeof sd;
    const LONG status = get(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd, &size);
    if (status == ERROR_CALL_NOT_IMPLEMENTED)
        return true;
    return status == ERROR_SUCCESS && OnlyTrustedMayWrite(sd, size < sizeof sd ? size : sizeof sd);
}

// Writes the value the record holds back into the extension key, unless the
// key holds that name (written since by another program, or never taken
// out) or the value is the product's. False when the write failed twice.
bool PutBack(HKEY extensions, const BYTE* record, const JournalEntry& entry, std::size_t width, BYTE* name)
{
    memcpy(name, record + kRecordHeader, entry.nameBytes);
    name[entry.nameBytes] = 0;
    name[entry.nameBytes + 1] = 0;
    if (NamesProductValue(name, entry.nameBytes, width))
        return true;
    const BYTE* const data = record + entry.dataOffset;
    const DWORD length = static_cast<DWORD>(entry.dataLength);
    if (width == 2) {
        const QueryW query = Find<QueryW>("RegQueryValueExW");
        const SetW set = Find<SetW>("RegSetValueExW");
        const auto* const wide = reinterpret_cast<const WCHAR*>(name);
        if (query == nullptr || set == nullptr)
            return false;
        const LONG holds = query(extensions, wide, nullptr, nullptr, nullptr, nullptr);
        if (holds != ERROR_FILE_NOT_FOUND)
            return holds == ERROR_SUCCESS || holds == ERROR_MORE_DATA;
        for (int attempt = 0; attempt < 2; ++attempt)
            if (set(extensions, wide, 0, entry.type, data, length) == ERROR_SUCCESS)
                return true;
        return false;
    }
    const auto* const ansi = reinterpret_cast<const char*>(name);
    const LONG holds = RegQueryValueExA(extensions, ansi, nullptr, nullptr, nullptr, nullptr);
    if (holds != ERROR_FILE_NOT_FOUND)
        return holds == ERROR_SUCCESS || holds == ERROR_MORE_DATA;
    for (int attempt = 0; attempt < 2; ++attempt)
        if (RegSetValueExA(extensions, ansi, 0, entry.type, data, length) == ERROR_SUCCESS)
            return true;
    return false;
}

// One dead run's journal: its value put back, then its record deleted.
// False when the journal must stay (its value could not be written back).
bool Recover(HKEY extensions, HKEY journal)
{
    DWORD type = 0;
    DWORD length = 0;
    const LONG sized = RegQueryValueExA(journal, nullptr, nullptr, &type, nullptr, &length);
    if (sized == ERROR_FILE_NOT_FOUND)
        return true; // no record: nothing was out of the key
    if (sized != ERROR_SUCCESS || length > 0x7FFFFFFF - kRegistryNameMaxCharacters * 2 - 8)
        return false;
    const HANDLE heap = GetProcessHeap();
    // The record and the guard behind it, then room for its name and a NUL.
    const DWORD room = length + kDataGuardBytes + kRegistryNameMaxCharacters * 2 + 2;
    BYTE* const record = static_cast<BYTE*>(HeapAlloc(heap, 0, room));
    if (record == nullptr)
        return false;
    bool recovered = false;
    DWORD read = length;
    if (RegQueryValueExA(journal, nullptr, nullptr, &type, record, &read) == ERROR_SUCCESS && read == length) {
        record[length] = kDataGuard;
        record[length + 1] = kDataGuard;
        const std::size_t width = RecordWidth(record, length);
        JournalEntry entry = {};
        // A record no run writes holds nothing to put back.
        recovered = width == 0 || !ReadRecord(record, length, width, entry)
                    || PutBack(extensions, record, entry, width, record + length + kDataGuardBytes);
    }
    HeapFree(heap, 0, record);
    if (recovered)
        RegDeleteValueA(journal, nullptr);
    return recovered;
}

void DeleteJournalsIfEmpty()
{
    DWORD subkeys = 1;
    LONG status = ERROR_FILE_NOT_FOUND;
    {
        UniqueKey journals;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, QUILLET_EXCHANGE_JOURNAL_KEY, 0, KEY_READ, journals.put())
            != ERROR_SUCCESS)
            return;
        status = RegQueryInfoKeyA(journals.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
    }
    // The 95 family deletes a key with its subkeys: a journal left in it
    // keeps it.
    if (status == ERROR_SUCCESS && subkeys == 0)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, QUILLET_EXCHANGE_JOURNAL_KEY);
}

} // namespace

void RecoverExchangeJournals()
{
    {
        UniqueKey journals;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, QUILLET_EXCHANGE_JOURNAL_KEY, 0, KEY_READ | KEY_WRITE, journals.put())
            != ERROR_SUCCESS)
            return;
        // A journals' key that others may write holds nothing to trust: it
        // is left as it is.
        if (!Trusted(journals.get()))
            return;
        UniqueKey extensions;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, QUILLET_EXTENSIONS_KEY, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, extensions.put());
        for (DWORD index = 0;;) {
            char name[kRunIdCharacters + 2];
            DWORD characters = sizeof name;
            const LONG status = RegEnumKeyExA(journals.get(), index, name, &characters, nullptr, nullptr, nullptr,
                                              nullptr);
            if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
                break;
            RunId id = {};
            bool recovered = false;
            if (status == ERROR_SUCCESS && ParseRunId(name, characters, id)) {
                UniqueKey journal;
                if (RegOpenKeyExA(journals.get(), name, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | READ_CONTROL,
                                  journal.put())
                        == ERROR_SUCCESS
                    && Trusted(journal.get())) {
                    const bool dead = RegQueryValueExA(journal.get(), kRunEndedValue, nullptr, nullptr, nullptr,
                                                       nullptr)
                                          == ERROR_SUCCESS
                                      || !RunIsAlive(id);
                    // Without the extension key nothing can be put back: the
                    // journal waits.
                    recovered = dead && extensions && Recover(extensions.get(), journal.get());
                }
            }
            if (!recovered || RegDeleteKeyA(journals.get(), name) != ERROR_SUCCESS)
                ++index; // else the next journal takes the place of the one deleted
        }
    }
    DeleteJournalsIfEmpty();
}

} // namespace qremove
