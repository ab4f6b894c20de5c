// EnumExchangeExt with a second caller of the key at once: another run, the
// removal hook, another program. The DLL's GetProcAddress hands it recording
// versions of the wide registry functions, which log every caller's calls and
// can run the other caller whole before any one call of a run.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange_key.h"
#include "fixtures.h"
#include "import_patch.h"
#include "quillet_setup.h"

using namespace exchange_key;
using namespace harness;
using namespace probe;

// Two callers of the key at once. A real machine may run two setup engines,
// or a setup and a removal, or another program writing the key, while a run
// has values taken out. A run deletes only values it read and writes back
// exactly those its delete took out, so a successful delete is what makes a
// value the run's to write back: no value that nobody deleted may go missing,
// and a value that another caller's delete took out is not written back.
namespace {

// What the key's callers did, in the order the calls returned: which thread,
// which wide function, the value's name and the status it answered. The
// recording versions of the wide functions go to every caller in the process
// and pass each call straight on.
struct Logged {
    DWORD thread;
    char op; // 'r' a read of the listing, 'q' a read by name, 'd' a delete, 'w' a write, 'S' a run starting,
             // 'R' the removal's delete
    std::wstring name;
    LONG status;
};

struct Concurrency {
    CRITICAL_SECTION lock;
    std::vector<Logged> calls;
    // One thread only: before the outer run's call number `interruptAt`
    // (1-based, counting its reads, deletes and writes), `other` runs whole.
    int interruptAt = 0;
    int steps = 0;
    bool nested = false;
    std::function<void()> other;
};
Concurrency c;

void Log(char op, const std::wstring& name, LONG status)
{
    EnterCriticalSection(&c.lock);
    c.calls.push_back({GetCurrentThreadId(), op, name, status});
    LeaveCriticalSection(&c.lock);
}

// The outer run's call number, or 0 for a call of the caller that interrupts it.
int Step()
{
    if (c.interruptAt == 0 || c.nested)
        return 0;
    if (++c.steps == c.interruptAt) {
        c.nested = true;
        c.other();
        c.nested = false;
    }
    return c.steps;
}

LONG WINAPI SharedEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD dataLength)
{
    const bool outer = Step() != 0;
    const LONG status = RegEnumValueW(key, index, name, nameLength, reserved, type, data, dataLength);
    if (c.interruptAt == 0 || outer)
        Log('r', status == ERROR_SUCCESS ? std::wstring(name, *nameLength) : std::wstring(), status);
    return status;
}

LONG NTAPI SharedQueryValue(HANDLE key, const void* name, int kind, void* info, ULONG size, ULONG* needed)
{
    const bool outer = Step() != 0;
    const LONG status = RealNativeQuery()(key, name, kind, info, size, needed);
    if (c.interruptAt == 0 || outer)
        Log('q', NativeName(name), ErrorForNative(status));
    return status;
}

LONG WINAPI SharedDeleteValueW(HKEY key, LPCWSTR name)
{
    const bool outer = Step() != 0;
    const LONG status = RegDeleteValueW(key, name);
    if (c.interruptAt == 0 || outer)
        Log('d', name, status);
    return status;
}

LONG WINAPI SharedSetValueW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD length)
{
    const bool outer = Step() != 0;
    const LONG status = RegSetValueExW(key, name, reserved, type, data, length);
    if (c.interruptAt == 0 || outer)
        Log('w', name, status);
    return status;
}

