// EnumExchangeExt over a key of 2,000 values while another process updates,
// deletes and adds values of it: the child, this program started with the
// disabled test below. Both processes take their registry writes and deletes
// under one named mutex and stamp each with a ticket from a shared counter,
// so the order of every change is known; in the write-order mode they also
// keep the order in which Windows would list the values (a value created is
// appended, one deleted leaves the list), and the run's listing is answered
// from it instead of from Wine's listing sorted by name.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "child_test.h"
#include "exchange_key.h"
#include "fixtures.h"
#include "import_patch.h"
#include "quillet_setup.h"

using namespace exchange_key;
using namespace harness;
using namespace probe;

namespace {

constexpr char kSharedVariable[] = "QUILLET_EXCHANGE_SHARED";
constexpr int kValues = 2000;
constexpr int kChildOps = 600;  // 200 updates, 200 deletes, 200 adds, mixed
constexpr int kCallsPerOp = 12; // a run over 2,000 values makes some 8,000 calls
constexpr DWORD kDeadlineMs = 120 * 1000;
constexpr size_t kNameChars = 16;
constexpr size_t kMaxNames = 4096;
const std::wstring kNamed = L"QuilletGuard";

// One change by either process, stamped with the ticket it took under the mutex.
struct Change {
    LONG ticket;
    char op; // 'w' a write, 'd' a delete
    wchar_t name[kNameChars];
    DWORD version; // of the data written
    LONG status;
};

struct Shared {
    volatile LONG ticket;
    volatile LONG runCalls; // the run's registry calls so far, which pace the child
    LONG writeOrder;
    DWORD count; // names in `order`
    wchar_t order[kMaxNames][kNameChars];
    volatile LONG childChanges;
    volatile LONG childReady;
    Change child[kChildOps];
};

Shared* shared = nullptr;
HANDLE mutex = nullptr;

// Data of a value: its version and a mark, eight bytes.
Bytes DataOf(DWORD version)
{
    const DWORD words[2] = {version, 0x51554C4C};
    return Bytes(reinterpret_cast<const BYTE*>(words), reinterpret_cast<const BYTE*>(words) + 8);
}

DWORD VersionOf(const BYTE* data, DWORD length)
{
    return length == 8 ? *reinterpret_cast<const DWORD*>(data) : 0xFFFFFFFF;
}

bool Lock()
{
    return WaitForSingleObject(mutex, kDeadlineMs) == WAIT_OBJECT_0;
}

// A write or a delete under the mutex, with its ticket and its effect on the
// order Windows would list the values in.
LONG Ordered(char op, HKEY key, const wchar_t* name, const BYTE* data, DWORD length, DWORD type, LONG& ticket)
{
    if (!Lock())
        return ERROR_TIMEOUT;
    const LONG status = op == 'w' ? RegSetValueExW(key, name, 0, type, data, length) : RegDeleteValueW(key, name);
    ticket = InterlockedIncrement(&shared->ticket);
    if (status == ERROR_SUCCESS) {
        DWORD at = 0;
        while (at < shared->count && lstrcmpiW(shared->order[at], name) != 0)
            ++at;
        if (op == 'd' && at < shared->count) {
            for (DWORD i = at; i + 1 < shared->count; ++i)
                lstrcpyW(shared->order[i], shared->order[i + 1]);
            --shared->count;
        } else if (op == 'w' && at == shared->count && shared->count < kMaxNames) {
            lstrcpynW(shared->order[shared->count++], name, kNameChars);
        }
    }
    ReleaseMutex(mutex);
    return status;
}

// What the run did, as its calls returned.
struct RunCall {
    char op; // 'r' a read of the listing, 'q' a read by name, 'd', 'w'
    std::wstring name;
    LONG status;
    LONG ticket;
    DWORD version; // read or written
};
std::vector<RunCall> runCalls;

LONG WINAPI RunEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD chars, LPDWORD reserved, LPDWORD type,
                          LPBYTE data, LPDWORD length)
{
    InterlockedIncrement(&shared->runCalls);
    LONG status;
    if (shared->writeOrder && data == nullptr && type == nullptr) {
        if (!Lock())
            return ERROR_TIMEOUT;
        status = ERROR_NO_MORE_ITEMS;
        if (index < shared->count) {
            const DWORD n = lstrlenW(shared->order[index]);
            status = n < *chars ? ERROR_SUCCESS : ERROR_MORE_DATA;
            if (status == ERROR_SUCCESS) {
                lstrcpyW(name, shared->order[index]);
                *chars = n;
            }
        }
        ReleaseMutex(mutex);
    } else {
        status = RegEnumValueW(key, index, name, chars, reserved, type, data, length);
    }
    runCalls.push_back({'r', status == ERROR_SUCCESS ? std::wstring(name, *chars) : L"", status, 0, 0});
    return status;
}

