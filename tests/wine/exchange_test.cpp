// EnumExchangeExt on the real HKLM extension key of the test prefix. The keys
// are built and read back through the wide registry functions, so that a name
// or a text that a round trip through the code page would alter shows as such.
// The DLL's imports are patched in every test: GetProcAddress hands it
// recording versions of the wide registry functions (or none, or stubs that
// answer as the 95 family does), and the ANSI registry and heap functions are
// recorded too, to see the order of the writes and to inject failures.
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "exchange_key.h"
#include "fixtures.h"
#include "import_patch.h"
#include "machine_kind.h"
#include "message_box_catcher.h"
#include "quillet_setup.h"
#include "wine_only.h"

using namespace exchange_key;
using namespace harness;
using namespace probe;

namespace {

// How the DLL finds the wide registry functions.
enum class Wide {
    Present, // as on the NT family
    Stubs,   // present, but every one answers ERROR_CALL_NOT_IMPLEMENTED, as on the 95 family
    Missing, // GetProcAddress does not find RegDeleteValueW, as on older 95 builds
};

// The failures that the patched functions inject; 0 or null for none. They
// apply to the wide and the ANSI functions alike.
struct Faults {
    int failWriteAt = 0;                    // 1-based number of the write that fails (once: a second try of it works)
    const wchar_t* failWritesOf = nullptr;  // the value every write of which fails
    LONG writeError = ERROR_ACCESS_DENIED;  // what a failed write answers
    const wchar_t* failReadOf = nullptr;    // the value whose read by name fails...
    LONG readOfError = ERROR_ACCESS_DENIED; // ... with this status
    int failAllocAt = 0;                    // ... of the HeapAlloc call
    int failReadAt = 0;                     // ... of the read
    LONG readError = ERROR_SUCCESS;
    const wchar_t* failDeleteOf = nullptr; // the value whose delete fails
    // Every block the DLL allocates is followed by zero bytes, as a block
    // carved from fresh pages is, instead of whatever the heap keeps there.
    bool zeroesAfterBlocks = false;
};

// What the recorders saw. The wide ones pass calls on to the platform through
// this program's own imports, the others to the function the DLL's import held.
struct Recorder {
    Wide wide = Wide::Present;
    Faults faults;
    Names writes;  // names that reached a write, in order
    Names deletes; // names that reached a delete, in order
    Names steps;   // both, in order: "-name" a delete, "+name" a write
    Names reads;   // names read by name, in order
    // The listing the reads see: in the order these names were written, as
    // Windows lists values, rather than Wine's order sorted by name.
    // The run's own deletes take a name out of it and its writes of a value
    // the key did not hold add the name at the end, as Windows lists them.
    std::vector<std::wstring>* writeOrder = nullptr;
    // Another program's change, made just before the listing's read number
    // `changeBeforeRead` (1-based).
    int changeBeforeRead = 0;
    std::function<void()> change;
    // ... or just before the first read by name of this value.
    const wchar_t* changeBeforeReadOf = nullptr;
    // A read of a value's name and data gives the name as the key stores
    // it, as Windows' does, rather than as it was asked (Wine's).
    bool storedNames = false;
    int wideCalls = 0;
    int ansiCalls = 0;
    int writeCalls = 0;
    int readCalls = 0;
    int allocCalls = 0;
    int allocations = 0;                   // blocks handed out
    bool allocFailedBeforeAnyCall = false; // the injected failure came before any registry read
    bool allocFailedAfterAChange = false;  // ... after the first delete
    int frees = 0;
    int opens = 0;               // the extension key opened successfully...
    int closes = 0;              // ... and closed
    HKEY extensionKey = nullptr; // the handle the run opened the extension key with
    // Every other key the run opened or created (its journal's) and closed.
    // The recorders pass the run's calls on those keys straight on, uncounted.
    int otherOpens = 0;
    int otherCloses = 0;
};
Recorder g;

template <typename F>
LONG Read(F&& read)
{
    if (++g.readCalls == g.faults.failReadAt)
        return g.faults.readError;
    return read();
}

template <typename F>
LONG Delete(const std::wstring& name, F&& remove)
{
    g.deletes.push_back(name);
    g.steps.push_back(L"-" + name);
    if (g.faults.failDeleteOf != nullptr && name == g.faults.failDeleteOf)
        return ERROR_ACCESS_DENIED; // the value stays
    const LONG status = remove();
    if (status == ERROR_SUCCESS && g.writeOrder != nullptr)
        g.writeOrder->erase(std::remove(g.writeOrder->begin(), g.writeOrder->end(), name), g.writeOrder->end());
    return status;
}

template <typename F>
LONG Write(const std::wstring& name, F&& write)
{
    g.writes.push_back(name);
    g.steps.push_back(L"+" + name);
    if (++g.writeCalls == g.faults.failWriteAt || (g.faults.failWritesOf != nullptr && name == g.faults.failWritesOf))
        return g.faults.writeError; // the value is not written
    const LONG status = write();
    if (status == ERROR_SUCCESS && g.writeOrder != nullptr
        && std::find(g.writeOrder->begin(), g.writeOrder->end(), name) == g.writeOrder->end())
        g.writeOrder->push_back(name);
    return status;
}

template <typename F>
LONG ReadByName(const std::wstring& name, F&& read)
{
    g.reads.push_back(name);
    if (g.faults.failReadOf != nullptr && name == g.faults.failReadOf)
        return g.faults.readOfError;
    return read();
}

// The position in Wine's listing of the value that Windows would list at
// `index`: the values named in `g.writeOrder` that the key holds, in that
// order, then any others in Wine's order. Names are compared with their
// full length, a NUL inside included.
DWORD WriteOrderIndex(HKEY key, DWORD index)
{
    std::vector<std::wstring> listed;
    for (DWORD i = 0;; ++i) {
        std::vector<wchar_t> name(16384);
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        listed.emplace_back(name.data(), length);
    }
    std::vector<DWORD> order;
    for (const std::wstring& wanted : *g.writeOrder)
        for (DWORD i = 0; i < listed.size(); ++i)
            if (listed[i] == wanted)
                order.push_back(i);
    for (DWORD i = 0; i < listed.size(); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end())
            order.push_back(i);
    return index < order.size() ? order[index] : static_cast<DWORD>(listed.size());
}

LONG WINAPI EnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                       LPBYTE data, LPDWORD dataLength)
{
    ++g.wideCalls;
    if (g.wide == Wide::Stubs)
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (g.changeBeforeRead != 0 && g.readCalls + 1 == g.changeBeforeRead)
        g.change();
    if (g.writeOrder != nullptr)
        index = WriteOrderIndex(key, index);
    return Read([&] { return RegEnumValueW(key, index, name, nameLength, reserved, type, data, dataLength); });
}

LONG NTAPI QueryValueNative(HANDLE key, const void* name, int kind, void* info, ULONG size, ULONG* needed)
{
    ++g.wideCalls;
    if (g.wide == Wide::Stubs)
        return NativeStatusFor(ERROR_CALL_NOT_IMPLEMENTED);
    if (g.faults.failReadOf != nullptr && NativeName(name) == g.faults.failReadOf) {
        g.reads.push_back(NativeName(name));
        return NativeStatusFor(g.faults.readOfError);
    }
    if (g.changeBeforeReadOf != nullptr && NativeName(name) == g.changeBeforeReadOf) {
        g.changeBeforeReadOf = nullptr;
        g.change();
    }
    g.reads.push_back(NativeName(name));
    const LONG status = RealNativeQuery()(key, name, kind, info, size, needed);
    if (g.storedNames && kind == 1 && status == 0) {
        // KeyValueFullInformation: the name's length at 16, the name at 20.
        const std::wstring asked = NativeName(name);
        for (DWORD i = 0;; ++i) {
            wchar_t stored[16384];
            DWORD length = 16384;
            if (RegEnumValueW(static_cast<HKEY>(key), i, stored, &length, nullptr, nullptr, nullptr, nullptr)
                != ERROR_SUCCESS)
                break;
            if (length == asked.size()
                && CompareStringOrdinal(stored, length, asked.c_str(), length, TRUE) == CSTR_EQUAL) {
                memcpy(static_cast<BYTE*>(info) + 20, stored, length * sizeof(wchar_t));
                break;
            }
        }
    }
    return status;
}

