// EnumExchangeExt's journals against what other programs do with them: a
// process that holds named objects of a dead run's id or plants a key under
// the journals' key (run as another process would, the helper below), a
// journal whose key cannot be deleted, a journal whose value cannot be
// written back or that another run takes first, a value written again or
// deleted by another program around a run that died.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child_test.h"
#include "exchange_key.h"
#include "exchange_killed.h"
#include "fixtures.h"
#include "import_patch.h"
#include "quillet_setup.h"

using namespace exchange_key;
using namespace harness;
using namespace probe;

namespace {

constexpr char kOtherVariable[] = "QUILLET_JOURNAL_OTHER";
constexpr DWORD kDeadlineMs = 60 * 1000;
const std::wstring kNamed = L"QuilletGuard";

// A key with the named value in the middle of both listings, and values
// before and after it.
const std::vector<Value> kKey = {
    Text(L"Alpha", L"alpha.dll"),
    Text(L"QuilletGuard", L"4.0;C:\\\u4E2D\u6587\\qguard.dll;1"),
    Text(L"Mike", L"mike.dll"),
    Raw(L"Zulu", REG_BINARY, {0, 1, 2, 0xFF}),
};

// The names of the journals in the journals' key.
std::vector<std::string> JournalIds()
{
    std::vector<std::string> ids;
    UniqueKey journals;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kJournalPath, 0, KEY_READ, journals.put()) != ERROR_SUCCESS)
        return ids;
    for (DWORD i = 0;; ++i) {
        char id[256];
        DWORD length = sizeof id;
        if (RegEnumKeyExA(journals.get(), i, id, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        ids.emplace_back(id, length);
    }
    return ids;
}

// The DLL loaded in this process, with its export.
struct Dll {
    UniqueLibrary library = LoadTestLibrary("qsetup.dll");
    QSETUP_SETUP_FORM enumExchangeExt = library ? Export<QSETUP_SETUP_FORM>(library.get(), "EnumExchangeExt") : nullptr;
    int Call()
    {
        char text[] = "QuilletGuard";
        return enumExchangeExt(nullptr, nullptr, text);
    }
};

// The next caller: this process, the DLL as it is.
int NextCall()
{
    Dll dll;
    if (dll.enumExchangeExt == nullptr) {
        ADD_FAILURE() << "qsetup.dll or its EnumExchangeExt cannot be had";
        return -1;
    }
    return dll.Call();
}

// Leaves the named value out of the key, in the journal of a run that died
// between its delete and its write: the id of that journal.
std::string LeaveTheNamedValueOut()
{
    MakeKey(kKey);
    DWORD code = 0;
    EXPECT_TRUE(exchange_killed::RunKilledChild("2", code));
    EXPECT_EQ(code, exchange_killed::kKilledCode + 2) << "the child did not end before its first write";
    ExpectKeyHolds(Without(kKey, kNamed));
    const std::vector<std::string> ids = JournalIds();
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? std::string() : ids.front();
}

// Another process that holds a named object, or plants a key, for the test:
// this program started on the disabled test below.
class OtherProcess {
public:
    // Starts it: `action` "mutex" or "event" holds a mutex (owned) or an
    // event of that name until Stop; "key" creates HKEY_LOCAL_MACHINE\name.
    // Waits until it has done so.
    testing::AssertionResult Start(const std::string& action, const std::string& name)
    {
        static int started = 0;
        base_ = "QuilletJournalOther-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++started);
        what_ = "the other process (" + action + " " + name + ")";
        ready_ = CreateEventA(nullptr, TRUE, FALSE, (base_ + "-ready").c_str());
        quit_ = CreateEventA(nullptr, TRUE, FALSE, (base_ + "-quit").c_str());
        if (ready_ == nullptr || quit_ == nullptr)
            return testing::AssertionFailure() << "CreateEventA failed: " << GetLastError();
        const testing::AssertionResult ran = child_.Start("ExchangeJournalOther.DISABLED_HoldOrPlant", kOtherVariable,
                                                          action + "|" + base_ + "|" + name);
        if (!ran)
            return ran;
        const HANDLE both[2] = {ready_, child_.process()};
        if (WaitForMultipleObjects(2, both, FALSE, kDeadlineMs) != WAIT_OBJECT_0)
            return testing::AssertionFailure()
                   << what_ << " did not get ready within " << kDeadlineMs / 1000 << " s, or ended";
        return testing::AssertionSuccess();
    }

    testing::AssertionResult Stop()
    {
        SetEvent(quit_);
        DWORD code = 1;
        const testing::AssertionResult waited = child_.Wait(kDeadlineMs, what_, code);
        if (!waited)
            return waited;
        return code == 0 ? testing::AssertionSuccess() : testing::AssertionFailure() << what_ << " ended with " << code;
    }

    OtherProcess() = default;
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    ~OtherProcess()
    {
        if (quit_ != nullptr)
            SetEvent(quit_);
        if (child_.process() != nullptr)
            WaitForSingleObject(child_.process(), kDeadlineMs);
        for (HANDLE h : {ready_, quit_})
            if (h != nullptr)
                CloseHandle(h);
    }

private:
    ChildTest child_;
    std::string base_;
    std::string what_;
    HANDLE ready_ = nullptr;
    HANDLE quit_ = nullptr;
};

// What a run of this process would draw as its id: the process, its
// creation time and the given random bits, as 40 hexadecimal digits.
std::string IdOfThisProcess(unsigned long long random)
{
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    EXPECT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) << GetLastError();
    char id[41];
    std::snprintf(id, sizeof id, "%08lX%08lX%08lX%016llX", GetCurrentProcessId(), created.dwHighDateTime,
                  created.dwLowDateTime, random);
    return id;
}