FARPROC FindSharedFunction(decltype(&GetProcAddress) real, HMODULE module, LPCSTR name)
{
    if (HIWORD(name) != 0) {
        if (lstrcmpA(name, "RegEnumValueW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&SharedEnumValueW));
        if (lstrcmpA(name, "NtQueryValueKey") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&SharedQueryValue));
        if (lstrcmpA(name, "RegDeleteValueW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&SharedDeleteValueW));
        if (lstrcmpA(name, "RegSetValueExW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&SharedSetValueW));
    }
    return real(module, name);
}

class ExchangeConcurrent : public testing::Test {
protected:
    void SetUp() override
    {
        InitializeCriticalSection(&c.lock);
        c.calls.clear();
        c.interruptAt = 0;
        RemoveTestKey();
        setup_ = LoadTestLibrary("qsetup.dll");
        removal_ = LoadTestLibrary("qremove.dll");
        ASSERT_TRUE(setup_ && removal_);
        enumExchangeExt_ = Export<QSETUP_SETUP_FORM>(setup_.get(), "EnumExchangeExt");
        uninstUnInitialize_ = Export<QREMOVE_HOOK>(removal_.get(), "UninstUnInitialize");
        ASSERT_TRUE(enumExchangeExt_ != nullptr && uninstUnInitialize_ != nullptr);
        setupHooks_ = std::make_unique<Interceptions>(setup_.get());
        setupHooks_->add<PROBE_INTERCEPT(GetProcAddress)>("KERNEL32.dll", &FindSharedFunction);
        // The removal's delete of the product's value, with the status it met.
        removalHooks_ = std::make_unique<Interceptions>(removal_.get());
        removalHooks_->add<PROBE_INTERCEPT(RegDeleteValueA)>("ADVAPI32.dll", [](auto real, HKEY key, LPCSTR name) {
            const LONG status = real(key, name);
            Log('R', Widen(name), status);
            return status;
        });
        ASSERT_TRUE(setupHooks_->complete() && removalHooks_->complete());
    }

    void TearDown() override
    {
        setupHooks_.reset();
        removalHooks_.reset();
        RemoveTestKey();
        c.other = nullptr;
        DeleteCriticalSection(&c.lock);
    }

    int Run(const char* text)
    {
        std::string buffer = text;
        return enumExchangeExt_(nullptr, nullptr, buffer.data());
    }

    void Remove() { uninstUnInitialize_(0, 0, 0); }

private:
    QSETUP_SETUP_FORM enumExchangeExt_ = nullptr;
    QREMOVE_HOOK uninstUnInitialize_ = nullptr;
    UniqueLibrary setup_;
    UniqueLibrary removal_;
    std::unique_ptr<Interceptions> setupHooks_;
    std::unique_ptr<Interceptions> removalHooks_;
};

} // namespace

namespace {

// Where in the outer run's calls (numbered from 1) things happened to a value.
struct Trace {
    std::vector<Logged> calls; // the outer run's reads, deletes and writes, call n at n - 1

    // The number of the first call of this kind on this name that answered
    // ERROR_SUCCESS, or 0.
    int At(char op, const std::wstring& name) const
    {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].op == op && calls[i].name == name && calls[i].status == ERROR_SUCCESS)
                return static_cast<int>(i + 1);
        return 0;
    }
    // Whether the run held the value taken out when the other caller ran
    // just before call `k`: its delete had succeeded and its write had not come.
    bool Held(const std::wstring& name, int k) const
    {
        const int deleted = At('d', name);
        const int written = At('w', name);
        return deleted != 0 && deleted < k && written >= k;
    }
    // Whether the run wrote back data it had read before call `k`.
    bool WroteBackDataReadBefore(const std::wstring& name, int k) const
    {
        const int read = At('q', name);
        const int written = At('w', name);
        return read != 0 && read < k && written >= k;
    }
    // Whether each value the run deleted was the next one it wrote back, so
    // that it never held more than one value out of the key.
    bool OneOutAtATime() const
    {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].op == 'd' && calls[i].status == ERROR_SUCCESS
                && (i + 1 == calls.size() || calls[i + 1].op != 'w' || calls[i + 1].name != calls[i].name))
                return false;
        return true;
    }
    // The calls, one a line, for a failure's message.
    std::string Text() const
    {
        std::string text;
        for (const Logged& l : calls) {
            text += l.op;
            text += ' ';
            for (wchar_t ch : l.name)
                text += ch < 0x80 ? static_cast<char>(ch) : '?';
            text += ' ' + std::to_string(l.status) + '\n';
        }
        return text;
    }
    // Whether no value was deleted or written back twice (a write tried
    // again after a failure aside).
    bool MovedOnce() const
    {
        for (size_t i = 0; i < calls.size(); ++i)
            for (size_t j = i + 1; j < calls.size(); ++j)
                if (calls[i].op == 'd' && calls[j].op == 'd' && calls[i].status == ERROR_SUCCESS
                    && calls[j].status == ERROR_SUCCESS && calls[i].name == calls[j].name)
                    return false;
        return true;
    }
    // The result the contract gives this run: 0 when a call failed (a value
    // gone when the run came to read or delete it is passed over, not a
    // failure; a read by name that finds a value bigger than the buffer
    // grows it, and the named value missed by a listing is looked up so);
    // 1 when the named value was gone when its turn came; else 1 exactly
    // when the key lists first, at the end, a value this run's moves wrote
    // back (the last call: a read of the listing's first place).
    int ExpectedResult() const
    {
        for (const Logged& l : calls)
            if (l.status != ERROR_SUCCESS && !(l.op == 'r' && l.status == ERROR_NO_MORE_ITEMS)
                && !((l.op == 'q' || l.op == 'd') && l.status == ERROR_FILE_NOT_FOUND)
                && !(l.op == 'q' && l.status == ERROR_MORE_DATA))
                return 0;
        // The first read by name that is a move's, not the look-up of a
        // named value a listing passed over (followed by another listing).
        auto firstMove = calls.begin();
        for (;; ++firstMove) {
            firstMove = std::find_if(firstMove, calls.end(), [](const Logged& l) { return l.op == 'q'; });
            if (firstMove == calls.end() || firstMove + 1 == calls.end() || (firstMove + 1)->op != 'r')
                break;
        }
        if (firstMove == calls.end())
            return 1; // nothing to move
        if (firstMove->status == ERROR_FILE_NOT_FOUND
            || (firstMove + 1 != calls.end() && (firstMove + 1)->op == 'd'
                && (firstMove + 1)->status == ERROR_FILE_NOT_FOUND))
            return 1;
        const Logged& last = calls.back();
        // The run ended looking up the named value its listing passed over:
        // gone, nothing to move (1); there, three listings in a row passed
        // over it and the run gives up, having changed nothing (0).
        if (last.op == 'q' && std::none_of(calls.begin(), calls.end(), [](const Logged& l) { return l.op == 'd'; }))
            return last.status == ERROR_FILE_NOT_FOUND ? 1 : 0;
        if (last.op != 'r')
            return -1; // no check at the end
        // The moves end at the first read of the listing after them, the
        // run's first look at the order. A value it finds first that the
        // moves did not write back it moves too, and looks again, listing
        // the key up to the named value; such a value is listed after the
        // named one on Windows, but still first on Wine's listing by name,
        // which no move changes. So the key is in order when the last look
        // finds first a value that the moves wrote back.
        const auto firstLook = std::find_if(firstMove, calls.end(), [](const Logged& l) { return l.op == 'r'; });
        const bool writtenByTheMoves = std::any_of(firstMove, firstLook, [&](const Logged& l) {
            return l.op == 'w' && l.status == ERROR_SUCCESS && l.name == last.name;
        });
        return last.status == ERROR_NO_MORE_ITEMS || writtenByTheMoves ? 1 : 0;
    }
};

} // namespace