LONG NTAPI RunQueryValue(HANDLE key, const void* name, int kind, void* info, ULONG size, ULONG* needed)
{
    InterlockedIncrement(&shared->runCalls);
    const LONG ticket = InterlockedIncrement(&shared->ticket);
    const LONG status = RealNativeQuery()(key, name, kind, info, size, needed);
    // The data: behind the header of KeyValuePartialInformation (2), or at
    // the offset that KeyValueFullInformation (1) gives, behind the name.
    const auto* header = static_cast<const DWORD*>(info);
    const BYTE* const data = kind == 1 ? static_cast<const BYTE*>(info) + header[2]
                                       : reinterpret_cast<const BYTE*>(header + 3);
    const DWORD length = kind == 1 ? header[3] : header[2];
    runCalls.push_back(
        {'q', NativeName(name), ErrorForNative(status), ticket, status == 0 ? VersionOf(data, length) : 0});
    return status;
}

LONG WINAPI RunDeleteValueW(HKEY key, LPCWSTR name)
{
    InterlockedIncrement(&shared->runCalls);
    LONG ticket = 0;
    const LONG status = Ordered('d', key, name, nullptr, 0, 0, ticket);
    runCalls.push_back({'d', name, status, ticket, 0});
    return status;
}

LONG WINAPI RunSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD length)
{
    InterlockedIncrement(&shared->runCalls);
    LONG ticket = 0;
    const LONG status = Ordered('w', key, name, data, length, type, ticket);
    runCalls.push_back({'w', name, status, ticket, VersionOf(data, length)});
    return status;
}

FARPROC FindRunFunction(decltype(&GetProcAddress) real, HMODULE module, LPCSTR name)
{
    struct {
        const char* name;
        const void* function;
    } const functions[] = {
        {"RegEnumValueW", reinterpret_cast<const void*>(&RunEnumValueW)},
        {"NtQueryValueKey", reinterpret_cast<const void*>(&RunQueryValue)},
        {"RegDeleteValueW", reinterpret_cast<const void*>(&RunDeleteValueW)},
        {"RegSetValueExW", reinterpret_cast<const void*>(&RunSetValueExW)},
    };
    // In the order written, the listing stands for Windows': the DLL is not
    // told that it runs under Wine, whose listing is sorted.
    if (HIWORD(name) != 0 && shared->writeOrder && lstrcmpA(name, "wine_get_version") == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (HIWORD(name) != 0)
        for (const auto& f : functions)
            if (lstrcmpA(name, f.name) == 0)
                return reinterpret_cast<FARPROC>(const_cast<void*>(f.function));
    return real(module, name);
}

// The first half of the values sorts before the named value, the second
// half after it, and the named value is created between them: it is in the
// middle of both listings.
std::wstring ValueName(int i)
{
    wchar_t name[kNameChars];
    wsprintfW(name, i < kValues / 2 ? L"A%04d" : L"V%04d", i);
    return name;
}

// Maps the shared block of the given name; null on failure.
Shared* MapShared(const std::string& name, bool create)
{
    const HANDLE mapping = create ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Shared),
                                                       name.c_str())
                                  : OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (mapping == nullptr)
        return nullptr;
    return static_cast<Shared*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Shared)));
}

} // namespace

// The other process: kChildOps changes of the key, one each time the run has
// made kCallsPerOp more calls, so that they fall through the whole run.
TEST(ExchangeOtherProcessChild, DISABLED_ChangeTheKey)
{
    char base[64] = {};
    GetEnvironmentVariableA(kSharedVariable, base, sizeof base);
    shared = MapShared(std::string(base) + "-map", false);
    mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, (std::string(base) + "-mutex").c_str());
    UniqueKey key;
    if (shared == nullptr || mutex == nullptr
        || RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ | KEY_WRITE, key.put()) != ERROR_SUCCESS)
        ExitProcess(2);
    InterlockedExchange(&shared->childReady, 1);
    unsigned x = 12345;
    for (int i = 0; i < kChildOps; ++i) {
        const ULONGLONG deadline = GetTickCount64() + kDeadlineMs;
        while (shared->runCalls < (i + 1) * kCallsPerOp) {
            if (GetTickCount64() > deadline)
                ExitProcess(3); // the run's calls did not come
            Sleep(0);
        }
        x = x * 1103515245u + 12345u;
        Change& change = shared->child[i];
        const int kind = i % 3;
        const std::wstring name = kind == 2 ? L"N" + std::to_wstring(1000 + i) : ValueName((x >> 8) % kValues);
        lstrcpynW(change.name, name.c_str(), kNameChars);
        change.op = kind == 1 ? 'd' : 'w';
        change.version = static_cast<DWORD>(InterlockedIncrement(&shared->ticket)) + 1000000;
        const Bytes data = DataOf(change.version);
        change.status = Ordered(change.op, key.get(), name.c_str(), data.data(), 8, REG_BINARY, change.ticket);
        InterlockedIncrement(&shared->childChanges);
    }
    ExitProcess(0);
}

