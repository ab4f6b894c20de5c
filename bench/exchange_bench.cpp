// Times EnumExchangeExt on extension keys of 1,000 and 10,000 short text
// values, the named value listed last, against a baseline in this process
// that makes the same registry calls in the same order with nothing else:
// list the names, create a journal key, then for each value, the named one
// first, read it by its name with its name and data, write that to the
// journal key, delete it and write it back, then read the first name listed
// and delete the journal key. The
// ratios below show what the export adds on top of those calls; the old job's
// calls (every value read by position first, then a delete and a write of
// each) are timed too, to show what the new order of calls costs
// (docs/benchmark.md). With "windows" it measures the windows between a
// value's read, delete and write instead.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quillet_setup.h"

namespace {

constexpr char kKeyPath[] = "Software\\Microsoft\\Exchange\\Client\\Extensions";
constexpr const char* kParentPaths[] = {
    "Software\\Microsoft\\Exchange\\Client",
    "Software\\Microsoft\\Exchange",
};
constexpr double kRatioTarget = 1.10;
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
void SettleAfterRefill(int count)
{
    Sleep(static_cast<DWORD>(count) / 5);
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

constexpr char kBareJournalPath[] = "Software\\Quillet Exchange journal bench";

// The new job's calls: the names listed, a journal key created, then each
// value read by its name with its name (NtQueryValueKey,
// KeyValueFullInformation, into one buffer, as the export reads), that
// record written to the journal key's default value, the value deleted and
// written back, the named one (listed last) first; then the first name read
// again and the journal key deleted.
double TimeNewJob(std::vector<Slot>& slots, int count)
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
        RegSetValueExA(journal, nullptr, 0, REG_BINARY, buffer.data(), header[2] + header[3]);
        RegDeleteValueW(key, slot.name);
        RegSetValueExW(key, slot.name, 0, header[1], buffer.data() + header[2], header[3]);
    };
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBareJournalPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &journal, nullptr)
        != ERROR_SUCCESS)
        return -1;
    if (taken > 0)
        move(slots[taken - 1]);
    for (size_t i = 0; i + 1 < taken; ++i)
        move(slots[i]);
    wchar_t first[256];
    DWORD firstLength = 256;
    RegEnumValueW(key, 0, first, &firstLength, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(journal);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kBareJournalPath);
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
            || RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBareJournalPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &journal,
                               nullptr)
                   != ERROR_SUCCESS)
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
        RegCloseKey(journal);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kBareJournalPath);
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

} // namespace

int main(int argc, char** argv)
{
    // "windows [runs [values]]": the windows between a value's read, delete and write.
    if (argc > 1 && std::strcmp(argv[1], "windows") == 0)
        return MeasureWindows(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5,
                              argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    HMODULE dll = LoadLibraryA("qsetup.dll");
    const auto enumExchangeExt = dll != nullptr ? reinterpret_cast<QSETUP_SETUP_FORM>(
                                     reinterpret_cast<void*>(GetProcAddress(dll, "EnumExchangeExt")))
                                                : nullptr;
    if (enumExchangeExt == nullptr) {
        std::fprintf(stderr, "qsetup.dll or its export EnumExchangeExt not found\n");
        return 2;
    }

    const int sizes[] = {1000, 10000};
    double exportMedian[2] = {};
    double bareMedian[2] = {};
    std::printf("EnumExchangeExt against the bare calls of its job, median of %d runs\n", runs);
    std::printf("%8s %12s %12s %8s %8s %8s %12s %10s\n", "values", "export (s)", "bare (s)", "ratio", "paired", "best",
                "old job (s)", "new/old");
    for (int s = 0; s < 2; ++s) {
        const int count = sizes[s];
        std::vector<Slot> slots(count + 1);
        std::vector<double> exportTimes;
        std::vector<double> bareTimes;
        std::vector<double> oldTimes;
        // The three take turns, and the order turns with each run, so that
        // drift in the machine's load and the state left by the previous run
        // fall on all of them.
        for (int run = 0; run < runs; ++run) {
            double t[3] = {};
            for (int k = 0; k < 3; ++k) {
                const int which = (run + k) % 3;
                t[which] = which == 0   ? TimeExport(enumExchangeExt, count)
                           : which == 1 ? TimeNewJob(slots, count)
                                        : TimeOldJob(slots, count);
            }
            if (t[0] < 0 || t[1] < 0 || t[2] < 0) {
                std::fprintf(stderr, "run %d with %d values went wrong (export %g, bare %g, old job %g)\n", run, count,
                             t[0], t[1], t[2]);
                RemoveKey();
                return 1;
            }
            exportTimes.push_back(t[0]);
            bareTimes.push_back(t[1]);
            oldTimes.push_back(t[2]);
        }
        exportMedian[s] = Median(exportTimes);
        bareMedian[s] = Median(bareTimes);
        const double ratio = exportMedian[s] / bareMedian[s];
        // The runs of a turn are next to each other in time, so the median
        // of their ratios is less at the mercy of the machine's load.
        std::vector<double> pairRatios;
        for (size_t i = 0; i < exportTimes.size(); ++i)
            pairRatios.push_back(exportTimes[i] / bareTimes[i]);
        // The fastest run of each is the one the machine's other work
        // disturbed least: on a shared machine their ratio is the steadiest.
        const double exportBest = *std::min_element(exportTimes.begin(), exportTimes.end());
        const double bareBest = *std::min_element(bareTimes.begin(), bareTimes.end());
        const double oldMedian = Median(oldTimes);
        // Each of the three ratios is held to the target: the median alone
        // can pass on a run of the machine's load that the others show.
        const double paired = Median(pairRatios);
        const double best = exportBest / bareBest;
        const double worst = std::max(ratio, std::max(paired, best));
        std::printf(
            "%8d %12.4f %12.4f %8.3f %8.3f %8.3f %12.4f %10.3f  %s   (runs: export %.4f-%.4f, bare %.4f-%.4f)\n", count,
            exportMedian[s], bareMedian[s], ratio, paired, best, oldMedian, bareMedian[s] / oldMedian,
            Verdict(worst, kRatioTarget), exportBest, *std::max_element(exportTimes.begin(), exportTimes.end()),
            bareBest, *std::max_element(bareTimes.begin(), bareTimes.end()));
    }
    RemoveKey();

    const double exportGrowth = exportMedian[1] / exportMedian[0];
    const double bareGrowth = bareMedian[1] / bareMedian[0];
    std::printf("growth 1000 -> 10000 values: export %.2fx, bare %.2fx, export/bare %.3f  %s\n", exportGrowth,
                bareGrowth, exportGrowth / bareGrowth, Verdict(exportGrowth / bareGrowth, kGrowthTarget));
    std::printf("targets: ratio <= %.2f at each size (the median's, the paired and the fastest runs'), growth ratio "
                "<= %.2f\n",
                kRatioTarget, kGrowthTarget);
    FreeLibrary(dll);
    return 0;
}