// The other caller runs whole before each call of a run in turn (and before
// and after the run). The removal deletes the product's value with one call,
// so this covers every order of a run and a removal.
TEST_F(ExchangeConcurrent, AnotherCallerBetweenAnyTwoCallsOfARun)
{
    enum class Other { SecondRun, Removal, NewValue, ChangedData, DeletedValue, RewrittenValue, WrittenAndDeleted };
    // A value of HostileKey with a name outside ASCII, named in the code page's bytes.
    const HostileStems stems = StemsForThisCodePage();
    struct Row {
        const char* what;
        const char* text; // the outer run's
        Other other;
        const char* otherText; // the second run's
    } const rows[] = {
        {"a second run moving the same value", "QuilletGuard", Other::SecondRun, "QUILLETGUARD"},
        {"a second run moving another value", "QuilletGuard", Other::SecondRun, "EXT 6"},
        {"a second run moving a value the run moves as one of the others", stems.named, Other::SecondRun,
         "quilletguard"},
        {"the removal while the product's value is moved", "QuilletGuard", Other::Removal, nullptr},
        {"the removal while another value is moved", stems.namedUpper, Other::Removal, nullptr},
        {"another program adds a value", "QuilletGuard", Other::NewValue, nullptr},
        {"another program changes a value's data", "QuilletGuard", Other::ChangedData, nullptr},
        {"another program deletes a value", "QuilletGuard", Other::DeletedValue, nullptr},
        {"another program deletes a value and writes it again with new data", "QuilletGuard", Other::RewrittenValue,
         nullptr},
        {"another program writes a value and deletes it", "QuilletGuard", Other::WrittenAndDeleted, nullptr},
    };
    const std::wstring product = L"QuilletGuard";
    const std::wstring target = L"Ext 0"; // the value another program changes or deletes
    const Value added = Raw(L"\u4E2D\u6587 new", REG_SZ, {0x2D, 0x4E, 0x87, 0x65, 0x41});
    const Value changed = Raw(target, REG_BINARY, {0xFF, 0x00, 0x7F});
    const std::vector<Value> key = HostileKey(10);
    ASSERT_FALSE(HasFailure());
    int kept = 0;  // orders in which the removal's delete found the product's value taken out
    int stale = 0; // orders in which a changed value got its earlier data back
    int held_ = 0; // orders in which a value written and deleted while the run held it out came back
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The undisturbed run, for the number of its calls.
        const std::vector<Value> before = MakeKey(key);
        ASSERT_EQ(Sorted(before), Sorted(key));
        c.calls.clear();
        c.steps = 0;
        c.interruptAt = INT_MAX;
        c.other = [] {};
        ASSERT_EQ(Run(row.text), 1);
        const int calls = c.steps;
        // The listing (a read of each name and one that finds the end), a
        // read by name, a delete and a write of each value, the read of the
        // listing's first place.
        ASSERT_EQ(calls, static_cast<int>(4 * key.size() + 2)) << "the run moves every value";

        for (int k = 1; k <= calls + 1; ++k) {
            SCOPED_TRACE("the other caller before call " + std::to_string(k));
            MakeKey(key);
            LONG otherStatus = ERROR_SUCCESS;
            c.other = [&] {
                switch (row.other) {
                case Other::SecondRun:
                    Run(row.otherText);
                    break;
                case Other::Removal:
                    Remove();
                    break;
                case Other::NewValue:
                case Other::ChangedData:
                case Other::DeletedValue:
                case Other::RewrittenValue:
                case Other::WrittenAndDeleted: {
                    UniqueKey other;
                    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, other.put()), ERROR_SUCCESS);
                    const Value& v = row.other == Other::NewValue ? added : changed;
                    if (row.other == Other::RewrittenValue)
                        RegDeleteValueW(other.get(), target.c_str());
                    otherStatus = row.other == Other::DeletedValue ? RegDeleteValueW(other.get(), target.c_str())
                                                                   : SetExactly(other.get(), v);
                    if (row.other == Other::WrittenAndDeleted && otherStatus == ERROR_SUCCESS)
                        otherStatus = RegDeleteValueW(other.get(), target.c_str());
                    break;
                }
                }
            };
            c.calls.clear();
            c.steps = 0;
            c.interruptAt = k;
            const int result = Run(row.text);
            if (k > calls) {
                c.nested = true;
                c.other();
                c.nested = false;
            }
            c.interruptAt = 0;
            Trace trace;
            for (const Logged& l : c.calls)
                if (l.op == 'R')
                    otherStatus = l.status;
                else
                    trace.calls.push_back(l);

            EXPECT_EQ(result, trace.ExpectedResult()) << trace.Text();
            EXPECT_TRUE(trace.OneOutAtATime()) << "the run held two values out of the key at once";
            EXPECT_TRUE(trace.MovedOnce()) << "a value moved twice";
            switch (row.other) {
            case Other::SecondRun:
                ExpectKeyHolds(before);
                break;
            case Other::Removal:
            case Other::DeletedValue: {
                const std::wstring& gone = row.other == Other::Removal ? product : target;
                // The other caller's delete finds the value unless the run has
                // it taken out; then the run writes it back, and only then.
                const bool held = trace.Held(gone, k);
                EXPECT_EQ(otherStatus, held ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
                ExpectKeyHolds(held ? before : Without(before, gone));
                kept += row.other == Other::Removal && held;
                break;
            }
            case Other::NewValue: {
                EXPECT_EQ(otherStatus, ERROR_SUCCESS);
                std::vector<Value> expected = before;
                expected.push_back(added);
                ExpectKeyHolds(expected);
                break;
            }
            case Other::WrittenAndDeleted: {
                EXPECT_EQ(otherStatus, ERROR_SUCCESS);
                // Between the run's delete of the value and its write the
                // key does not hold it: the other program's write creates
                // it and its delete removes it, and the run then writes its
                // copy back. Before the run read it, the run finds it gone
                // and goes on; between its read and its delete, its delete
                // finds it gone and it does not write it back.
                const bool held = trace.Held(target, k);
                ExpectKeyHolds(held ? before : Without(before, target));
                held_ += held;
                break;
            }
            case Other::ChangedData:
            case Other::RewrittenValue: {
                EXPECT_EQ(otherStatus, ERROR_SUCCESS);
                // A change made after the run read the value and before it
                // wrote it back is undone: the run writes back the data it
                // read (the windows between its read, its delete and its
                // write). A change made before the read moves with the value.
                const bool earlier = trace.WroteBackDataReadBefore(target, k);
                std::vector<Value> expected = Without(before, target);
                expected.push_back(earlier ? *std::find_if(before.begin(), before.end(),
                                                           [&](const Value& v) { return v.name == target; })
                                           : changed);
                ExpectKeyHolds(expected);
                stale += earlier;
                break;
            }
            }
            if (HasFailure())
                return;
        }
    }
    // Both outcomes were met, so the rows above decided between them.
    EXPECT_GT(kept, 0);
    EXPECT_GT(stale, 0);
    RecordProperty("removal_kept_orders", kept);
    RecordProperty("stale_orders", stale);
    RecordProperty("written_and_deleted_while_out_came_back", held_);
}