LONG WINAPI DeleteValueW(HKEY key, LPCWSTR name)
{
    ++g.wideCalls;
    if (g.wide == Wide::Stubs)
        return ERROR_CALL_NOT_IMPLEMENTED;
    return Delete(name, [&] { return RegDeleteValueW(key, name); });
}

LONG WINAPI SetValueW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD length)
{
    ++g.wideCalls;
    if (g.wide == Wide::Stubs)
        return ERROR_CALL_NOT_IMPLEMENTED;
    return Write(name, [&] { return RegSetValueExW(key, name, reserved, type, data, length); });
}

// What the DLL's GetProcAddress answers: the recording wide functions, or none.
FARPROC FindFunction(decltype(&GetProcAddress) real, HMODULE module, LPCSTR name)
{
    struct Replacement {
        const char* name;
        const void* function;
    } const replacements[] = {
        {"RegEnumValueW", reinterpret_cast<const void*>(&EnumValueW)},
        {"NtQueryValueKey", reinterpret_cast<const void*>(&QueryValueNative)},
        {"RegDeleteValueW", reinterpret_cast<const void*>(&DeleteValueW)},
        {"RegSetValueExW", reinterpret_cast<const void*>(&SetValueW)},
    };
    if (HIWORD(name) != 0) {
        // A listing in the order written stands for Windows': the DLL is
        // not told that it runs under Wine, whose listing is sorted.
        if (g.writeOrder != nullptr && lstrcmpA(name, "wine_get_version") == 0) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        if (g.wide == Wide::Missing && lstrcmpA(name, "RegDeleteValueW") == 0) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        for (const Replacement& r : replacements)
            if (lstrcmpA(name, r.name) == 0)
                return reinterpret_cast<FARPROC>(const_cast<void*>(r.function));
    }
    return real(module, name);
}

// Four values that both platforms list in this order, the order of creation
// on Windows and of sorting by name on Wine: P, Q, X, R with X the product's.
const std::vector<Value> kFourValues = {
    Text(L"Alpha", L"alpha.dll,4"),
    Text(L"Bravo", L"bravo.dll,4;1,1"),
    Text(L"QuilletExt", L"4.0;C:\\Quillet\\qext32.dll;1"),
    Text(L"Zulu", L"zulu.dll"),
};

// A block of `size` bytes followed by four zero bytes of the same block.
LPVOID ZeroedAfter(decltype(&HeapAlloc) real, HANDLE heap, DWORD flags, SIZE_T size)
{
    auto* block = static_cast<BYTE*>(real(heap, flags, size + 4));
    if (block != nullptr)
        std::fill_n(block + size, 4, 0);
    return block;
}

class ExchangeExt : public testing::Test {
protected:
    void SetUp() override
    {
        g = Recorder{};
        RemoveTestKey();
        dll_ = LoadTestLibrary("qsetup.dll");
        ASSERT_TRUE(dll_) << "LoadLibraryA(qsetup.dll) failed: " << GetLastError();
        enumExchangeExt_ = Export<QSETUP_SETUP_FORM>(dll_.get(), "EnumExchangeExt");
        ASSERT_NE(enumExchangeExt_, nullptr);
        hooks_ = std::make_unique<Interceptions>(dll_.get());
        constexpr char kAdvapi[] = "ADVAPI32.dll";
        constexpr char kKernel[] = "KERNEL32.dll";
        hooks_->add<PROBE_INTERCEPT(GetProcAddress)>(kKernel, &FindFunction);
        hooks_->add<PROBE_INTERCEPT(RegEnumValueA)>(kAdvapi, [](auto real, HKEY key, auto... arguments) {
            if (key != g.extensionKey)
                return real(key, arguments...);
            ++g.ansiCalls;
            return Read([&] { return real(key, arguments...); });
        });
        hooks_->add<PROBE_INTERCEPT(RegQueryValueExA)>(kAdvapi, [](auto real, HKEY key, LPCSTR name, auto... rest) {
            if (key != g.extensionKey)
                return real(key, name, rest...);
            ++g.ansiCalls;
            return ReadByName(Widen(name), [&] { return real(key, name, rest...); });
        });
        hooks_->add<PROBE_INTERCEPT(RegDeleteValueA)>(kAdvapi, [](auto real, HKEY key, LPCSTR name) {
            if (key != g.extensionKey)
                return real(key, name);
            ++g.ansiCalls;
            return Delete(Widen(name), [&] { return real(key, name); });
        });
        hooks_->add<PROBE_INTERCEPT(RegSetValueExA)>(kAdvapi, [](auto real, HKEY key, LPCSTR name, auto... rest) {
            if (key != g.extensionKey)
                return real(key, name, rest...);
            ++g.ansiCalls;
            return Write(Widen(name), [&] { return real(key, name, rest...); });
        });
        hooks_->add<PROBE_INTERCEPT(RegOpenKeyExA)>(
            kAdvapi, [](auto real, HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY opened) {
                const LONG status = real(root, path, options, access, opened);
                if (status == ERROR_SUCCESS && root == HKEY_LOCAL_MACHINE && lstrcmpiA(path, kKeyPath) == 0) {
                    g.extensionKey = *opened;
                    ++g.opens;
                } else if (status == ERROR_SUCCESS) {
                    ++g.otherOpens;
                }
                return status;
            });
        hooks_->add<PROBE_INTERCEPT(RegCreateKeyExA)>(kAdvapi, [](auto real, auto... arguments) {
            const LONG status = real(arguments...);
            g.otherOpens += status == ERROR_SUCCESS;
            return status;
        });
        hooks_->add<PROBE_INTERCEPT(RegCloseKey)>(kAdvapi, [](auto real, HKEY key) {
            ++(key == g.extensionKey ? g.closes : g.otherCloses);
            return real(key);
        });
        hooks_->add<PROBE_INTERCEPT(HeapAlloc)>(kKernel, [](auto real, auto... arguments) -> LPVOID {
            if (++g.allocCalls == g.faults.failAllocAt) {
                g.allocFailedBeforeAnyCall = g.wideCalls == 0 && g.ansiCalls == 0;
                g.allocFailedAfterAChange = !g.deletes.empty();
                return nullptr;
            }
            void* block = g.faults.zeroesAfterBlocks ? ZeroedAfter(real, arguments...) : real(arguments...);
            if (block != nullptr)
                ++g.allocations;
            return block;
        });
        hooks_->add<PROBE_INTERCEPT(HeapFree)>(kKernel, [](auto real, HANDLE heap, DWORD flags, LPVOID block) {
            if (block != nullptr)
                ++g.frees;
            return real(heap, flags, block);
        });
        ASSERT_TRUE(hooks_->complete()) << "qsetup.dll does not import every function recorded";
    }

    void TearDown() override
    {
        hooks_.reset();
        RemoveTestKey();
    }