int draws = 0; // the DLL's draws of random bits
BOOLEAN WINAPI PredictableRandom(void* buffer, ULONG length)
{
    std::memset(buffer, draws++ == 0 ? 0x11 : 0x22, length);
    return TRUE;
}

FARPROC FindPredictableRandom(decltype(&GetProcAddress) real, HMODULE module, LPCSTR name)
{
    if (HIWORD(name) != 0 && lstrcmpA(name, "SystemFunction036") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&PredictableRandom));
    return real(module, name);
}

int failedWrites = 0; // the DLL's writes of the named value, refused
LONG WINAPI RefusingSetValueW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD length)
{
    if (name != nullptr && kNamed == name) {
        ++failedWrites;
        return ERROR_ACCESS_DENIED;
    }
    return RegSetValueExW(key, name, reserved, type, data, length);
}

FARPROC FindRefusingWrite(decltype(&GetProcAddress) real, HMODULE module, LPCSTR name)
{
    if (HIWORD(name) != 0 && lstrcmpA(name, "RegSetValueExW") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RefusingSetValueW));
    return real(module, name);
}

} // namespace

// The other process: does what its variable says ("ACTION|BASE|NAME"), sets
// the event BASE-ready, and holds what it made until the event BASE-quit.
TEST(ExchangeJournalOther, DISABLED_HoldOrPlant)
{
    char value[1024] = {};
    GetEnvironmentVariableA(kOtherVariable, value, sizeof value);
    const std::string v = value;
    const size_t first = v.find('|'), second = v.find('|', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        ExitProcess(2);
    const std::string action = v.substr(0, first), base = v.substr(first + 1, second - first - 1),
                      name = v.substr(second + 1);
    const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, (base + "-ready").c_str());
    const HANDLE quit = OpenEventA(SYNCHRONIZE, FALSE, (base + "-quit").c_str());
    HANDLE held = nullptr;
    if (action == "mutex") {
        held = CreateMutexA(nullptr, TRUE, name.c_str());
    } else if (action == "event") {
        held = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    } else if (action == "journal") {
        // "JOURNALS-SDDL*JOURNAL-SDDL*ID": the journals' key and a journal,
        // each with the security descriptor given, the journal holding a
        // record of the value "Planted" as a run writes one.
        const size_t star = name.find('*'), star2 = name.find('*', star + 1);
        const std::string sddl[2] = {name.substr(0, star), name.substr(star + 1, star2 - star - 1)};
        const std::string paths[2] = {kJournalPath, std::string(kJournalPath) + "\\" + name.substr(star2 + 1)};
        UniqueKey keys[2];
        for (int k = 0; k < 2; ++k) {
            PSECURITY_DESCRIPTOR sd = nullptr;
            if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl[k].c_str(), SDDL_REVISION_1, &sd, nullptr))
                ExitProcess(5);
            // Wine takes no security descriptor at a key's creation: it is
            // set on the key made.
            SECURITY_ATTRIBUTES attributes = {sizeof attributes, sd, FALSE};
            LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, paths[k].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                          &attributes, keys[k].put(), nullptr);
            if (status == ERROR_SUCCESS)
                status = RegSetKeySecurity(keys[k].get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd);
            LocalFree(sd);
            if (status != ERROR_SUCCESS)
                ExitProcess(6);
        }
        const std::wstring planted = L"Planted";
        const std::wstring text = L"planted.dll";
        std::vector<BYTE> record(20 + planted.size() * 2);
        const DWORD header[5] = {0x4A510002, REG_SZ, static_cast<DWORD>(record.size()),
                                 static_cast<DWORD>((text.size() + 1) * 2), static_cast<DWORD>(planted.size() * 2)};
        memcpy(record.data(), header, sizeof header);
        memcpy(record.data() + 20, planted.data(), planted.size() * 2);
        const BYTE* data = reinterpret_cast<const BYTE*>(text.c_str());
        record.insert(record.end(), data, data + (text.size() + 1) * 2);
        if (RegSetValueExA(keys[1].get(), nullptr, 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size()))
            == ERROR_SUCCESS)
            held = ready;
    } else if (action == "key") {
        UniqueKey key;
        DWORD disposition = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                            &disposition)
                == ERROR_SUCCESS
            && disposition == REG_CREATED_NEW_KEY)
            held = ready;
    }
    if (ready == nullptr || quit == nullptr || held == nullptr || GetLastError() == ERROR_ALREADY_EXISTS)
        ExitProcess(3);
    SetEvent(ready);
    ExitProcess(WaitForSingleObject(quit, kDeadlineMs) == WAIT_OBJECT_0 ? 0 : 4);
}