namespace {

// The deadlines of the waits below. A run over 300 values takes well under a
// second natively and some seconds under qemu; a fault that changes the
// number of a run's calls must fail a wait, not hang the group.
constexpr DWORD kCallsDeadlineMs = 60 * 1000;
constexpr DWORD kCallersDeadlineMs = 240 * 1000;

// What a caller's thread could not wait for; reported by the test's own
// thread once both callers are done.
std::vector<std::string> threadFailures;

void ThreadFailure(const std::string& what)
{
    EnterCriticalSection(&c.lock);
    threadFailures.push_back(what);
    LeaveCriticalSection(&c.lock);
}

// A caller on a thread of its own: `work` runs once `start` is set.
struct Caller {
    HANDLE start;
    std::function<void()> work;
    static DWORD WINAPI Main(void* self)
    {
        auto* caller = static_cast<Caller*>(self);
        if (WaitForSingleObject(caller->start, kCallsDeadlineMs) != WAIT_OBJECT_0) {
            ThreadFailure("a caller's thread waited " + std::to_string(kCallsDeadlineMs / 1000)
                          + " s for the signal to start");
            return 1;
        }
        caller->work();
        return 0;
    }
};

// Runs both callers at once, on two threads released together.
void AtOnce(const std::function<void()>& first, const std::function<void()>& second)
{
    const HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(start, nullptr);
    threadFailures.clear();
    Caller callers[] = {{start, first}, {start, second}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = CreateThread(nullptr, 0, &Caller::Main, &callers[i], 0, nullptr);
    const bool started = threads[0] != nullptr && threads[1] != nullptr;
    if (started)
        SetEvent(start);
    for (HANDLE thread : threads) {
        if (thread == nullptr)
            continue;
        if (WaitForSingleObject(thread, kCallersDeadlineMs) != WAIT_OBJECT_0) {
            // The threads work on this frame's callers: the process cannot go on.
            ADD_FAILURE() << "the two callers did not both finish within " << kCallersDeadlineMs / 1000
                          << " s; the log holds " << c.calls.size() << " calls";
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        CloseHandle(thread);
    }
    CloseHandle(start);
    ASSERT_TRUE(started) << "CreateThread failed: " << GetLastError();
    for (const std::string& failure : threadFailures)
        ADD_FAILURE() << failure;
}

// One run as the log shows it: from its 'S' mark to the next run of its thread.
struct RunSeen {
    DWORD thread;
    size_t first, last; // indexes of its first and last call in the log
    bool deleteFailed = false;
    bool tookBeforeFailing = false; // a delete of its own succeeded before the first that failed
    bool changedByOther = false;    // the other thread deleted or wrote between its first and last call
};

std::vector<RunSeen> RunsInLog(const std::vector<Logged>& log)
{
    std::vector<RunSeen> runs;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].op != 'S')
            continue;
        RunSeen run{log[i].thread, i + 1, i};
        for (size_t j = i + 1; j < log.size() && !(log[j].thread == run.thread && log[j].op == 'S'); ++j)
            if (log[j].thread == run.thread) {
                run.last = j;
                if (log[j].op == 'd' && !run.deleteFailed) {
                    run.deleteFailed = log[j].status != ERROR_SUCCESS;
                    run.tookBeforeFailing |= log[j].status == ERROR_SUCCESS;
                }
            }
        for (size_t j = run.first; j < run.last; ++j)
            run.changedByOther |= log[j].thread != run.thread && (log[j].op == 'd' || log[j].op == 'w');
        runs.push_back(run);
    }
    return runs;
}

