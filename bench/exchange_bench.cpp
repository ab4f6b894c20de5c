// Times EnumExchangeExt on extension keys of 1,000, 10,000 and 50,000 short
// text values, the named value listed last, against two baselines in this
// process that make the export's registry calls in its order with nothing
// else: list the names, then for each value, the named one first, read it by
// its name with its name, delete it and write it back, then read the first
// name listed. The journaled baseline also creates the journals' key and a
// journal in it and writes each value's record there before its delete, as
// the export does; the bare one does not. The export against the journaled
// baseline is what the export's own code costs; against the bare one, what
// losing no value to a kill costs. The old job's calls (every value read by
// position first, then a delete and a write of each) are timed at the two
// smaller sizes, to show what the new order of calls costs
// (docs/benchmark.md). With "windows" it measures the windows between a
// value's read, delete and write instead; with "once JOB VALUES" it runs one
// job once, for a trace of its calls.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "footprint.h"
#include "quillet_setup.h"

namespace {

constexpr char kKeyPath[] = QUILLET_EXTENSIONS_KEY;
constexpr const char* kParentPaths[] = {
    "Software\\Microsoft\\Exchange\\Client",
    "Software\\Microsoft\\Exchange",
};
constexpr double kRatioTarget = 1.10;
// Against the bare job, the journal's write is one registry call more per
// value on three (read, delete, write).
constexpr double kJournalTarget = 4.0 / 3.0;
constexpr double kGrowthTarget = 1.10;

void RemoveKey()
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKeyPath);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKeyPath);
    for (const char* parent : kParentPaths)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, parent); // only when left empty
}

void ValueName(int index, char (&name)[32])
{
    // Zero-padded, so the creation order is also the sorted order that Wine
    // lists: the last value created is the last one listed on both platforms.
    wsprintfA(name, "Ext%05d", index);
}

bool FillKey(int count)
{
    RemoveKey();
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        char name[32];
        char data[64];
        ValueName(i, name);
        const int length = wsprintfA(data, "C:\\Program Files\\Ext%05d\\ext.dll;4", i);
        ok = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), length + 1) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
}

DWORD ValueCount()
{
    HKEY key = nullptr;
    DWORD values = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    return values;
}

double Now()
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

// Wine's server goes on working after the refill's last call has returned;
// without a pause that work lands in the timed run and spreads its times
// tenfold at 1,000 values.
// The pause is held to 3 s, which 15,000 values reach: at 50,000 values it
// would add more than a minute to the figures, and the run it precedes takes
// some ten seconds, which a server's tail after the refill hardly moves.
void SettleAfterRefill(int count)
{
    Sleep(std::min<DWORD>(static_cast<DWORD>(count) / 5, 3000));
}

// Storage of the baseline, allocated and touched before the clock starts.
struct Slot {
    wchar_t name[256];
    BYTE data[1024];
    DWORD type;
    DWORD length;
};

// Returns the seconds taken, or a negative value when the run went wrong.
double TimeExport(QSETUP_SETUP_FORM enumExchangeExt, int count)
{
    char lastName[32];
    ValueName(count - 1, lastName);
    if (!FillKey(count))
        return -1;
    SettleAfterRefill(count);
    int unused = 0;
    const double start = Now();
    const int result = enumExchangeExt(nullptr, &unused, lastName);
    const double elapsed = Now() - start;
    if (result != 1 || ValueCount() != static_cast<DWORD>(count))
        return -1;
    return elapsed;
}

using NativeQuery = LONG(NTAPI*)(HANDLE, const void*, int, void*, ULONG, ULONG*);

// The baseline's journal: a key under the journals' key, as the export's.
constexpr char kBareJournalName[] = "bench";
constexpr char kBareJournalPath[] = QUILLET_EXCHANGE_JOURNAL_KEY "\\bench";