TEST(ExchangeOtherProcess, UpdatesDeletesAndAddsDuringARunOf2000Values)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    const std::string base = "QuilletExchangeOther" + std::to_string(GetCurrentProcessId());
    shared = MapShared(base + "-map", true);
    ASSERT_NE(shared, nullptr) << GetLastError();
    mutex = CreateMutexA(nullptr, FALSE, (base + "-mutex").c_str());
    ASSERT_NE(mutex, nullptr) << GetLastError();
    UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
    ASSERT_TRUE(dll);
    const auto enumExchangeExt = Export<QSETUP_SETUP_FORM>(dll.get(), "EnumExchangeExt");
    Interceptions hooks(dll.get());
    hooks.add<PROBE_INTERCEPT(GetProcAddress)>("KERNEL32.dll", &FindRunFunction);
    ASSERT_TRUE(enumExchangeExt != nullptr && hooks.complete());

    int zeroes = 0;
    for (const bool writeOrder : {false, true}) {
        SCOPED_TRACE(writeOrder ? "listed in the order written, as Windows lists" : "listed as Wine lists");
        // The named value in the middle of the creation order.
        std::vector<Value> values;
        for (int i = 0; i < kValues; ++i) {
            if (i == kValues / 2)
                values.push_back(Raw(kNamed, REG_BINARY, DataOf(0)));
            values.push_back(Raw(ValueName(i), REG_BINARY, DataOf(0)));
        }
        MakeKey(values);
        ASSERT_FALSE(HasFailure());
        ZeroMemory(shared, sizeof(Shared));
        shared->writeOrder = writeOrder;
        for (const Value& v : values)
            lstrcpynW(shared->order[shared->count++], v.name.c_str(), kNameChars);
        runCalls.clear();

        ChildTest child;
        ASSERT_TRUE(child.Start("ExchangeOtherProcessChild.DISABLED_ChangeTheKey", kSharedVariable, base));

        const ULONGLONG readyBy = GetTickCount64() + kDeadlineMs;
        while (shared->childReady == 0 && GetTickCount64() < readyBy
               && WaitForSingleObject(child.process(), 1) == WAIT_TIMEOUT) {
        }
        EXPECT_EQ(shared->childReady, 1) << "the child did not open the key within " << kDeadlineMs / 1000 << " s";
        char text[] = "QuilletGuard";
        const int result = enumExchangeExt(nullptr, nullptr, text);
        // The child's last changes wait for calls the run no longer makes.
        InterlockedExchangeAdd(&shared->runCalls, kChildOps * kCallsPerOp);
        DWORD code = 1;
        ASSERT_TRUE(child.Wait(kDeadlineMs, "the child changing the key", code));
        ASSERT_EQ(code, 0u) << "the child could not change the key (2) or waited in vain for the run's calls (3)";
        ASSERT_EQ(shared->childChanges, kChildOps);

        // The child's changes by name, in ticket order.
        std::map<std::wstring, std::vector<const Change*>> changes;
        int during = 0; // changes made while the run was under way
        const LONG runEnd = runCalls.empty() ? 0
                                             : std::max_element(runCalls.begin(), runCalls.end(), [](auto& a, auto& b) {
                                                   return a.ticket < b.ticket;
                                               })->ticket;
        for (const Change& c : shared->child) {
            changes[c.name].push_back(&c);
            during += c.ticket < runEnd;
        }
        EXPECT_GT(during, kChildOps / 2) << "the child's changes did not fall within the run";

        std::map<std::wstring, int> deletes;
        for (size_t i = 0; i < runCalls.size(); ++i) {
            const RunCall& call = runCalls[i];
            if (call.op == 'd' && call.status == ERROR_SUCCESS) {
                EXPECT_EQ(++deletes[call.name], 1) << "moved twice: " << testing::PrintToString(call.name);
            }
            if (call.op != 'w' || call.status != ERROR_SUCCESS)
                continue;
            // The write back of data read just before: the read by name two
            // calls earlier, then the run's own delete.
            ASSERT_GE(i, 2u);
            const RunCall& read = runCalls[i - 2];
            const RunCall& removed = runCalls[i - 1];
            ASSERT_TRUE(read.op == 'q' && read.name == call.name && removed.op == 'd') << i;
            EXPECT_EQ(call.version, read.version);
            for (const Change* c : changes[call.name]) {
                // No change made before the run's read is undone: the data
                // written back is the latest written before the read.
                if (c->op == 'w' && c->status == ERROR_SUCCESS && c->ticket < read.ticket) {
                    EXPECT_GE(call.version, c->version) << testing::PrintToString(call.name);
                }
                // No value deleted by the other process comes back: its
                // delete finds the value the run holds out, or the run's
                // read or delete finds it gone.
                if (c->op == 'd' && c->status == ERROR_SUCCESS) {
                    EXPECT_FALSE(c->ticket > removed.ticket && c->ticket < call.ticket)
                        << "deleted while held out: " << testing::PrintToString(call.name);
                }
            }
        }
        // The key holds what the last change of each value left.
        std::map<std::wstring, DWORD> last; // the version, or 0xFFFFFFFE when deleted
        std::vector<std::pair<LONG, std::pair<std::wstring, DWORD>>> all;
        for (const Change& c : shared->child)
            if (c.status == ERROR_SUCCESS)
                all.push_back({c.ticket, {c.name, c.op == 'd' ? 0xFFFFFFFE : c.version}});
        for (const RunCall& call : runCalls)
            if ((call.op == 'w' || call.op == 'd') && call.status == ERROR_SUCCESS)
                all.push_back({call.ticket, {call.name, call.op == 'd' ? 0xFFFFFFFE : call.version}});
        std::sort(all.begin(), all.end());
        for (const auto& [ticket, change] : all)
            last[change.first] = change.second;
        for (const Value& v : Values()) {
            const auto it = last.find(v.name);
            const DWORD expected = it == last.end() ? 0 : it->second;
            EXPECT_EQ(VersionOf(v.data.data(), static_cast<DWORD>(v.data.size())), expected)
                << testing::PrintToString(v.name);
            if (it != last.end())
                last.erase(it);
        }
        for (const auto& [name, version] : last)
            EXPECT_EQ(version, 0xFFFFFFFEu) << "missing: " << testing::PrintToString(name);

        // The result: in the order written, 1 exactly when the run's last
        // read found the named value listed first; in Wine's listing, when
        // it found a value the run wrote back first.
        ASSERT_FALSE(runCalls.empty());
        const RunCall& check = runCalls.back();
        ASSERT_EQ(check.op, 'r');
        bool wroteIt = false;
        for (const RunCall& call : runCalls)
            wroteIt |= call.op == 'w' && call.status == ERROR_SUCCESS && call.name == check.name;
        if (writeOrder) {
            EXPECT_EQ(result, check.status == ERROR_SUCCESS && check.name == kNamed ? 1 : 0)
                << "first: " << testing::PrintToString(check.name);
            // The child's deletes during the listing made it pass over values,
            // and its adds during the listing stood ahead of the named value
            // after the moves: the run's looks moved them, and the key ends
            // in order, the named value first, with 1.
            EXPECT_EQ(result, 1);
            EXPECT_EQ(std::wstring(shared->order[0]), kNamed) << "the key does not list the named value first";
            int looked = 0; // values the run moved after its first look at the order
            const auto firstLook = std::find_if(runCalls.begin(), runCalls.end(),
                                                [](const RunCall& c) { return c.op == 'w'; });
            for (auto it = std::find_if(firstLook, runCalls.end(), [](const RunCall& c) { return c.op == 'r'; });
                 it != runCalls.end(); ++it)
                looked += it->op == 'w' && it->status == ERROR_SUCCESS;
            EXPECT_GT(looked, 0) << "no value stood ahead of the named one after the moves: the looks went untried";
            RecordProperty("moved_after_a_look", looked);
        } else {
            EXPECT_EQ(result, check.status == ERROR_SUCCESS && wroteIt ? 1 : 0)
                << "first: " << testing::PrintToString(check.name) << ", status " << check.status;
        }
        zeroes += result == 0;
        RecordProperty(writeOrder ? "result_in_write_order" : "result_in_wines_listing", result);
        if (HasFailure())
            break;
    }
    CloseHandle(mutex);
}