// Waits until the log holds `calls` calls (the run's own count: a run over
// n values makes 4n + 2), for at most kCallsDeadlineMs; `who` names the
// waiting caller in the failure. Returns whether the calls came.
bool WaitForCalls(size_t calls, const char* who)
{
    const ULONGLONG deadline = GetTickCount64() + kCallsDeadlineMs;
    for (;;) {
        EnterCriticalSection(&c.lock);
        const size_t seen = c.calls.size();
        LeaveCriticalSection(&c.lock);
        if (seen >= calls)
            return true;
        if (GetTickCount64() > deadline) {
            ThreadFailure(std::string(who) + " waited " + std::to_string(kCallsDeadlineMs / 1000) + " s for "
                          + std::to_string(calls) + " calls of the other caller and saw " + std::to_string(seen));
            return false;
        }
        Sleep(0);
    }
}

} // namespace

// Two setup engines moving values of the same key of a few hundred hostile
// values at once, run after run. The registry serves both threads' calls as
// they come, so their deletes and writes interleave.
TEST_F(ExchangeConcurrent, TwoRunsAtOnceLoseNoValue)
{
    const std::vector<Value> before = MakeKey(HostileKey(300));
    ASSERT_EQ(before.size(), 300u);
    ASSERT_FALSE(HasFailure());
    const HostileStems stems = StemsForThisCodePage();
    // Each run moves a value, whatever the other did: Wine lists the values
    // sorted by name, so neither named value is ever listed first there. The
    // second caller starts once the first has made this many calls (a run
    // over 300 values makes some 1,200), so that its reads meet the first's
    // reads, deletes or writes.
    const size_t startsAfter[] = {0, 200, 400, 600, 800, 1000};
    constexpr int kRunsEach = 4;
    std::vector<int> results[2];
    DWORD threads[2];
    int changed = 0;  // runs that had the key changed under them by the other
    int failed = 0;   // runs whose delete found a value the other had taken out
    int gaveBack = 0; // ... after they had taken out values of their own
    for (size_t after : startsAfter) {
        SCOPED_TRACE("the second caller after " + std::to_string(after) + " calls");
        c.calls.clear();
        results[0].clear();
        results[1].clear();
        auto runs = [&](int which, const char* text, size_t wait) {
            return [&, which, text, wait] {
                threads[which] = GetCurrentThreadId();
                WaitForCalls(wait, "the second run");
                for (int i = 0; i < kRunsEach; ++i) {
                    Log('S', L"", 0);
                    results[which].push_back(Run(text));
                }
            };
        };
        AtOnce(runs(0, "QuilletGuard", 0), runs(1, stems.namedUpper, after));
        ExpectKeyHolds(before);

        const std::vector<RunSeen> seen = RunsInLog(c.calls);
        ASSERT_EQ(seen.size(), 2u * kRunsEach);
        size_t next[2] = {0, 0};
        for (const RunSeen& run : seen) {
            const int which = run.thread == threads[0] ? 0 : 1;
            Trace own;
            for (size_t j = run.first; j <= run.last && j < c.calls.size(); ++j)
                if (c.calls[j].thread == run.thread)
                    own.calls.push_back(c.calls[j]);
            EXPECT_EQ(results[which][next[which]++], own.ExpectedResult()) << own.Text();
            EXPECT_TRUE(own.MovedOnce()) << "a value moved twice";
            changed += run.changedByOther;
            failed += run.deleteFailed;
            gaveBack += run.deleteFailed && run.tookBeforeFailing;
        }
        if (HasFailure())
            return;
    }
    // Otherwise the runs followed one another and the test showed nothing.
    EXPECT_GT(changed, 0) << "no run had the key changed under it by the other";
    RecordProperty("runs_changed_by_the_other", changed);
    RecordProperty("runs_that_found_a_value_taken_out", failed);
    RecordProperty("of_them_after_taking_values_out", gaveBack);
}