// Creates the journals' key and the baseline's journal in it, as the export
// creates its own; null when that fails.
HKEY CreateBareJournal()
{
    HKEY journals = nullptr;
    HKEY journal = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, QUILLET_EXCHANGE_JOURNAL_KEY, 0, nullptr, 0, KEY_CREATE_SUB_KEY, nullptr,
                        &journals, nullptr)
        != ERROR_SUCCESS)
        return nullptr;
    if (RegCreateKeyExA(journals, kBareJournalName, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &journal, nullptr)
        != ERROR_SUCCESS)
        journal = nullptr;
    RegCloseKey(journals);
    return journal;
}

// Deletes the baseline's journal, then the journals' key, as the export does.
void DeleteBareJournal(HKEY journal)
{
    RegCloseKey(journal);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kBareJournalPath);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, QUILLET_EXCHANGE_JOURNAL_KEY);
}

// The new job's calls: the names listed, then each value read by its name
// with its name (NtQueryValueKey, KeyValueFullInformation, into one buffer,
// as the export reads), deleted and written back, the named one (listed
// last) first; then the first name read again. With `journaled`, a journal
// key is created after the listing, each value's record is written to its
// default value before the value's delete, and the journal key is deleted at
// the end.
double TimeNewJob(std::vector<Slot>& slots, int count, bool journaled)
{
    static const NativeQuery query = reinterpret_cast<NativeQuery>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryValueKey")));
    static std::vector<BYTE> buffer(20 + 512 + 1024 + 2);
    if (query == nullptr || !FillKey(count))
        return -1;
    SettleAfterRefill(count);
    const double start = Now();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return -1;
    HKEY journal = nullptr;
    size_t taken = 0;
    for (;;) {
        DWORD nameLength = 256;
        if (RegEnumValueW(key, static_cast<DWORD>(taken), slots[taken].name, &nameLength, nullptr, nullptr, nullptr,
                          nullptr)
            != ERROR_SUCCESS)
            break;
        slots[taken].length = nameLength;
        if (++taken == slots.size())
            break;
    }
    const auto move = [&](const Slot& slot) {
        const struct {
            USHORT length;
            USHORT room;
            const wchar_t* text;
        } counted = {static_cast<USHORT>(slot.length * 2), static_cast<USHORT>(slot.length * 2), slot.name};
        ULONG needed = 0;
        if (query(key, &counted, 1, buffer.data(), static_cast<ULONG>(buffer.size() - 2), &needed) != 0)
            return;
        // Title index, type, data offset, data length, name length.
        const DWORD* header = reinterpret_cast<const DWORD*>(buffer.data());
        if (journaled)
            RegSetValueExA(journal, nullptr, 0, REG_BINARY, buffer.data(), header[2] + header[3]);
        RegDeleteValueW(key, slot.name);
        RegSetValueExW(key, slot.name, 0, header[1], buffer.data() + header[2], header[3]);
    };
    if (journaled && (journal = CreateBareJournal()) == nullptr)
        return -1;
    if (taken > 0)
        move(slots[taken - 1]);
    for (size_t i = 0; i + 1 < taken; ++i)
        move(slots[i]);
    wchar_t first[256];
    DWORD firstLength = 256;
    RegEnumValueW(key, 0, first, &firstLength, nullptr, nullptr, nullptr, nullptr);
    if (journaled)
        DeleteBareJournal(journal);
    RegCloseKey(key);
    const double elapsed = Now() - start;
    if (taken != static_cast<size_t>(count) || ValueCount() != static_cast<DWORD>(count))
        return -1;
    return elapsed;
}