    // One call, with the checks that hold on every path: the integer is left
    // alone, no message is shown, every block is freed and every key closed,
    // and the wide functions are used exactly when they work.
    int Call(const char* firstName, Wide wide = Wide::Present)
    {
        const Faults faults = g.faults;
        const auto writeOrder = g.writeOrder;
        const int changeBeforeRead = g.changeBeforeRead;
        const wchar_t* const changeBeforeReadOf = g.changeBeforeReadOf;
        const bool storedNames = g.storedNames;
        const std::function<void()> change = g.change;
        g = Recorder{};
        g.changeBeforeReadOf = changeBeforeReadOf;
        g.storedNames = storedNames;
        g.faults = faults;
        g.writeOrder = writeOrder;
        g.changeBeforeRead = changeBeforeRead;
        g.change = change;
        g.wide = wide;
        int untouched = static_cast<int>(0xDEADBEEF);
        MessageBoxCatcher catcher;
        // The script's own buffer: writable, though the export only reads it.
        std::string text = firstName != nullptr ? firstName : "";
        const int result = enumExchangeExt_(nullptr, &untouched, firstName != nullptr ? text.data() : nullptr);
        EXPECT_EQ(text, firstName != nullptr ? firstName : "");
        EXPECT_EQ(untouched, static_cast<int>(0xDEADBEEF));
        EXPECT_TRUE(catcher.boxes().empty());
        EXPECT_EQ(g.frees, g.allocations) << "heap blocks not freed";
        EXPECT_EQ(g.closes, g.opens) << "keys not closed";
        EXPECT_EQ(g.otherCloses, g.otherOpens) << "journal keys not closed";
        // A run that ends leaves no journal, but for one whose write failed
        // twice: that value is in its journal, for the next run to put back.
        if (g.faults.failWritesOf == nullptr) {
            EXPECT_FALSE(JournalExists()) << "the run left a journal behind";
        }
        if (g.opens > 0) {
            if (wide == Wide::Present)
                EXPECT_EQ(g.ansiCalls, 0) << "ANSI registry functions used where the wide ones work";
            else
                EXPECT_EQ(g.wideCalls, wide == Wide::Stubs && !g.allocFailedBeforeAnyCall ? 1 : 0)
                    << "wide functions used after a stub answered";
        }
        return result;
    }

private:
    UniqueLibrary dll_;
    QSETUP_SETUP_FORM enumExchangeExt_ = nullptr;
    std::unique_ptr<Interceptions> hooks_;
};

constexpr Wide kAllPaths[] = {Wide::Present, Wide::Stubs, Wide::Missing};

const char* PathName(Wide wide)
{
    return wide == Wide::Present ? "wide functions" : wide == Wide::Stubs ? "wide stubs" : "wide function missing";
}

} // namespace

TEST_F(ExchangeExt, AbsentKeyGivesZeroAndIsNotCreated)
{
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kKeyPath));
    EXPECT_EQ(Call("QuilletExt"), 0);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kKeyPath));
    EXPECT_EQ(g.opens, 0);
    EXPECT_EQ(g.allocations, 0);
    EXPECT_TRUE(g.writes.empty());
}

TEST_F(ExchangeExt, EmptyKeyIsUnchanged)
{
    for (Wide wide : kAllPaths) {
        SCOPED_TRACE(PathName(wide));
        ASSERT_TRUE(MakeKey({}).empty());
        EXPECT_EQ(Call("QuilletExt", wide), 1);
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kKeyPath));
        EXPECT_TRUE(Values().empty());
        EXPECT_TRUE(g.writes.empty());
        EXPECT_TRUE(g.deletes.empty());
        EXPECT_EQ(g.opens, 1);
    }
}

// Which value a text names: letter case ignored, every other character counted.
// The text is in the system's code page, the names in UTF-16: a text names the
// value whose name it spells there, whatever another code page reads in its
// bytes. A run that finds nothing to move deletes and writes nothing.
TEST_F(ExchangeExt, NamedValueIsWrittenFirstAndOthersKeepTheirOrder)
{
    struct Row {
        const char* what;
        const std::vector<Value>* values;
        const char* text;
        const wchar_t* moved; // the name of the value moved to the front, or null
    };
    // Each key is listed in this order on both platforms (Wine sorts by the
    // upper-cased name).
    const std::vector<Value> hostile1252 = {
        Text(L"Alpha", L"alpha.dll"),  Text(L"Quillet\u00ADGuard", L"soft hyphen"),
        Text(L"Zulu", L"zulu.dll"),    Text(L"\u00C4rger", L"a-umlaut"),
        Text(L"\u03A9mega", L"omega"), Text(L"\u0418\u043C\u044F", L"cyrillic"),
    };
    // What code page 932 spells and what it does not, and names that code
    // page 1252 reads in the same bytes: 0x95 0x5C is \u8868 here, "\u2022\\"
    // there, and 0xC4 is \uFF84 here, \u00C4 there.
    const std::vector<Value> hostile932 = {
        Text(L"Alpha", L"alpha.dll"),
        Text(L"Quillet\u00ADGuard", L"soft hyphen"),
        Text(L"Zulu", L"zulu.dll"),
        Text(L"\u00C4rger", L"a-umlaut"),
        Text(L"\u03A9mega", L"omega"),
        Text(L"\u0418\u043C\u044F", L"cyrillic"),
        Text(L"\u2022\\", L"bullet and backslash"),
        Text(L"\u30BD\u30D5\u30C8", L"full-width katakana"),
        // U+30FB is what the code page's conversion puts in place of a byte
        // that makes no character (a lead byte without its trail byte).
        Text(L"\u30FB", L"middle dot"),
        Text(L"\u8868\u793A", L"a 0x5C trail byte"),
        Text(L"\uFF31\uFF35\uFF29\uFF2C\uFF2C\uFF25\uFF34", L"full-width letters"),
        Text(L"\uFF7F\uFF8C\u30FB", L"half-width katakana and a middle dot"),
        Text(L"\uFF7F\uFF8C\uFF84", L"half-width katakana"),
        Text(L"\uFF84rger", L"half-width katakana and ASCII"),
    };
    const std::vector<Value> onlyQuilletExt = {kFourValues[2]};
    // Deseret letters, outside the BMP: the registry compares names one UTF-16
    // unit at a time and keeps U+10400 and its small letter U+10428 apart as
    // two values, each of which has to move.
    const std::vector<Value> surrogateCases = {
        Text(L"Alpha", L"alpha.dll"),
        Text(L"QuilletExt", L"qext.dll"),
        Text(L"\U00010400", L"capital"),
        Text(L"\U00010428", L"small"),
    };
    std::vector<Row> rows = {
        {"P, Q, X, R and X in other letter case", &kFourValues, "qUILLETeXT", L"QuilletExt"},
        {"the named value last", &kFourValues, "ZULU", L"Zulu"},
        {"the named value already first", &kFourValues, "alpha", nullptr},
        {"the name is absent", &kFourValues, "Missing", nullptr},
        {"a prefix of a name is not that name", &kFourValues, "Quillet", nullptr},
        {"an empty text and no default value", &kFourValues, "", nullptr},
        {"a null text names no value", &kFourValues, nullptr, nullptr},
        {"the key holds only the named value", &onlyQuilletExt, "quilletext", nullptr},
        {"letter cases outside the BMP that the registry keeps apart", &surrogateCases, "QuilletExt", L"QuilletExt"},
    };
    const std::vector<Row> forCodePage = RowsForThisCodePage<Row>({
        {1252,
         {
             {"a soft hyphen is not ignored", &hostile1252, "QuilletGuard", nullptr},
             {"a name with a soft hyphen", &hostile1252, "QUILLET\xADGUARD", L"Quillet\u00ADGuard"},
             {"letter case outside ASCII", &hostile1252, "\xE4RGER", L"\u00C4rger"},
             {"a '?' does not stand for a character outside the code page", &hostile1252, "?mega", nullptr},
         }},
        {932,
         {
             {"a soft hyphen is not ignored", &hostile932, "QuilletGuard", nullptr},
             {"a 0x5C trail byte", &hostile932, "\x95\x5C\x8E\xA6", L"\u8868\u793A"},
             {"full-width katakana, not their half-width forms", &hostile932, "\x83\x5C\x83\x74\x83\x67",
              L"\u30BD\u30D5\u30C8"},
             {"half-width katakana, not their full-width forms", &hostile932, "\xBF\xCC\xC4", L"\uFF7F\uFF8C\uFF84"},
             {"a byte code page 1252 reads as A-umlaut", &hostile932, "\xC4RGER", L"\uFF84rger"},
             {"letter case of full-width letters", &hostile932,
              "\x82\x91\x82\x95\x82\x89\x82\x8C\x82\x8C\x82\x85\x82\x94",
              L"\uFF31\uFF35\uFF29\uFF2C\uFF2C\uFF25\uFF34"},
             {"letter case of Greek", &hostile932, "\x83\xD6MEGA", L"\u03A9mega"},
             {"letter case of Cyrillic", &hostile932, "\x84\x79\x84\x7D\x84\x91", L"\u0418\u043C\u044F"},
             {"a '?' does not stand for a character outside the code page", &hostile932, "?rger", nullptr},
             {"a lead byte without its trail byte names no value", &hostile932, "\x95", nullptr},
             {"a text ending in a lead byte names no value", &hostile932, "\xBF\xCC\x95", nullptr},
         }},
    });
    ASSERT_FALSE(forCodePage.empty());
    rows.insert(rows.end(), forCodePage.begin(), forCodePage.end());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<Value> before = MakeKey(*row.values);
        ASSERT_EQ(before, *row.values);
        const std::wstring moved = row.moved != nullptr ? row.moved : L"";
        // A second run must change nothing either, whatever the platform
        // lists first after the first run (Windows the moved value, Wine
        // still the first by name).
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            const std::vector<Value> listing = Values();
            const Names writes = WritesFor(listing, row.moved != nullptr ? &moved : nullptr);
            EXPECT_EQ(Call(row.text), 1);
            EXPECT_EQ(g.writes, writes);
            EXPECT_EQ(g.steps, StepsFor(listing, row.moved != nullptr ? &moved : nullptr));
            if (run == 1) {
                EXPECT_EQ(writes.empty(), row.moved == nullptr);
            }
            // Wine lists a key's values sorted by name whatever the order of
            // the writes, Windows in the order written: the contents are
            // compared here, the order shows in the writes above.
            EXPECT_EQ(Sorted(Values()), Sorted(before));
            WINE_ONLY("a key's values listed sorted by name, not in the order written")
            EXPECT_EQ(Values(), before);
        }
    }
}