// The setup engine moving values while the removal deletes the product's
// value, the removal started at a different point of the run each round.
// The product's value is gone afterwards exactly when the removal's delete
// found it; when the run had it taken out at that moment, the removal finds
// nothing to delete and the run writes it back.
TEST_F(ExchangeConcurrent, RunAndRemovalAtOnce)
{
    const std::vector<Value> key = HostileKey(300);
    ASSERT_FALSE(HasFailure());
    const std::wstring product = L"QuilletGuard";
    // A run over 300 values makes some 1,200 calls; the removal waits for this
    // many of them before it starts.
    const size_t startsAfter[] = {0, 1, 200, 301, 303, 600, 800, 1000, 1199, 2000};
    int kept = 0; // rounds in which the removal found the product's value taken out
    for (const char* text : {"QuilletGuard", StemsForThisCodePage().namedUpper}) {
        SCOPED_TRACE(text);
        for (size_t after : startsAfter) {
            SCOPED_TRACE("the removal after " + std::to_string(after) + " calls of the run");
            const std::vector<Value> before = MakeKey(key);
            c.calls.clear();
            int result = -1;
            AtOnce([&] { result = Run(text); },
                   [&] {
                       WaitForCalls(std::min<size_t>(after, 4 * key.size() + 2), "the removal");
                       Remove();
                   });
            LONG removal = -1;
            Trace run;
            for (const Logged& l : c.calls) {
                if (l.op == 'R')
                    removal = l.status;
                else
                    run.calls.push_back(l);
            }
            ASSERT_TRUE(removal == ERROR_SUCCESS || removal == ERROR_FILE_NOT_FOUND) << removal;
            kept += removal == ERROR_FILE_NOT_FOUND;
            ExpectKeyHolds(removal == ERROR_SUCCESS ? Without(before, product) : before);
            EXPECT_EQ(result, run.ExpectedResult());
            if (HasFailure())
                return;
        }
    }
    RecordProperty("removal_found_the_value_taken_out", kept);
}