// The old job's calls: every value read by position, with its data, then
// each deleted and written back, the named one first.
double TimeOldJob(std::vector<Slot>& slots, int count)
{
    if (!FillKey(count))
        return -1;
    SettleAfterRefill(count);
    const double start = Now();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return -1;
    size_t taken = 0;
    for (;;) {
        Slot& slot = slots[taken];
        DWORD nameLength = 256;
        slot.length = sizeof slot.data;
        slot.type = 0;
        if (RegEnumValueW(key, static_cast<DWORD>(taken), slot.name, &nameLength, nullptr, &slot.type, slot.data,
                          &slot.length)
            != ERROR_SUCCESS)
            break;
        if (++taken == slots.size())
            break;
    }
    // The named value, last, moves first, then the others in their order.
    const auto move = [&](const Slot& slot) {
        RegDeleteValueW(key, slot.name);
        RegSetValueExW(key, slot.name, 0, slot.type, slot.data, slot.length);
    };
    if (taken > 0)
        move(slots[taken - 1]);
    for (size_t i = 0; i + 1 < taken; ++i)
        move(slots[i]);
    RegCloseKey(key);
    const double elapsed = Now() - start;
    if (taken != static_cast<size_t>(count) || ValueCount() != static_cast<DWORD>(count))
        return -1;
    return elapsed;
}

// The windows a run leaves open to other programs, on the new job's calls
// (those of the export, in its order): from a value's read to the return of
// its delete (the journal's write between them), and from there to the
// return of its write. Every value of `runs` runs over `count` values; the
// process may be descheduled between any two calls, so the tails are the
// machine's, not the registry's.
int MeasureWindows(int runs, int count)
{
    const NativeQuery query = reinterpret_cast<NativeQuery>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryValueKey")));
    std::vector<BYTE> buffer(20 + 512 + 1024 + 2);
    std::vector<Slot> slots(count + 1);
    std::vector<double> readToDelete;
    std::vector<double> deleteToWrite;
    for (int run = 0; run < runs; ++run) {
        if (query == nullptr || !FillKey(count))
            return 1;
        SettleAfterRefill(count);
        HKEY key = nullptr;
        HKEY journal = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS
            || (journal = CreateBareJournal()) == nullptr)
            return 1;
        size_t taken = 0;
        for (; taken < slots.size(); ++taken) {
            DWORD nameLength = 256;
            if (RegEnumValueW(key, static_cast<DWORD>(taken), slots[taken].name, &nameLength, nullptr, nullptr, nullptr,
                              nullptr)
                != ERROR_SUCCESS)
                break;
            slots[taken].length = nameLength;
        }
        for (size_t i = 0; i < taken; ++i) {
            const Slot& slot = slots[i];
            const struct {
                USHORT length;
                USHORT room;
                const wchar_t* text;
            } counted = {static_cast<USHORT>(slot.length * 2), static_cast<USHORT>(slot.length * 2), slot.name};
            ULONG needed = 0;
            if (query(key, &counted, 1, buffer.data(), static_cast<ULONG>(buffer.size() - 2), &needed) != 0)
                return 1;
            const double read = Now();
            const DWORD* header = reinterpret_cast<const DWORD*>(buffer.data());
            RegSetValueExA(journal, nullptr, 0, REG_BINARY, buffer.data(), header[2] + header[3]);
            RegDeleteValueW(key, slot.name);
            const double deleted = Now();
            RegSetValueExW(key, slot.name, 0, header[1], buffer.data() + header[2], header[3]);
            const double written = Now();
            readToDelete.push_back(deleted - read);
            deleteToWrite.push_back(written - deleted);
        }
        DeleteBareJournal(journal);
        RegCloseKey(key);
    }
    RemoveKey();
    std::printf("windows over %d runs of %d values (microseconds)\n", runs, count);
    std::printf("%16s %10s %10s %10s %10s\n", "", "median", "99th", "99.9th", "longest");
    for (auto* times : {&readToDelete, &deleteToWrite}) {
        std::sort(times->begin(), times->end());
        const auto at = [&](double q) { return (*times)[static_cast<size_t>(q * (times->size() - 1))] * 1e6; };
        std::printf("%16s %10.0f %10.0f %10.0f %10.0f\n", times == &readToDelete ? "read to delete" : "delete to write",
                    at(0.5), at(0.99), at(0.999), times->back() * 1e6);
    }
    return 0;
}