// A run that died left the named value out of the key. Another process holds
// a mutex or an event under the names a run's mutex would have (any user may
// create one in the global namespace, and a journal's id can be read from
// the journals' key), or this process holds the dead run's process open:
// none of them is the run, and the next call puts the value back.
TEST(ExchangeJournal, WhatOthersHoldOfADeadRunDoesNotKeepItsValueOut)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    struct Row {
        const char* what;
        const char* action; // what the other process holds, or null for the dead run's process held here
        const char* prefix; // the object's name before the journal's id
    } const rows[] = {
        {"a mutex in the global namespace", "mutex", "Global\\Quillet Exchange journal "},
        {"an event in the global namespace", "event", "Global\\Quillet Exchange journal "},
        {"a mutex in the session's namespace", "mutex", "Quillet Exchange journal "},
        {"a mutex named by the id alone", "mutex", ""},
        {"the dead run's process, held open by this one", nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ChildTest dead;
        std::string id;
        if (row.action == nullptr) {
            // The run's process object outlives it while a handle to it is open.
            MakeKey(kKey);
            ASSERT_TRUE(exchange_killed::StartKilledChild(dead, "2"));
            ASSERT_EQ(WaitForSingleObject(dead.process(), kDeadlineMs), WAIT_OBJECT_0) << "the run did not end";
            DWORD code = 0;
            ASSERT_TRUE(GetExitCodeProcess(dead.process(), &code));
            ASSERT_EQ(code, exchange_killed::kKilledCode + 2);
            const std::vector<std::string> ids = JournalIds();
            ASSERT_EQ(ids.size(), 1u);
            id = ids.front();
        } else {
            id = LeaveTheNamedValueOut();
        }
        ASSERT_FALSE(HasFailure());
        OtherProcess other;
        if (row.action != nullptr) {
            ASSERT_TRUE(other.Start(row.action, row.prefix + id));
        }
        EXPECT_EQ(NextCall(), 1);
        ExpectKeyHolds(kKey);
        EXPECT_FALSE(JournalExists()) << "the dead run's journal stayed";
        EXPECT_EQ(NextCall(), 1);
        ExpectKeyHolds(kKey);
        if (row.action != nullptr) {
            EXPECT_TRUE(other.Stop());
        }
        if (HasFailure())
            return;
    }
}