// Names and bytes that a trip through the code page would change come back
// as they were, whichever value is named.
TEST_F(ExchangeExt, EveryNameAndByteComesBackExactly)
{
    const std::vector<Value> values = {
        // Created first: listed first on both platforms.
        Raw(L"", REG_SZ, {'d', 0, 'e'}),
        Raw(L"A.sz odd", REG_SZ, {0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x58}),
        Raw(L"B.sz one byte", REG_SZ, {0x41}),
        Raw(L"C.sz no bytes", REG_SZ, {}),
        Raw(L"D.sz no NUL", REG_SZ, {0x61, 0x00, 0x62, 0x00}),
        Text(L"E.expand", L"%ProgramFiles%\\\u0416\\x.dll", REG_EXPAND_SZ),
        Raw(L"F.expand odd", REG_EXPAND_SZ, {'%', 0, 'T', 0, '%'}),
        Raw(L"G.expand one byte", REG_EXPAND_SZ, {0x25}),
        Raw(L"H.expand no bytes", REG_EXPAND_SZ, {}),
        Text(L"I.multi", std::wstring(L"\u03A9mega\0two\0", 11), REG_MULTI_SZ),
        Raw(L"J.multi odd", REG_MULTI_SZ, {'o', 0, 0, 0, 0}),
        Raw(L"K.multi one byte", REG_MULTI_SZ, {0x6F}),
        Raw(L"L.multi no bytes", REG_MULTI_SZ, {}),
        Raw(L"M.multi no NUL", REG_MULTI_SZ, {'o', 0, 'n', 0, 'e', 0}),
        Text(L"QuilletGuard", L"4.0;C:\\\u4E2D\u6587\\qguard.dll;1"),
        Raw(L"R.sz, a lone surrogate", REG_SZ, {0x00, 0xD8, 0x41, 0x00, 0, 0}),
        Text(L"\u03A9mega", L"\u03C9"),
        Text(L"\u0418\u043C\u044F", L"\u0416"),
        Raw(L"\u20ACGuard", REG_SZ, {0x2D, 0x4E, 0x87}), // odd and CJK, listed after the other names
        Text(L"\u4E2D\u6587", L"\u4E2D\u6587\\qguard.dll"),
        Raw(L"\u8868\u793A", REG_SZ, {0x68, 0x88, 0x7A, 0x79, 0x5C}), // a 0x5C trail byte in code page 932
    };
    struct Row {
        const char* what;
        const char* text;
        const wchar_t* moved;
    };
    std::vector<Row> rows = {
        {"the named value holds CJK data", "QUILLETGUARD", L"QuilletGuard"},
        {"an empty text names the default value, listed first", "", nullptr},
        {"nothing named", "Missing", nullptr},
    };
    const std::vector<Row> forCodePage = RowsForThisCodePage<Row>({
        {1252, {{"the named value comes after names outside the code page", "\x80GUARD", L"\u20ACGuard"}}},
        {932,
         {
             {"the named value comes after names outside the code page", "\x92\x86\x95\xB6", L"\u4E2D\u6587"},
             {"the named value, with a 0x5C trail byte, listed last", "\x95\x5C\x8E\xA6", L"\u8868\u793A"},
         }},
    });
    ASSERT_FALSE(forCodePage.empty());
    rows.insert(rows.end(), forCodePage.begin(), forCodePage.end());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<Value> before = MakeKey(values);
        ASSERT_EQ(before, values);
        const std::wstring moved = row.moved != nullptr ? row.moved : L"";
        const Names writes = WritesFor(before, row.moved != nullptr ? &moved : nullptr);
        ASSERT_EQ(writes.empty(), row.moved == nullptr);

        EXPECT_EQ(Call(row.text), 1);
        EXPECT_EQ(g.steps, StepsFor(before, row.moved != nullptr ? &moved : nullptr));
        const std::vector<Value> after = Sorted(Values());
        const std::vector<Value> expected = Sorted(values);
        ASSERT_EQ(NamesOf(after), NamesOf(expected));
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i], expected[i]);
    }
}

// The platform's text writes look one character past the byte count they are
// given: a text that does not end in a NUL but is followed in memory by one
// is stored with that NUL counted in (RegSetValueExW one UTF-16 unit,
// RegSetValueExA one byte). What follows a value's data in its record must
// not decide its length.
TEST_F(ExchangeExt, TextsWithoutNulKeepTheirLengthWhateverFollowsTheirRecord)
{
    const std::vector<Value> wideValues = {
        Raw(L"Alpha.sz", REG_SZ, {'a', 0, 'b', 0}),
        Raw(L"Bravo.expand", REG_EXPAND_SZ, {'%', 0, 'T', 0, '%', 0}),
        Raw(L"Charlie.multi", REG_MULTI_SZ, {'o', 0, 0, 0, 't', 0}),
        Raw(L"Delta.sz odd, ending in a zero byte", REG_SZ, {'a', 0, 'b', 0, 0}),
        Raw(L"Echo.sz one byte", REG_SZ, {0x41}),
        Raw(L"QuilletGuard", REG_SZ, {'4', 0, '.', 0, 0x2D, 0x4E}),
        Raw(L"\u0416.sz", REG_SZ, {0x16, 0x04}),
    };
    // The ANSI functions hand over a text as code-page bytes: texts that the
    // code page holds, without their NUL.
    const std::vector<Value> ansiValues = {
        Raw(L"Alpha.sz", REG_SZ, {'a', 0, 'b', 0}),
        Raw(L"Bravo.expand", REG_EXPAND_SZ, {'%', 0, 'T', 0, '%', 0}),
        Raw(L"Charlie.multi", REG_MULTI_SZ, {'o', 0, 0, 0, 't', 0}),
        Raw(L"QuilletGuard", REG_SZ, {'4', 0, '.', 0, '0', 0}),
    };
    const std::wstring named = L"QuilletGuard";
    for (Wide wide : kAllPaths) {
        SCOPED_TRACE(PathName(wide));
        const std::vector<Value>& values = wide == Wide::Present ? wideValues : ansiValues;
        for (bool zeroes : {false, true}) {
            SCOPED_TRACE(zeroes ? "zero bytes after each block" : "the heap's own bytes after each block");
            const std::vector<Value> before = MakeKey(values);
            ASSERT_EQ(Sorted(before), Sorted(values));
            g.faults.zeroesAfterBlocks = zeroes;
            EXPECT_EQ(Call("QuilletGuard", wide), 1);
            g.faults = Faults{};
            EXPECT_EQ(g.writes, WritesFor(before, &named));
            const std::vector<Value> after = Sorted(Values());
            ASSERT_EQ(NamesOf(after), NamesOf(Sorted(values)));
            for (size_t i = 0; i < after.size(); ++i)
                EXPECT_EQ(after[i], Sorted(values)[i]);
        }
    }
}