double Median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

const char* Verdict(double value, double target)
{
    return value <= target ? "within target" : "OVER TARGET";
}

// The three ratios of one job's times to another's that the docs report: of
// the medians; the median of the per-turn ratios (the runs of a turn are next
// to each other in time, so the machine's load disturbs it less); and of the
// fastest runs (the ones the machine's other work disturbed least). Each is
// held to the target: the median alone can pass on a run of the machine's
// load that the others show.
struct Ratios {
    double medians;
    double paired;
    double fastest;
    double Worst() const { return std::max(medians, std::max(paired, fastest)); }
};

Ratios Compare(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> pairs;
    for (size_t i = 0; i < a.size(); ++i)
        pairs.push_back(a[i] / b[i]);
    return {Median(a) / Median(b), Median(pairs),
            *std::min_element(a.begin(), a.end()) / *std::min_element(b.begin(), b.end())};
}

enum Job { kExport, kJournaled, kBare, kOld, kJobs };
constexpr const char* kJobNames[kJobs] = {"export", "journaled", "bare", "old"};

double TimeJob(int job, QSETUP_SETUP_FORM enumExchangeExt, std::vector<Slot>& slots, int count)
{
    switch (job) {
    case kExport:
        return TimeExport(enumExchangeExt, count);
    case kJournaled:
        return TimeNewJob(slots, count, true);
    case kBare:
        return TimeNewJob(slots, count, false);
    default:
        return TimeOldJob(slots, count);
    }
}

// One size: how many turns, and whether the old job's calls take part (at
// 50,000 values they would add a minute and show nothing new).
struct Size {
    int values;
    int runs;
    bool old;
};

} // namespace