// Another process took in advance the journal's name a run draws first: a
// key under that name, and an event under the names of the run's id. The
// run draws its id again, moves the key, and leaves the other's key alone.
TEST(ExchangeJournal, ANameTakenInAdvanceCostsTheRunADrawOnly)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    MakeKey(kKey);
    const std::string taken = IdOfThisProcess(0x1111111111111111ull);
    OtherProcess plant;
    ASSERT_TRUE(plant.Start("key", std::string(kJournalPath) + "\\" + taken));
    OtherProcess event;
    ASSERT_TRUE(event.Start("event", "Global\\Quillet Exchange journal " + taken));

    Dll dll;
    ASSERT_NE(dll.enumExchangeExt, nullptr);
    Interceptions hooks(dll.library.get());
    hooks.add<PROBE_INTERCEPT(GetProcAddress)>("KERNEL32.dll", &FindPredictableRandom);
    ASSERT_TRUE(hooks.complete());
    draws = 0;
    EXPECT_EQ(dll.Call(), 1);
    EXPECT_GE(draws, 2) << "the run did not draw its id from the system's random source, and again when it was taken";
    // 1 with Alpha listed first: the run moved the key (a run whose journal
    // cannot be had moves nothing and answers 0).
    ExpectKeyHolds(kKey);
    EXPECT_EQ(JournalIds(), std::vector<std::string>{taken}) << "the other's key is not left as it was, alone";
    EXPECT_TRUE(plant.Stop());
    EXPECT_TRUE(event.Stop());
}

// Another process made the journals' key, or a journal in it, with its own
// security, and put in a journal that a dead run seems to have left (its
// process is gone) holding a value the key lacks. A journals' key that
// others than the system and the administrators own or may write is not
// read, and nothing moves (a run's journal there would be theirs to change);
// a journal such a principal may have written is left alone. Only the row
// whose keys are made as a run makes them has its value written back.
TEST(ExchangeJournal, AJournalOthersMayHaveWrittenIsNotTrusted)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    const std::string asARun = "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
    struct Row {
        const char* what;
        std::string journals; // the journals' key's security
        std::string journal;  // the journal's
        int result;
        bool putBack;
    } const rows[] = {
        {"both as a run makes them", asARun, asARun, 1, true},
        {"the journals' key owned by the users", "O:BUD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)", asARun, 0, false},
        {"the journals' key writable by the users", "O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KA;;;BU)", asARun, 0,
         false},
        {"the journals' key writable by everyone, generically", "O:BAD:P(A;CI;GA;;;WD)", asARun, 0, false},
        {"a journal owned by the users", asARun, "O:BUD:P(A;;KA;;;BA)", 1, false},
        {"a journal the users may write", asARun, "O:BAD:P(A;;KA;;;BA)(A;;KW;;;BU)", 1, false},
    };
    // A run's id whose process does not exist.
    const std::string deadId = "FFFFFFF001D0000000000000ABCDEF0123456789";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MakeKey(kKey);
        {
            OtherProcess plant;
            ASSERT_TRUE(plant.Start("journal", row.journals + "*" + row.journal + "*" + deadId));
            ASSERT_TRUE(plant.Stop());
        }
        EXPECT_EQ(NextCall(), row.result);
        std::vector<Value> expected = kKey;
        if (row.putBack)
            expected.push_back(Text(L"Planted", L"planted.dll"));
        ExpectKeyHolds(expected);
        EXPECT_EQ(JournalIds(), row.putBack ? std::vector<std::string>{} : std::vector<std::string>{deadId});
        RemoveTestKey();
        if (HasFailure())
            return;
    }
}

// A dead run's journal whose key cannot be deleted (another program put a
// subkey under it): its value goes back once; the owner of the key deletes
// it afterwards, and none of the later calls brings it back.
TEST(ExchangeJournal, AJournalWhoseKeyCannotBeDeletedIsPutBackOnce)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    const std::string id = LeaveTheNamedValueOut();
    ASSERT_FALSE(HasFailure());
    {
        OtherProcess plant;
        ASSERT_TRUE(plant.Start("key", std::string(kJournalPath) + "\\" + id + "\\planted"));
        ASSERT_TRUE(plant.Stop());
    }
    EXPECT_EQ(NextCall(), 1);
    ExpectKeyHolds(kKey);
    {
        UniqueKey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, key.put()), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteValueW(key.get(), kNamed.c_str()), ERROR_SUCCESS);
    }
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1) + " after the owner's delete");
        EXPECT_EQ(NextCall(), 1);
        ExpectKeyHolds(Without(kKey, kNamed));
    }
}