// Values created through the ANSI functions, as today's engines write them,
// keep their type and bytes on the wide path and on the ANSI path that runs
// where the wide functions are stubs or missing.
TEST_F(ExchangeExt, EveryTypeKeepsItsLengthAndBytesOnEachPath)
{
    Bytes everyByte(1024);
    for (size_t i = 0; i < everyByte.size(); ++i)
        everyByte[i] = static_cast<BYTE>(i * 7);
    DWORD dword = 0xDEADBEEF;
    const std::vector<RegValue> values = {
        Sz("a.sz", "alpha.dll,4"),
        Sz("b.expand", "%SystemRoot%\\system32\\x.dll"),
        {"c.expand", REG_EXPAND_SZ, {'%', 'T', 'E', 'M', 'P', '%', 0}},
        {"d.multi", REG_MULTI_SZ, {'o', 'n', 'e', 0, 't', 'w', 'o', 0, 0}},
        {"e.dword", REG_DWORD, Bytes(reinterpret_cast<BYTE*>(&dword), reinterpret_cast<BYTE*>(&dword + 1))},
        {"f.qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0x80}},
        {"g.binary", REG_BINARY, {0x00, 0x01, 0x00, 0xFF, 0x00, 0x7F}},
        {"h.binary, no bytes", REG_BINARY, {}},
        {"i.none, no bytes", REG_NONE, {}},
        {"j.sz, no bytes", REG_SZ, {}},
        // 511 characters: 1,024 bytes as the NT family stores them, in UTF-16.
        Sz("k.sz of 1024 bytes", std::string(511, 'k')),
        Sz("l.short after a full one", "ab"),
        {"m.binary of 1024 bytes", REG_BINARY, everyByte},
        {"n.short binary after a full one", REG_BINARY, {0x42}},
        Sz("o" + std::string(254, 'n'), "name of 255 characters"),
        Sz("p.\xC4rger", "\xE4rger"),
    };
    for (Wide wide : kAllPaths) {
        SCOPED_TRACE(PathName(wide));
        RemoveTestKey();
        {
            UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kKeyPath);
            ASSERT_TRUE(key);
            for (const RegValue& v : values)
                SetValue(key.get(), v);
        }
        const std::vector<Value> before = Values();
        ASSERT_EQ(before.size(), values.size());
        const std::wstring named = L"e.dword";

        EXPECT_EQ(Call("E.DWORD", wide), 1);
        EXPECT_EQ(g.writes, WritesFor(before, &named));
        const std::vector<Value> after = Sorted(Values());
        const std::vector<Value> expected = Sorted(before);
        ASSERT_EQ(NamesOf(after), NamesOf(expected));
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i], expected[i]);
    }
}

// Whatever their size, the values move: the reads grow to what the key holds.
// Each key is Alpha, Bravo, the row's values (the named one among them, in
// the middle of the listing on both platforms), Yankee, Zulu.
TEST_F(ExchangeExt, ValuesOfAnySizeMoveByteForByte)
{
    const auto pattern = [](size_t size) {
        Bytes bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<BYTE>(i * 31 + i / 251);
        return bytes;
    };
    const Value guard = Text(L"QuilletGuard", L"4.0;C:\\Quillet\\qguard.dll;1");
    const std::string longName = "Q" + std::string(999, 'Q');
    const std::string longestName(16383, 'Q');
    struct Row {
        const char* what;
        std::vector<Value> values;
        const char* text;               // the name given to the export
        bool ansiToo;                   // the ANSI path keeps these names and bytes too
        const char* ansiText = nullptr; // a text of 1,023 characters written through RegSetValueExA as "Mike"
    };
    std::vector<Row> rows = {
        {"a text of 1,023 characters written through the ANSI function (2,048 bytes stored)",
         {guard},
         "QuilletGuard",
         true,
         "x"},
        {"a text of 2,000 characters", {Text(L"Mike", std::wstring(2000, L'\u0416')), guard}, "QuilletGuard", false},
        {"a text of 8,000 characters", {Text(L"Mike", std::wstring(8000, L'\u4E2D')), guard}, "QuilletGuard", false},
        {"an ASCII text of 8,000 characters", {Text(L"Mike", std::wstring(8000, L'm')), guard}, "QuilletGuard", true},
        {"binary data of 64 KB", {Raw(L"Mike", REG_BINARY, pattern(65536)), guard}, "QuilletGuard", true},
        {"binary data of 200 KB, odd",
         {Raw(L"Mike", REG_BINARY, pattern(200 * 1024 + 1)), guard},
         "QuilletGuard",
         true},
        {"the named value holds 6,001 bytes", {Raw(L"QuilletGuard", REG_SZ, pattern(6001))}, "quilletguard", false},
        {"the named value holds 6,000 bytes of ASCII text",
         {Text(L"QuilletGuard", std::wstring(2999, L'g'))},
         "quilletguard",
         true},
        {"a name of 255 characters",
         {Text(L"M" + std::wstring(254, L'\u043C'), L"m255"), guard},
         "QuilletGuard",
         false},
        {"a name of 1,000 characters",
         {Text(L"M" + std::wstring(999, L'\u043C'), L"m1000"), guard},
         "QuilletGuard",
         false},
        {"a name of 16,383 characters, the registry's longest",
         {Text(L"M" + std::wstring(16382, L'm'), L"m16383"), guard},
         "QuilletGuard",
         true},
        {"the named value's name of 1,000 characters",
         {Text(L"Q" + std::wstring(999, L'q'), L"q1000")},
         longName.c_str(),
         true},
        {"the named value's name of 16,383 characters",
         {Text(L"Q" + std::wstring(16382, L'q'), L"q16383")},
         longestName.c_str(),
         true},
    };
    // The ANSI path counts the given name's length in bytes. Under code page
    // 932 a name of 9,000 double-byte characters takes 18,000 bytes: more
    // than the registry's 16,383 characters, but a name it holds.
    const std::string wideName932 = harness::InCodePage932(std::wstring(9000, L'\u8868').c_str());
    const std::vector<Row> forCodePage = RowsForThisCodePage<Row>({
        {1252, {}},
        {932,
         {{"the named value's name of 9,000 double-byte characters (18,000 bytes)",
           {Text(std::wstring(9000, L'\u8868'), L"q9000")},
           wideName932.c_str(),
           true}}},
    });
    rows.insert(rows.end(), forCodePage.begin(), forCodePage.end());
    for (Wide wide : {Wide::Present, Wide::Stubs}) {
        SCOPED_TRACE(PathName(wide));
        for (const Row& row : rows) {
            if (!row.ansiToo && wide != Wide::Present)
                continue;
            SCOPED_TRACE(row.what);
            std::vector<Value> values = {Text(L"Alpha", L"alpha.dll"), Text(L"Bravo", L"bravo.dll")};
            values.insert(values.end(), row.values.begin(), row.values.end());
            values.push_back(Text(L"Yankee", L"yankee.dll"));
            values.push_back(Text(L"Zulu", L"zulu.dll"));
            ASSERT_EQ(Sorted(MakeKey(values)), Sorted(values));
            if (row.ansiText != nullptr) {
                UniqueKey key;
                ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, key.put()), ERROR_SUCCESS);
                const std::string text(1023, row.ansiText[0]);
                ASSERT_EQ(
                    RegSetValueExA(key.get(), "Mike", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 1024),
                    ERROR_SUCCESS);
            }
            const std::vector<Value> before = Values();
            const std::wstring named = Widen(row.text);
            const auto it = std::find_if(before.begin(), before.end(), [&](const Value& v) {
                return CompareStringOrdinal(v.name.c_str(), -1, named.c_str(), -1, TRUE) == CSTR_EQUAL;
            });
            ASSERT_NE(it, before.end());
            const std::wstring moved = it->name;
            ASSERT_NE(it, before.begin());

            EXPECT_EQ(Call(row.text, wide), 1);
            EXPECT_EQ(g.steps, StepsFor(before, &moved));
            ASSERT_FALSE(g.writes.empty());
            EXPECT_EQ(g.writes.front(), moved) << "the named value is written first";
            const std::vector<Value> after = Sorted(Values());
            const std::vector<Value> expected = Sorted(before);
            ASSERT_EQ(after.size(), expected.size());
            for (size_t i = 0; i < after.size(); ++i) {
                // Compared without printing: the values run to 200 KB.
                EXPECT_TRUE(after[i].name == expected[i].name && after[i].type == expected[i].type)
                    << "value " << i << " of " << expected[i].name.size() << " characters";
                EXPECT_TRUE(after[i].data == expected[i].data) << "value " << i << ": " << after[i].data.size()
                                                               << " bytes, " << expected[i].data.size() << " expected";
            }
        }
    } // One character more than the longest name names no value, not one
    // whose name it begins with.
    const std::vector<Value> before = MakeKey(
        {Text(L"Alpha", L"alpha.dll"), Text(std::wstring(16383, L'Q'), L"q16383")});
    EXPECT_EQ(Call((longestName + "Q").c_str()), 1);
    EXPECT_EQ(g.steps, Names{});
    EXPECT_EQ(Values(), before);
}