int main(int argc, char** argv)
{
    // "windows [runs [values]]": the windows between a value's read, delete and write.
    if (argc > 1 && std::strcmp(argv[1], "windows") == 0)
        return MeasureWindows(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5,
                              argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000);
    HMODULE dll = LoadLibraryA("qsetup.dll");
    const auto enumExchangeExt = dll != nullptr ? reinterpret_cast<QSETUP_SETUP_FORM>(
                                     reinterpret_cast<void*>(GetProcAddress(dll, "EnumExchangeExt")))
                                                : nullptr;
    if (enumExchangeExt == nullptr) {
        std::fprintf(stderr, "qsetup.dll or its export EnumExchangeExt not found\n");
        return 2;
    }
    // "once JOB VALUES": one run of one job, for a trace of its calls
    // (WINEDEBUG=+server counts the requests it makes of Wine's server).
    if (argc > 3 && std::strcmp(argv[1], "once") == 0) {
        const int count = std::max(1, std::atoi(argv[3]));
        std::vector<Slot> slots(count + 1);
        for (int job = 0; job < kJobs; ++job)
            if (std::strcmp(argv[2], kJobNames[job]) == 0) {
                const double t = TimeJob(job, enumExchangeExt, slots, count);
                RemoveKey();
                std::printf("%s, %d values: %.4f s\n", kJobNames[job], count, t);
                return t < 0 ? 1 : 0;
            }
        std::fprintf(stderr, "no job %s: export, journaled, bare or old\n", argv[2]);
        return 2;
    }
    // "[runs [runs at 50,000]]": 7 turns at 1,000 and 10,000 values and 3 at
    // 50,000 by default, some 5 minutes on a quiet 2-core machine.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int largeRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const Size sizes[] = {{1000, runs, true}, {10000, runs, true}, {50000, largeRuns, false}};
    constexpr int kSizes = sizeof sizes / sizeof sizes[0];
    double exportMedian[kSizes] = {};
    double journaledMedian[kSizes] = {};

    std::printf("EnumExchangeExt against the bare calls of its job: median times in seconds, and ratios\n");
    std::printf("%8s %5s %10s %10s %10s %10s  %-22s %8s %8s %8s\n", "values", "turns", "export", "journaled", "bare",
                "old job", "ratio", "medians", "paired", "fastest");
    for (int s = 0; s < kSizes; ++s) {
        const int count = sizes[s].values;
        const int jobs = sizes[s].old ? kJobs : kOld;
        std::vector<Slot> slots(count + 1);
        std::vector<double> times[kJobs];
        // The jobs take turns, and the order turns with each run, so that
        // drift in the machine's load and the state left by the previous run
        // fall on all of them.
        for (int run = 0; run < sizes[s].runs; ++run) {
            double t[kJobs] = {};
            for (int k = 0; k < jobs; ++k) {
                const int which = (run + k) % jobs;
                t[which] = TimeJob(which, enumExchangeExt, slots, count);
                if (t[which] < 0) {
                    std::fprintf(stderr, "run %d of the %s job with %d values went wrong\n", run, kJobNames[which],
                                 count);
                    RemoveKey();
                    return 1;
                }
            }
            for (int job = 0; job < jobs; ++job)
                times[job].push_back(t[job]);
        }
        exportMedian[s] = Median(times[kExport]);
        journaledMedian[s] = Median(times[kJournaled]);
        const Ratios own = Compare(times[kExport], times[kJournaled]);
        const Ratios journal = Compare(times[kExport], times[kBare]);
        const Ratios calls = Compare(times[kJournaled], times[kBare]);
        char old[16] = "-";
        if (sizes[s].old)
            std::snprintf(old, sizeof old, "%.4f", Median(times[kOld]));
        std::printf("%8d %5d %10.4f %10.4f %10.4f %10s  %-22s %8.3f %8.3f %8.3f  %s (<= %.2f)\n", count, sizes[s].runs,
                    exportMedian[s], journaledMedian[s], Median(times[kBare]), old, "(a) export/journaled", own.medians,
                    own.paired, own.fastest, Verdict(own.Worst(), kRatioTarget), kRatioTarget);
        std::printf("%57s  %-22s %8.3f %8.3f %8.3f  %s (<= %.2f)\n", "", "(b) export/bare", journal.medians,
                    journal.paired, journal.fastest, Verdict(journal.Worst(), kJournalTarget), kJournalTarget);
        std::printf("%57s  %-22s %8.3f %8.3f %8.3f  the journal's calls alone\n", "", "journaled/bare", calls.medians,
                    calls.paired, calls.fastest);
        std::printf("%57s  fastest and slowest runs: export %.4f-%.4f, journaled %.4f-%.4f, bare %.4f-%.4f\n", "",
                    *std::min_element(times[kExport].begin(), times[kExport].end()),
                    *std::max_element(times[kExport].begin(), times[kExport].end()),
                    *std::min_element(times[kJournaled].begin(), times[kJournaled].end()),
                    *std::max_element(times[kJournaled].begin(), times[kJournaled].end()),
                    *std::min_element(times[kBare].begin(), times[kBare].end()),
                    *std::max_element(times[kBare].begin(), times[kBare].end()));
        std::fflush(stdout);
    }
    RemoveKey();

    for (int s = 1; s < kSizes; ++s) {
        const double exportGrowth = exportMedian[s] / exportMedian[s - 1];
        const double baseGrowth = journaledMedian[s] / journaledMedian[s - 1];
        std::printf("growth %d -> %d values: export %.2fx, journaled %.2fx, export/journaled %.3f  %s (<= %.2f)\n",
                    sizes[s - 1].values, sizes[s].values, exportGrowth, baseGrowth, exportGrowth / baseGrowth,
                    Verdict(exportGrowth / baseGrowth, kGrowthTarget), kGrowthTarget);
    }
    FreeLibrary(dll);
    return 0;
}