// A dead run's value whose write back fails twice stays in its journal,
// byte for byte, and the call answers 0; the next call puts it back.
TEST(ExchangeJournal, AValueThatCannotBeWrittenBackKeepsItsJournal)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    LeaveTheNamedValueOut();
    ASSERT_FALSE(HasFailure());
    {
        Dll dll;
        ASSERT_NE(dll.enumExchangeExt, nullptr);
        Interceptions hooks(dll.library.get());
        hooks.add<PROBE_INTERCEPT(GetProcAddress)>("KERNEL32.dll", &FindRefusingWrite);
        ASSERT_TRUE(hooks.complete());
        failedWrites = 0;
        EXPECT_EQ(dll.Call(), 0);
        EXPECT_EQ(failedWrites, 2) << "the write back was not tried twice";
    }
    ExpectKeyHolds(Without(kKey, kNamed));
    const std::vector<Value> journaled = JournalValues();
    ASSERT_EQ(journaled.size(), 1u) << "the journal was not kept";
    EXPECT_EQ(journaled.front(), kKey[1]);
    EXPECT_EQ(NextCall(), 1);
    ExpectKeyHolds(kKey);
    EXPECT_FALSE(JournalExists());
}

// Another run's recovery takes a dead run's journal and deletes the
// journals' key between this run's listing of the journals and its open of
// that journal: nothing is left to do, and the run goes on.
TEST(ExchangeJournal, AJournalAnotherRunTookFirstIsNoFailure)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    MakeKey(kKey);
    DWORD code = 0;
    ASSERT_TRUE(exchange_killed::RunKilledChild("1", code));
    ASSERT_EQ(code, exchange_killed::kKilledCode + 1);
    ASSERT_EQ(JournalIds().size(), 1u);
    ExpectKeyHolds(kKey);

    Dll dll;
    ASSERT_NE(dll.enumExchangeExt, nullptr);
    Interceptions hooks(dll.library.get());
    static int taken = 0;
    static LONG answered = 0;
    taken = 0;
    hooks.add<PROBE_INTERCEPT(RegOpenKeyExA)>("ADVAPI32.dll", [](auto real, HKEY parent, LPCSTR path, auto... rest) {
        if (path == nullptr || lstrlenA(path) != 40)
            return real(parent, path, rest...);
        ++taken;
        EXPECT_TRUE(DeleteTree(HKEY_LOCAL_MACHINE, kJournalPath));
        // Windows answers ERROR_KEY_DELETED for a key under one deleted.
        answered = real(parent, path, rest...);
        return answered == ERROR_SUCCESS ? answered : static_cast<LONG>(ERROR_KEY_DELETED);
    });
    ASSERT_TRUE(hooks.complete());
    EXPECT_EQ(dll.Call(), 1);
    EXPECT_EQ(taken, 1) << "the run did not open the dead run's journal";
    EXPECT_NE(answered, ERROR_SUCCESS);
    ExpectKeyHolds(kKey);
    EXPECT_FALSE(JournalExists());
}

// A run died after its journal write of the named value and before its
// delete; another program then wrote the value with new data. The next call
// finds the name in the key and keeps the new data.
TEST(ExchangeJournal, AValueWrittenAfterTheRunDiedKeepsItsNewData)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    MakeKey(kKey);
    DWORD code = 0;
    ASSERT_TRUE(exchange_killed::RunKilledChild("1", code));
    ASSERT_EQ(code, exchange_killed::kKilledCode + 1);
    ASSERT_EQ(JournalValues(), std::vector<Value>{kKey[1]}) << "the journal does not hold the named value";
    const Value newer = Text(kNamed, L"5.0;C:\\\u0416\\qguard.dll;2");
    {
        UniqueKey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, key.put()), ERROR_SUCCESS);
        ASSERT_EQ(SetExactly(key.get(), newer), ERROR_SUCCESS);
    }
    EXPECT_EQ(NextCall(), 1);
    std::vector<Value> expected = Without(kKey, kNamed);
    expected.push_back(newer);
    ExpectKeyHolds(expected);
    EXPECT_FALSE(JournalExists());
}