// A name with a NUL inside it: the value functions stop at the NUL, so a
// delete or a write through such a name reaches the value named by its part
// before the NUL. The run refuses the key before any change, whether the
// listing gives the hidden value first (Windows lists in the order written)
// or after the other (Wine sorts by name).
TEST_F(ExchangeExt, NameWithANulInsideRefusesTheKeyUnchanged)
{
    using NtSetValueKeyFn = LONG(NTAPI*)(HANDLE, const UNICODE_STRING*, ULONG, ULONG, const void*, ULONG);
    const auto ntSetValueKey = reinterpret_cast<NtSetValueKeyFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSetValueKey")));
    ASSERT_NE(ntSetValueKey, nullptr);
    struct Row {
        const char* what;
        std::vector<Value> plain; // written through RegSetValueExW
        Value hidden;             // written through the native call, by its full length
        const char* text;
    } const rows[] = {
        {"Hid\\0den beside Hid",
         {Text(L"Alpha", L"alpha.dll"), Text(L"Hid", L"real"), Text(L"Zulu", L"zulu")},
         Text(std::wstring(L"Hid\0den", 7), L"hidden \u0416 data"),
         "Zulu"},
        {"QuilletGuard\\0x beside QuilletGuard, the named value",
         {Text(L"Alpha", L"alpha.dll"), Raw(L"QuilletGuard", REG_BINARY, {1, 2, 3, 4}), Text(L"Zulu", L"zulu")},
         Text(std::wstring(L"QuilletGuard\0x", 14), std::wstring(50, L'\u4E2D')),
         "QuilletGuard"},
        {"a name of one NUL beside the default value",
         {Raw(L"", REG_SZ, {'d', 0}), Text(L"Alpha", L"alpha.dll"), Text(L"Zulu", L"zulu")},
         Raw(std::wstring(1, L'\0'), REG_BINARY, {0xEE}),
         "Zulu"},
    };
    struct Path {
        Wide wide;
        bool writeOrder;
        const char* what;
    } const paths[] = {
        {Wide::Present, false, "listed as Wine lists"},
        {Wide::Present, true, "listed in the order written, as Windows lists"},
        {Wide::Stubs, false, "the ANSI functions, listed as Wine lists"},
    };
    for (const Path& path : paths) {
        const bool writeOrder = path.writeOrder;
        SCOPED_TRACE(path.what);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            MakeKey(row.plain);
            {
                UniqueKey key;
                ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, key.put()), ERROR_SUCCESS);
                const UNICODE_STRING name = {static_cast<USHORT>(row.hidden.name.size() * sizeof(wchar_t)),
                                             static_cast<USHORT>(row.hidden.name.size() * sizeof(wchar_t)),
                                             const_cast<wchar_t*>(row.hidden.name.c_str())};
                ASSERT_EQ(ntSetValueKey(key.get(), &name, 0, row.hidden.type, row.hidden.data.data(),
                                        static_cast<ULONG>(row.hidden.data.size())),
                          0);
            }
            std::vector<Value> expected = row.plain;
            expected.push_back(row.hidden);
            const std::vector<Value> before = Values();
            ASSERT_EQ(Sorted(before), Sorted(expected)) << "the hidden value was not written by its full length";
            // Written first, the hidden value is listed first on Windows, so
            // its delete would come before the real value's.
            std::vector<std::wstring> order = {row.hidden.name};
            for (const Value& v : row.plain)
                order.push_back(v.name);
            g.writeOrder = writeOrder ? &order : nullptr;

            EXPECT_EQ(Call(row.text, path.wide), 0);
            g.writeOrder = nullptr;
            EXPECT_EQ(g.steps, Names{}) << "a value was deleted or written";
            EXPECT_EQ(Values(), before);
        }
    }
}

