// EnumExchangeExt's journal: a run's own key, its id, and what tells a dead
// run's journal from a live one's and a trusted one from a planted one
// (exchange_journal.h).
#include "exchange_journal.h"

#include "exchange_registry.h"
#include "journal_trust.h"

namespace qsetup {
namespace {

using namespace quillet;

// A run whose journal's name is taken already (by a planted key, say) draws
// another id; a few draws, since a random id meets a taken name only where
// someone knew the draw.
constexpr int kIdDraws = 4;
// The access that reads a process's times on Vista and later, granted more
// widely than PROCESS_QUERY_INFORMATION; older systems refuse it.
constexpr DWORD kQueryLimitedInformation = 0x1000;

// The security descriptor of the journals' key and of each journal.
constexpr JournalSecurity kJournalSecurity = MakeJournalSecurity();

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

} // namespace

// The run is under way when its process is running and is the one that was
// created when the id says. A process of that id created at another time
// took the id after the run's process ended; a process that has ended but
// that someone still holds a handle to is over. A process that cannot be
// looked at (another user's, on systems that do not give its times to this
// caller) is taken for the run's.
bool RunIsAlive(const RunId& id)
{
    UniqueObject process(OpenProcess(SYNCHRONIZE | kQueryLimitedInformation, FALSE, id.process));
    if (!process && GetLastError() != ERROR_INVALID_PARAMETER)
        process.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id.process));
    if (!process)
        return GetLastError() != ERROR_INVALID_PARAMETER; // no process has the id
    const std::uint64_t created = CreatedAt(process.get());
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT
           && (created == 0 || id.created == 0 || created == id.created);
}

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

// The NT family refuses to delete a key that has a subkey, so another run's
// journal keeps it; the 95 family deletes a key with its subkeys, so there
// the run looks first.
void DeleteJournalsIfEmpty(bool nt)
{
    if (!nt) {
        UniqueKey journals;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kJournalKey, 0, KEY_READ, journals.put()) != ERROR_SUCCESS)
            return;
        DWORD subkeys = 1;
        const LONG status = RegQueryInfoKeyA(journals.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS || subkeys != 0)
            return;
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kJournalKey);
}

bool Journal::Open(bool nt)
{
    nt_ = nt;
    const RunId id = {GetCurrentProcessId(), CreatedAt(GetCurrentProcess()), 0};
    memcpy(path_, kJournalKey, sizeof kJournalKey - 1);
    path_[sizeof kJournalKey - 1] = '\\';
    char* const name = path_ + sizeof kJournalKey;
    SECURITY_ATTRIBUTES security = {sizeof security, const_cast<unsigned char*>(kJournalSecurity.bytes), FALSE};
    for (int draw = 0; draw < kIdDraws; ++draw) {
        UniqueKey journals;
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kJournalKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_CREATE_SUB_KEY | READ_CONTROL, &security, journals.put(), &disposition)
            != ERROR_SUCCESS)
            return false;
        if (disposition != REG_CREATED_NEW_KEY && !Trusted(journals.get()))
            return false;
        RunId drawn = id;
        drawn.random = RandomBits();
        FormatRunId(name, drawn);
        // Another run that finds the journals' key empty deletes it: a
        // create that meets that delete half way is tried again too.
        if (RegCreateKeyExA(journals.get(), name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, &security,
                            key_.put(), &disposition)
            != ERROR_SUCCESS)
            continue;
        if (disposition == REG_CREATED_NEW_KEY)
            return true;
        // Someone else's key under the run's name: it is not the run's to
        // write or delete.
        key_.reset();
    }
    return false;
}

void Journal::Close(bool keep)
{
    if (!key_)
        return;
    if (keep)
        RegSetValueExA(key_.get(), kRunEndedValue, 0, REG_NONE, nullptr, 0);
    key_.reset();
    if (!keep) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_);
        DeleteJournalsIfEmpty(nt_);
    }
}

} // namespace qsetup