// Another program deletes a value between the run's read of it and the
// run's delete, and the run dies before its next journal write: the value
// stays deleted after the next call.
TEST(ExchangeJournal, AValueAnotherProgramDeletedIsNotBroughtBack)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    MakeKey(kKey);
    DWORD code = 0;
    ASSERT_TRUE(exchange_killed::RunKilledChild("0/Mike", code));
    ASSERT_EQ(code, exchange_killed::kEndedBeforeJournalWrite) << "the run did not reach Mike's delete";
    ExpectKeyHolds(Without(kKey, L"Mike"));
    EXPECT_EQ(NextCall(), 1);
    ExpectKeyHolds(Without(kKey, L"Mike"));
    EXPECT_FALSE(JournalExists());
}

// The removal (qremove's UninstUnInitialize) after a run that died: another
// extension's value goes back into the key byte for byte, the product's own
// is dropped, and neither a journal nor the journals' key is left, so no
// later EnumExchangeExt call brings the product's value back. A journal of a
// run under way (its process running) is left to that run.
TEST(ExchangeJournalRemoval, PutsBackOthersValuesDropsTheProductsAndLeavesNoJournal)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    struct Row {
        const char* what;
        const char* kill;     // where the run died; null for a journal of a run under way
        const wchar_t* out;   // the value the dead run left out of the key
        bool journalsKeyLeft; // the journal under way keeps it
    } const rows[] = {
        {"the product's value out of the key", "2", kNamed.c_str(), false},
        {"another extension's value out of the key", "4", L"Alpha", false},
        {"the product's value journaled, still in the key", "1", nullptr, false},
        {"a journal of a run under way", nullptr, nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MakeKey(kKey);
        OtherProcess plant;
        if (row.kill != nullptr) {
            DWORD code = 0;
            ASSERT_TRUE(exchange_killed::RunKilledChild(row.kill, code));
            ASSERT_EQ(code, exchange_killed::kKilledCode + std::stoul(row.kill));
            ExpectKeyHolds(row.out != nullptr ? Without(kKey, row.out) : kKey);
        } else {
            // This process stands for the run: another process made its journal.
            ASSERT_TRUE(plant.Start("key", std::string(kJournalPath) + "\\" + IdOfThisProcess(0x3333333333333333ull)));
            ASSERT_TRUE(plant.Stop());
        }
        ASSERT_EQ(JournalIds().size(), 1u);
        {
            UniqueLibrary qremove = LoadTestLibrary("qremove.dll");
            const auto uninitialize = qremove ? Export<QREMOVE_HOOK>(qremove.get(), "UninstUnInitialize") : nullptr;
            ASSERT_NE(uninitialize, nullptr);
            EXPECT_EQ(uninitialize(0, 0, 0), 0);
        }
        ExpectKeyHolds(Without(kKey, kNamed));
        EXPECT_EQ(JournalExists(), row.journalsKeyLeft) << "the journals' key";
        EXPECT_EQ(JournalIds().size(), row.journalsKeyLeft ? 1u : 0u);
        // No later call brings the product's value back.
        EXPECT_EQ(NextCall(), 1);
        ExpectKeyHolds(Without(kKey, kNamed));
        RemoveTestKey();
        if (HasFailure())
            return;
    }
}

// The removal reads journals by the same rule: a journals' key the users
// own, with a journal another process put in it, is left as it is, and its
// value is not written into the key.
TEST(ExchangeJournalRemoval, LeavesJournalsOthersMayHaveWritten)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    MakeKey(kKey);
    const std::string deadId = "FFFFFFF001D0000000000000ABCDEF0123456789";
    {
        OtherProcess plant;
        ASSERT_TRUE(plant.Start("journal", "O:BUD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)*O:BAD:P(A;CI;KA;;;BA)*" + deadId));
        ASSERT_TRUE(plant.Stop());
    }
    UniqueLibrary qremove = LoadTestLibrary("qremove.dll");
    const auto uninitialize = qremove ? Export<QREMOVE_HOOK>(qremove.get(), "UninstUnInitialize") : nullptr;
    ASSERT_NE(uninitialize, nullptr);
    EXPECT_EQ(uninitialize(0, 0, 0), 0);
    ExpectKeyHolds(Without(kKey, kNamed));
    EXPECT_EQ(JournalIds(), std::vector<std::string>{deadId});
}