TEST_F(ExchangeExt, InjectedFaultLosesNoValueButTheOneInFlight)
{
    // kFourValues is listed Alpha, Bravo, QuilletExt, Zulu and moved
    // QuilletExt, Alpha, Bravo, Zulu, each deleted and written straight back.
    const auto steps = [](std::initializer_list<const wchar_t*> list) { return Names(list.begin(), list.end()); };
    struct Row {
        const char* what;
        Faults faults;
        Names steps;
        int result;
        const wchar_t* lost; // the value whose write failed, or null
    };
    const Row rows[] = {
        {"the first read fails", {.failReadAt = 1, .readError = ERROR_ACCESS_DENIED}, {}, 0, nullptr},
        {"a middle read fails with an error other than 259",
         {.failReadAt = 3, .readError = ERROR_INVALID_PARAMETER},
         {},
         0,
         nullptr},
        {"the named value's delete fails", {.failDeleteOf = L"QuilletExt"}, steps({L"-QuilletExt"}), 0, nullptr},
        {"a later delete fails",
         {.failDeleteOf = L"Bravo"},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo"}),
         0,
         nullptr},
        {"the last delete fails",
         {.failDeleteOf = L"Zulu"},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo", L"+Bravo", L"-Zulu"}),
         0,
         nullptr},
        {"the named value's write fails once",
         {.failWriteAt = 1},
         steps({L"-QuilletExt", L"+QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo", L"+Bravo", L"-Zulu",
                L"+Zulu"}),
         1,
         nullptr},
        {"a later write fails once",
         {.failWriteAt = 3},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo", L"+Bravo", L"+Bravo", L"-Zulu",
                L"+Zulu"}),
         1,
         nullptr},
        {"the named value cannot be written",
         {.failWritesOf = L"QuilletExt"},
         steps({L"-QuilletExt", L"+QuilletExt", L"+QuilletExt"}),
         0,
         L"QuilletExt"},
        {"a later value cannot be written",
         {.failWritesOf = L"Alpha"},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"+Alpha"}),
         0,
         L"Alpha"},
        {"the last value cannot be written",
         {.failWritesOf = L"Zulu"},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo", L"+Bravo", L"-Zulu", L"+Zulu",
                L"+Zulu"}),
         0,
         L"Zulu"},
        // Any status but ERROR_SUCCESS is a failed write, not only a refused access.
        {"a write fails twice with ERROR_NO_SYSTEM_RESOURCES (the registry full)",
         {.failWritesOf = L"Alpha", .writeError = ERROR_NO_SYSTEM_RESOURCES},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"+Alpha"}),
         0,
         L"Alpha"},
        {"a write fails twice with ERROR_KEY_DELETED",
         {.failWritesOf = L"Bravo", .writeError = ERROR_KEY_DELETED},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo", L"+Bravo", L"+Bravo"}),
         0,
         L"Bravo"},
        {"a write fails twice with ERROR_NOT_ENOUGH_MEMORY",
         {.failWritesOf = L"QuilletExt", .writeError = ERROR_NOT_ENOUGH_MEMORY},
         steps({L"-QuilletExt", L"+QuilletExt", L"+QuilletExt"}),
         0,
         L"QuilletExt"},
        {"a write fails once with ERROR_NO_SYSTEM_RESOURCES",
         {.failWriteAt = 2, .writeError = ERROR_NO_SYSTEM_RESOURCES},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"+Alpha", L"-Bravo", L"+Bravo", L"-Zulu",
                L"+Zulu"}),
         1,
         nullptr},
        // Each value is read by its name just before its move: a read that
        // fails stops the run before that value is touched.
        {"the named value's read fails", {.failReadOf = L"QuilletExt"}, {}, 0, nullptr},
        {"a later value's read fails",
         {.failReadOf = L"Bravo", .readOfError = ERROR_NOT_ENOUGH_MEMORY},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha"}),
         0,
         nullptr},
    };
    for (Wide wide : {Wide::Present, Wide::Stubs}) {
        SCOPED_TRACE(PathName(wide));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            ASSERT_EQ(MakeKey(kFourValues), kFourValues);
            g.faults = row.faults;

            EXPECT_EQ(Call("quilletext", wide), row.result);
            g.faults = Faults{};
            EXPECT_EQ(g.steps, row.steps);
            EXPECT_EQ(g.opens, 1);
            std::vector<Value> expected;
            for (const Value& v : kFourValues)
                if (row.lost == nullptr || v.name != row.lost)
                    expected.push_back(v);
            if (row.steps.empty() && row.faults.failReadOf == nullptr)
                EXPECT_EQ(Values(), expected) << "the key is exactly as it was";
            else
                EXPECT_EQ(Sorted(Values()), Sorted(expected));
            if (row.lost == nullptr)
                continue;
            // The value whose write failed twice is in the run's journal, and
            // the next run writes it back.
            const auto lost = std::find_if(kFourValues.begin(), kFourValues.end(),
                                           [&](const Value& v) { return v.name == row.lost; });
            if (wide == Wide::Present)
                EXPECT_EQ(JournalValues(), std::vector<Value>{*lost});
            else
                EXPECT_TRUE(JournalExists());
            EXPECT_EQ(Call("quilletext", wide), 1);
            ExpectKeyHolds(kFourValues);
            EXPECT_FALSE(JournalExists());
        }
    }
}

// Every heap block the run takes before its first change (the names, the
// given name folded, the table to sort them, the data buffer) leaves the key
// as it was when it cannot be had. The buffer grown for a value bigger than
// it is taken during the moves, just before that value's read: a run that
// cannot have it stops there, with every value in the key.
TEST_F(ExchangeExt, FailedAllocationLosesNoValue)
{
    std::vector<Value> values = kFourValues;
    values.insert(values.begin() + 1, Raw(L"Big", REG_BINARY, Bytes(5000, 0x5A)));
    for (Wide wide : {Wide::Present, Wide::Stubs}) {
        SCOPED_TRACE(PathName(wide));
        const std::vector<Value> before = MakeKey(values);
        EXPECT_EQ(Call("quilletext", wide), 1);
        const int allocations = g.allocCalls;
        ASSERT_GE(allocations, 5) << "names, table, order, data buffer, a bigger one";
        int duringMoves = 0;
        for (int k = 1; k <= allocations; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations) + " fails");
            MakeKey(values);
            g.faults = {.failAllocAt = k};
            EXPECT_EQ(Call("quilletext", wide), 0);
            g.faults = Faults{};
            if (g.allocFailedAfterAChange) {
                ++duringMoves;
                EXPECT_EQ(g.reads.back(), L"Big") << "the buffer is grown for the big value's read";
                EXPECT_EQ(g.steps.size() % 2, 0u) << "a value was left out of the key";
                ExpectKeyHolds(before);
            } else {
                EXPECT_EQ(g.steps, Names{});
                EXPECT_EQ(Values(), before);
            }
        }
        EXPECT_EQ(duringMoves, 1);
    }
}

// Another program deletes a value and writes it again while the run lists
// the key, in the order Windows lists values: the value goes to the end of
// the list, so the listing gives it twice, and the values after its old
// place move up one, so the listing passes over the one it was to read
// next. The value listed twice moves once, from its last place; the value
// passed over stays ahead of the named one after the moves, and the run's
// look at the key after them finds it there and moves it: the key ends in
// order, and the run answers 1.
TEST_F(ExchangeExt, ValueRewrittenDuringTheListingMovesOnce)
{
    const std::vector<Value> values = {
        Text(L"Alpha", L"alpha.dll"), Text(L"Bravo", L"bravo.dll"),     Text(L"Charlie", L"charlie.dll"),
        Text(L"Delta", L"delta.dll"), Text(L"QuilletExt", L"qext.dll"), Text(L"Zulu", L"zulu.dll"),
    };
    struct Row {
        const char* what;
        int beforeRead; // the listing's read before which Bravo is written again
        Names steps;    // the run's deletes and writes
        int result;
    } const rows[] = {
        {"after the listing read Bravo and Charlie: Delta is passed over, and moved after a look",
         4,
         {L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Charlie", L"+Charlie", L"-Zulu", L"+Zulu", L"-Bravo",
          L"+Bravo", L"-Delta", L"+Delta"},
         1},
        {"before the listing came to Bravo: listed once, at the end",
         2,
         {L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Charlie", L"+Charlie", L"-Delta", L"+Delta",
          L"-Zulu", L"+Zulu", L"-Bravo", L"+Bravo"},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(MakeKey(values), values);
        std::vector<std::wstring> order = NamesOf(values);
        const Value rewritten = Text(L"Bravo", L"bravo.dll, written again");
        g.writeOrder = &order;
        g.changeBeforeRead = row.beforeRead;
        g.change = [&] {
            UniqueKey other;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, other.put()), ERROR_SUCCESS);
            ASSERT_EQ(RegDeleteValueW(other.get(), L"Bravo"), ERROR_SUCCESS);
            ASSERT_EQ(SetExactly(other.get(), rewritten), ERROR_SUCCESS);
            order.erase(std::find(order.begin(), order.end(), L"Bravo"));
            order.push_back(L"Bravo");
        };
        // The writes of the run itself move each value to the end, as Windows does.
        const int result = Call("QuilletExt");
        g.writeOrder = nullptr;
        g.changeBeforeRead = 0;
        EXPECT_EQ(g.steps, row.steps);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(order.front(), L"QuilletExt") << "the key does not list the named value first, as Windows would";
        std::vector<Value> expected = Without(values, L"Bravo");
        expected.push_back(rewritten);
        ExpectKeyHolds(expected);
    }
}

// Another program deletes a value while the run lists the key, in the order
// Windows lists values, and the listing passes over the named value itself
// (or, deleted later, another one). A named value the listing did not give
// is looked up by its name and the key listed again; a value passed over is
// moved by the look after the moves. Each ends with the named value first in
// Windows' order and the answer 1; the deleted value is not brought back.
TEST_F(ExchangeExt, ValuePassedOverByTheListingStillEndsInOrder)
{
    const std::vector<Value> values = {
        Text(L"Alpha", L"alpha.dll"),     Text(L"Bravo", L"bravo.dll"), Text(L"Charlie", L"charlie.dll"),
        Text(L"QuilletExt", L"qext.dll"), Text(L"Yankee", L"y.dll"),    Text(L"Zulu", L"zulu.dll"),
    };
    struct Row {
        const char* what;
        int beforeRead;   // the listing's read before which Bravo is deleted
        const char* text; // the name to put first
        Names steps;
    } const rows[] = {
        {"the named value passed over: looked up, listed again",
         4,
         "QuilletExt",
         {L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Charlie", L"+Charlie", L"-Yankee", L"+Yankee",
          L"-Zulu", L"+Zulu"}},
        {"a value ahead of the named one passed over: moved after a look",
         4,
         "Zulu",
         {L"-Zulu", L"+Zulu", L"-Alpha", L"+Alpha", L"-Charlie", L"+Charlie", L"-Yankee", L"+Yankee", L"-QuilletExt",
          L"+QuilletExt"}},
        {"Charlie passed over, the named value listed last: Charlie moved after a look",
         3,
         "Zulu",
         {L"-Zulu", L"+Zulu", L"-Alpha", L"+Alpha", L"-QuilletExt", L"+QuilletExt", L"-Yankee", L"+Yankee", L"-Charlie",
          L"+Charlie"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(MakeKey(values), values);
        std::vector<std::wstring> order = NamesOf(values);
        g.writeOrder = &order;
        g.changeBeforeRead = row.beforeRead;
        g.change = [&] {
            UniqueKey other;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, other.put()), ERROR_SUCCESS);
            ASSERT_EQ(RegDeleteValueW(other.get(), L"Bravo"), ERROR_SUCCESS);
            order.erase(std::find(order.begin(), order.end(), L"Bravo"));
        };
        const int result = Call(row.text);
        g.writeOrder = nullptr;
        g.changeBeforeRead = 0;
        EXPECT_EQ(g.steps, row.steps);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(order.front(), Widen(row.text)) << "the key does not list the named value first, as Windows would";
        ExpectKeyHolds(Without(values, L"Bravo"));
    }
}

// Another program deletes a value after the listing and writes it again under
// a name in other letters (Ext00001 becomes EXT00001) before the run comes to
// it: the key then stores the new spelling, and the run writes the value back
// under the name its read gives, with the new data, not under the spelling it
// listed. The named value alike. Windows' read of a value's name and data
// (NtQueryValueKey, KeyValueFullInformation) gives the name as the key stores
// it; Wine's gives it as it was asked, so under Wine the value keeps the
// listed spelling (with its new data): the test runs both, Windows' read
// imitated by the recorder.
TEST_F(ExchangeExt, NameWrittenAgainInOtherLettersKeepsItsNewSpelling)
{
    for (const bool windowsRead : {true, false}) {
        SCOPED_TRACE(windowsRead ? "the read gives the stored name, as on Windows" : "the read as Wine answers it");
        const std::vector<Value> values = {
            Text(L"Alpha", L"alpha.dll"),
            Text(L"Ext00001", L"old.dll"),
            Text(L"QuilletGuard", L"4.0;C:\\Quillet\\qguard.dll;1"),
            Text(L"Zulu", L"zulu.dll"),
        };
        struct Row {
            const wchar_t* listed;
            Value again; // written by the other program after the delete
        } const rows[] = {
            {L"Ext00001", Text(L"EXT00001", L"new.dll")},
            {L"QuilletGuard", Raw(L"QUILLETGUARD", REG_BINARY, {1, 2, 3})},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::PrintToString(row.again.name));
            ASSERT_EQ(MakeKey(values), values);
            g.changeBeforeReadOf = row.listed;
            g.storedNames = windowsRead;
            g.change = [&] {
                UniqueKey other;
                ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, other.put()), ERROR_SUCCESS);
                ASSERT_EQ(RegDeleteValueW(other.get(), row.listed), ERROR_SUCCESS);
                ASSERT_EQ(SetExactly(other.get(), row.again), ERROR_SUCCESS);
            };
            EXPECT_EQ(Call("QuilletGuard"), 1);
            EXPECT_EQ(g.changeBeforeReadOf, nullptr) << "the run never read the value by its name";
            g.changeBeforeReadOf = nullptr;
            g.storedNames = false;
            std::vector<Value> expected = Without(values, row.listed);
            Value moved = row.again;
            if (!windowsRead) {
                WINE_ONLY("Wine's NtQueryValueKey gives the name as asked, not as stored") moved.name = row.listed;
            }
            expected.push_back(moved);
            ExpectKeyHolds(expected);
            EXPECT_TRUE(std::find(g.writes.begin(), g.writes.end(), moved.name) != g.writes.end())
                << "not written back under the name the read gave";
            if (windowsRead) {
                EXPECT_TRUE(std::find(g.writes.begin(), g.writes.end(), std::wstring(row.listed)) == g.writes.end())
                    << "written back under the name listed before";
            }
        }
    }
}

// Another program deletes the named value after the run wrote it back, and
// writes it again or not, while the run moves the others. Where values are
// listed in the order created, the value written again is listed after the
// values the run wrote back before it: the key is not in order, and only a
// look at the first name tells. Deleted for good, nothing is left to put
// first. Wine's listing, sorted by name, lists Alpha first whatever the
// order of the writes: there a value the run wrote back listed first is
// taken for the key in order.
TEST_F(ExchangeExt, NamedValueWrittenAgainAfterItsMoveIsNoLongerFirst)
{
    const std::vector<Value> values = {
        Text(L"Alpha", L"alpha.dll"),
        Text(L"Bravo", L"bravo.dll"),
        Text(L"QuilletExt", L"qext.dll"),
        Text(L"Zulu", L"zulu.dll"),
    };
    const Value rewritten = Text(L"QuilletExt", L"qext.dll, written again");
    struct Row {
        const char* what;
        bool writeOrder;
        bool writtenAgain;
        int result;
        const wchar_t* first; // the key's first name at the end, in the order written
    } const rows[] = {
        {"in the order written, written again: listed after Alpha", true, true, 0, L"Alpha"},
        {"in the order written, deleted for good", true, false, 1, L"Alpha"},
        {"as Wine lists, written again", false, true, 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(MakeKey(values), values);
        std::vector<std::wstring> order = NamesOf(values);
        g.writeOrder = row.writeOrder ? &order : nullptr;
        g.changeBeforeReadOf = L"Bravo";
        g.change = [&] {
            UniqueKey other;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, other.put()), ERROR_SUCCESS);
            ASSERT_EQ(RegDeleteValueW(other.get(), L"QuilletExt"), ERROR_SUCCESS);
            order.erase(std::find(order.begin(), order.end(), L"QuilletExt"));
            if (row.writtenAgain) {
                ASSERT_EQ(SetExactly(other.get(), rewritten), ERROR_SUCCESS);
                order.push_back(L"QuilletExt");
            }
        };
        const int result = Call("QuilletExt");
        g.writeOrder = nullptr;
        g.changeBeforeReadOf = nullptr;
        EXPECT_EQ(g.steps, (Names{L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo", L"+Bravo", L"-Zulu",
                                  L"+Zulu"}));
        EXPECT_EQ(result, row.result);
        if (row.first != nullptr) {
            EXPECT_EQ(order.front(), row.first);
        }
        std::vector<Value> expected = Without(values, L"QuilletExt");
        if (row.writtenAgain)
            expected.push_back(rewritten);
        ExpectKeyHolds(expected);
        EXPECT_FALSE(JournalExists());
    }
}
