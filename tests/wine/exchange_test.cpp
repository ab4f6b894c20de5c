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
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "import_patch.h"
#include "message_box_catcher.h"
#include "quillet_setup.h"

using namespace harness;
using namespace probe;

namespace {

constexpr char kKeyPath[] = "Software\\Microsoft\\Exchange\\Client\\Extensions";
// The parents the tests create with the key; removed again when left empty.
constexpr const char* kParentPaths[] = {
    "Software\\Microsoft\\Exchange\\Client",
    "Software\\Microsoft\\Exchange",
};

using Bytes = std::vector<BYTE>;
using Names = std::vector<std::wstring>;

// A value as the wide registry functions give it: the stored name and bytes.
struct Value {
    std::wstring name;
    DWORD type;
    Bytes data;
    bool operator==(const Value&) const = default;
};

void PrintTo(const Value& v, std::ostream* os)
{
    *os << testing::PrintToString(v.name) << " type " << v.type << " bytes " << testing::PrintToString(v.data);
}

Value Raw(const std::wstring& name, DWORD type, const Bytes& data)
{
    return {name, type, data};
}

// A text value of the given type: the text's UTF-16 bytes and its NUL.
Value Text(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    return {name, type, Bytes(p, p + (text.size() + 1) * sizeof(wchar_t))};
}

std::wstring Widen(const char* text)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    wide.resize(n > 0 ? n - 1 : 0);
    return wide;
}

// How the DLL finds the wide registry functions.
enum class Wide {
    Present, // as on the NT family
    Stubs,   // present, but every one answers ERROR_CALL_NOT_IMPLEMENTED, as on the 95 family
    Missing, // GetProcAddress does not find RegDeleteValueW, as on older 95 builds
};

// The failures that the patched functions inject; 0 or null for none. They
// apply to the wide and the ANSI functions alike.
struct Faults {
    int failWriteAt = 0; // 1-based number of the write that fails (once: a second try of it works)
    const wchar_t* failWritesOf = nullptr; // the value every write of which fails
    int failAllocAt = 0; // ... of the HeapAlloc call
    int failReadAt = 0;  // ... of the read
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
    // The listing the reads see: in the order these names were written, as
    // Windows lists values, rather than Wine's order sorted by name.
    const std::vector<std::wstring>* writeOrder = nullptr;
    int wideCalls = 0;
    int ansiCalls = 0;
    int writeCalls = 0;
    int readCalls = 0;
    int allocCalls = 0;
    int allocations = 0; // blocks handed out
    bool allocFailedBeforeAnyCall = false; // the injected failure came before any registry read
    int frees = 0;
    int opens = 0; // keys opened successfully
    int closes = 0;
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
    return remove();
}

template <typename F>
LONG Write(const std::wstring& name, F&& write)
{
    g.writes.push_back(name);
    g.steps.push_back(L"+" + name);
    if (++g.writeCalls == g.faults.failWriteAt
        || (g.faults.failWritesOf != nullptr && name == g.faults.failWritesOf))
        return ERROR_ACCESS_DENIED; // the value is not written
    return write();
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
    if (g.writeOrder != nullptr)
        index = WriteOrderIndex(key, index);
    return Read([&] { return RegEnumValueW(key, index, name, nameLength, reserved, type, data, dataLength); });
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
        {"RegDeleteValueW", reinterpret_cast<const void*>(&DeleteValueW)},
        {"RegSetValueExW", reinterpret_cast<const void*>(&SetValueW)},
    };
    if (HIWORD(name) != 0) {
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

// Every value of the key in the order the registry lists them, through the
// wide functions.
std::vector<Value> Values()
{
    std::vector<Value> values;
    UniqueKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return values;
    for (DWORD i = 0;; ++i) {
        std::vector<wchar_t> name(16384);
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        Bytes data(65536);
        DWORD dataLength = static_cast<DWORD>(data.size());
        LONG status = RegEnumValueW(key.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
        if (status == ERROR_MORE_DATA && dataLength > data.size()) {
            data.resize(dataLength);
            nameLength = static_cast<DWORD>(name.size());
            status = RegEnumValueW(key.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
        }
        if (status != ERROR_SUCCESS)
            break;
        data.resize(dataLength);
        values.push_back({std::wstring(name.data(), nameLength), type, data});
    }
    return values;
}

// Writes the value with exactly its bytes. RegSetValueExW stores a text that
// does not end in a NUL one character longer when a NUL follows it in memory,
// so the bytes are written from a copy followed by two that are not zero.
LONG SetExactly(HKEY key, const Value& v)
{
    Bytes copy = v.data;
    copy.insert(copy.end(), {0xFF, 0xFF});
    return RegSetValueExW(key, v.name.c_str(), 0, v.type, copy.data(), static_cast<DWORD>(v.data.size()));
}

std::vector<Value> Sorted(std::vector<Value> values)
{
    std::sort(values.begin(), values.end(), [](const Value& a, const Value& b) { return a.name < b.name; });
    return values;
}

// The names of the listing in the order a run that moves the value named
// `first` writes them back; none when it is absent or already listed first.
Names WritesFor(const std::vector<Value>& listing, const std::wstring* first)
{
    Names writes;
    const auto named = first == nullptr ? listing.end()
        : std::find_if(listing.begin(), listing.end(), [&](const Value& v) { return v.name == *first; });
    if (named == listing.end() || named == listing.begin())
        return writes;
    writes.push_back(named->name);
    for (const Value& v : listing)
        if (v.name != *first)
            writes.push_back(v.name);
    return writes;
}

// The deletes and writes of that run: each value deleted and written straight back.
Names StepsFor(const std::vector<Value>& listing, const std::wstring* first)
{
    Names steps;
    for (const std::wstring& name : WritesFor(listing, first)) {
        steps.push_back(L"-" + name);
        steps.push_back(L"+" + name);
    }
    return steps;
}

Names NamesOf(const std::vector<Value>& listing)
{
    Names names;
    for (const Value& v : listing)
        names.push_back(v.name);
    return names;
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

void RemoveTestKey()
{
    ASSERT_TRUE(DeleteTree(HKEY_LOCAL_MACHINE, kKeyPath));
    // Deletes a parent only when the key was its last subkey.
    for (const char* parent : kParentPaths)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, parent);
}

// Creates the key with these values, written in this order through the
// wide functions, and returns the key's listing.
std::vector<Value> MakeKey(const std::vector<Value>& values)
{
    RemoveTestKey();
    UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kKeyPath);
    EXPECT_TRUE(key);
    for (const Value& v : values)
        EXPECT_EQ(SetExactly(key.get(), v), ERROR_SUCCESS);
    return Values();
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
        hooks_->add<PROBE_INTERCEPT(RegEnumValueA)>(kAdvapi, [](auto real, auto... arguments) {
            ++g.ansiCalls;
            return Read([&] { return real(arguments...); });
        });
        hooks_->add<PROBE_INTERCEPT(RegDeleteValueA)>(kAdvapi, [](auto real, HKEY key, LPCSTR name) {
            ++g.ansiCalls;
            return Delete(Widen(name), [&] { return real(key, name); });
        });
        hooks_->add<PROBE_INTERCEPT(RegSetValueExA)>(kAdvapi, [](auto real, HKEY key, LPCSTR name, auto... rest) {
            ++g.ansiCalls;
            return Write(Widen(name), [&] { return real(key, name, rest...); });
        });
        hooks_->add<PROBE_INTERCEPT(RegOpenKeyExA)>(kAdvapi, [](auto real, auto... arguments) {
            const LONG status = real(arguments...);
            if (status == ERROR_SUCCESS)
                ++g.opens;
            return status;
        });
        hooks_->add<PROBE_INTERCEPT(RegCloseKey)>(kAdvapi, [](auto real, HKEY key) {
            ++g.closes;
            return real(key);
        });
        hooks_->add<PROBE_INTERCEPT(HeapAlloc)>(kKernel, [](auto real, auto... arguments) -> LPVOID {
            if (++g.allocCalls == g.faults.failAllocAt) {
                g.allocFailedBeforeAnyCall = g.wideCalls == 0 && g.ansiCalls == 0;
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
        g = Recorder{};
        g.faults = faults;
        g.writeOrder = writeOrder;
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
// A run that finds nothing to move deletes and writes nothing.
TEST_F(ExchangeExt, NamedValueIsWrittenFirstAndOthersKeepTheirOrder)
{
    // Listed in this order on both platforms (Wine sorts by the upper-cased name).
    const std::vector<Value> hostile = {
        Text(L"Alpha", L"alpha.dll"),
        Text(L"Quillet\u00ADGuard", L"soft hyphen"),
        Text(L"Zulu", L"zulu.dll"),
        Text(L"\u00C4rger", L"a-umlaut"),
        Text(L"\u03A9mega", L"omega"),
        Text(L"\u0418\u043C\u044F", L"cyrillic"),
    };
    struct Row {
        const char* what;
        const std::vector<Value>& values;
        const char* text;
        const wchar_t* moved; // the name of the value moved to the front, or null
    } const rows[] = {
        {"P, Q, X, R and X in other letter case", kFourValues, "qUILLETeXT", L"QuilletExt"},
        {"the named value last", kFourValues, "ZULU", L"Zulu"},
        {"the named value already first", kFourValues, "alpha", nullptr},
        {"the name is absent", kFourValues, "Missing", nullptr},
        {"a prefix of a name is not that name", kFourValues, "Quillet", nullptr},
        {"an empty text and no default value", kFourValues, "", nullptr},
        {"a null text names no value", kFourValues, nullptr, nullptr},
        {"the key holds only the named value", {kFourValues[2]}, "quilletext", nullptr},
        {"a soft hyphen is not ignored", hostile, "QuilletGuard", nullptr},
        {"a name with a soft hyphen", hostile, "QUILLET\xADGUARD", L"Quillet\u00ADGuard"},
        {"letter case outside ASCII", hostile, "\xE4RGER", L"\u00C4rger"},
        {"a '?' does not stand for a character outside the code page", hostile, "?mega", nullptr},
    };
    ASSERT_EQ(GetACP(), 1252u) << "the texts above are in code page 1252";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<Value> before = MakeKey(row.values);
        ASSERT_EQ(before, row.values);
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
        }
    }
}

// Names and bytes that a trip through code page 1252 would change come back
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
    };
    struct Row {
        const char* what;
        const char* text;
        const wchar_t* moved;
    } const rows[] = {
        {"the named value holds CJK data", "QUILLETGUARD", L"QuilletGuard"},
        {"the named value comes after names outside the code page", "\x80GUARD", L"\u20ACGuard"},
        {"an empty text names the default value, listed first", "", nullptr},
        {"nothing named", "Missing", nullptr},
    };
    ASSERT_EQ(GetACP(), 1252u);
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
        const char* text;              // the name given to the export
        bool ansiToo;                  // the ANSI path keeps these names and bytes too
        const char* ansiText = nullptr; // a text of 1,023 characters written through RegSetValueExA as "Mike"
    } const rows[] = {
        {"a text of 1,023 characters written through the ANSI function (2,048 bytes stored)", {guard},
         "QuilletGuard", true, "x"},
        {"a text of 2,000 characters", {Text(L"Mike", std::wstring(2000, L'\u0416')), guard}, "QuilletGuard", false},
        {"a text of 8,000 characters", {Text(L"Mike", std::wstring(8000, L'\u4E2D')), guard}, "QuilletGuard", false},
        {"an ASCII text of 8,000 characters", {Text(L"Mike", std::wstring(8000, L'm')), guard}, "QuilletGuard", true},
        {"binary data of 64 KB", {Raw(L"Mike", REG_BINARY, pattern(65536)), guard}, "QuilletGuard", true},
        {"binary data of 200 KB, odd", {Raw(L"Mike", REG_BINARY, pattern(200 * 1024 + 1)), guard}, "QuilletGuard",
         true},
        {"the named value holds 6,001 bytes", {Raw(L"QuilletGuard", REG_SZ, pattern(6001))}, "quilletguard", false},
        {"the named value holds 6,000 bytes of ASCII text",
         {Text(L"QuilletGuard", std::wstring(2999, L'g'))}, "quilletguard", true},
        {"a name of 255 characters", {Text(L"M" + std::wstring(254, L'\u043C'), L"m255"), guard}, "QuilletGuard",
         false},
        {"a name of 1,000 characters", {Text(L"M" + std::wstring(999, L'\u043C'), L"m1000"), guard},
         "QuilletGuard", false},
        {"a name of 16,383 characters, the registry's longest",
         {Text(L"M" + std::wstring(16382, L'm'), L"m16383"), guard}, "QuilletGuard", true},
        {"the named value's name of 1,000 characters", {Text(L"Q" + std::wstring(999, L'q'), L"q1000")},
         longName.c_str(), true},
        {"the named value's name of 16,383 characters", {Text(L"Q" + std::wstring(16382, L'q'), L"q16383")},
         longestName.c_str(), true},
    };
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
                ASSERT_EQ(RegSetValueExA(key.get(), "Mike", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                         1024),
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
                EXPECT_TRUE(after[i].data == expected[i].data)
                    << "value " << i << ": " << after[i].data.size() << " bytes, " << expected[i].data.size()
                    << " expected";
            }
        }
    }    // One character more than the longest name names no value, not one
    // whose name it begins with.
    const std::vector<Value> before =
        MakeKey({Text(L"Alpha", L"alpha.dll"), Text(std::wstring(16383, L'Q'), L"q16383")});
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
        {"Hid\\0den beside Hid", {Text(L"Alpha", L"alpha.dll"), Text(L"Hid", L"real"), Text(L"Zulu", L"zulu")},
         Text(std::wstring(L"Hid\0den", 7), L"hidden \u0416 data"), "Zulu"},
        {"QuilletGuard\\0x beside QuilletGuard, the named value",
         {Text(L"Alpha", L"alpha.dll"), Raw(L"QuilletGuard", REG_BINARY, {1, 2, 3, 4}), Text(L"Zulu", L"zulu")},
         Text(std::wstring(L"QuilletGuard\0x", 14), std::wstring(50, L'\u4E2D')), "QuilletGuard"},
        {"a name of one NUL beside the default value",
         {Raw(L"", REG_SZ, {'d', 0}), Text(L"Alpha", L"alpha.dll"), Text(L"Zulu", L"zulu")},
         Raw(std::wstring(1, L'\0'), REG_BINARY, {0xEE}), "Zulu"},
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
         {.failReadAt = 3, .readError = ERROR_INVALID_PARAMETER}, {}, 0, nullptr},
        {"the named value's delete fails", {.failDeleteOf = L"QuilletExt"}, steps({L"-QuilletExt"}), 0, nullptr},
        {"a later delete fails", {.failDeleteOf = L"Bravo"},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo"}), 0, nullptr},
        {"the last delete fails", {.failDeleteOf = L"Zulu"},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo", L"+Bravo", L"-Zulu"}), 0, nullptr},
        {"the named value's write fails once", {.failWriteAt = 1},
         steps({L"-QuilletExt", L"+QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo", L"+Bravo",
                L"-Zulu", L"+Zulu"}),
         1, nullptr},
        {"a later write fails once", {.failWriteAt = 3},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo", L"+Bravo", L"+Bravo", L"-Zulu",
                L"+Zulu"}),
         1, nullptr},
        {"the named value cannot be written", {.failWritesOf = L"QuilletExt"},
         steps({L"-QuilletExt", L"+QuilletExt", L"+QuilletExt"}), 0, L"QuilletExt"},
        {"a later value cannot be written", {.failWritesOf = L"Alpha"},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"+Alpha"}), 0, L"Alpha"},
        {"the last value cannot be written", {.failWritesOf = L"Zulu"},
         steps({L"-QuilletExt", L"+QuilletExt", L"-Alpha", L"+Alpha", L"-Bravo", L"+Bravo", L"-Zulu", L"+Zulu",
                L"+Zulu"}),
         0, L"Zulu"},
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
            if (row.steps.empty())
                EXPECT_EQ(Values(), expected) << "the key is exactly as it was";
            else
                EXPECT_EQ(Sorted(Values()), Sorted(expected));
        }
    }
}

// Every heap block the run takes (read buffers, the name to compare, the
// records, a bigger data buffer for a big value) is taken before the first
// change: a failed one leaves the key as it was.
TEST_F(ExchangeExt, FailedAllocationLeavesTheKeyAsItWas)
{
    std::vector<Value> values = kFourValues;
    values.insert(values.begin() + 1, Raw(L"Big", REG_BINARY, Bytes(5000, 0x5A)));
    for (Wide wide : {Wide::Present, Wide::Stubs}) {
        SCOPED_TRACE(PathName(wide));
        const std::vector<Value> before = MakeKey(values);
        EXPECT_EQ(Call("quilletext", wide), 1);
        const int allocations = g.allocCalls;
        ASSERT_GE(allocations, static_cast<int>(values.size()) + 4) << "buffers, name, records, a bigger buffer";
        for (int k = 1; k <= allocations; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations) + " fails");
            MakeKey(values);
            g.faults = {.failAllocAt = k};
            EXPECT_EQ(Call("quilletext", wide), 0);
            g.faults = Faults{};
            EXPECT_EQ(g.steps, Names{});
            EXPECT_EQ(Values(), before);
        }
    }
}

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
    char op; // 'r' a read, 'd' a delete, 'w' a write, 'S' a run starting, 'R' the removal's delete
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

LONG WINAPI SharedEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD dataLength)
{
    const bool outer = Step() != 0;
    const LONG status = RegEnumValueW(key, index, name, nameLength, reserved, type, data, dataLength);
    if (c.interruptAt == 0 || outer)
        Log('r', status == ERROR_SUCCESS ? std::wstring(name, *nameLength) : std::wstring(), status);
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
        if (lstrcmpA(name, "RegDeleteValueW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&SharedDeleteValueW));
        if (lstrcmpA(name, "RegSetValueExW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&SharedSetValueW));
    }
    return real(module, name);
}

// A key as a hostile machine may hold it: `count` values with names and texts
// outside the code page (Cyrillic, CJK, Greek, a soft hyphen), texts of odd
// length, of one byte, of none and without a terminator, values that are not
// texts, the default value, and the product's own value with CJK data.
std::vector<Value> HostileKey(int count)
{
    const wchar_t* const stems[] = {
        L"Ext ", L"\u0418\u043C\u044F ", L"\u4E2D\u6587 ", L"\u03A9mega ", L"Quillet\u00ADGuard ", L"\u00C4rger ",
    };
    const DWORD types[7] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY, REG_DWORD, REG_NONE, REG_SZ};
    std::vector<Value> values = {
        Raw(L"", REG_SZ, {'d', 0, 'e'}),
        Text(L"QuilletGuard", L"4.0;C:\\\u4E2D\u6587\\qguard.dll;1"),
    };
    for (int i = 0; i < count - 2; ++i) {
        const std::wstring text = L"%ProgramFiles%\\\u0416\\\u4E2D" + std::to_wstring(i * 7919) + L".dll;4";
        const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
        const size_t full = (text.size() + 1) * sizeof(wchar_t);
        // None, one byte, odd, without the NUL, half of it, with it: every
        // type meets every length within 49 values.
        const size_t lengths[] = {0, 1, 3, full - 2, full - 1, full, 7};
        const DWORD type = types[i % 7];
        const size_t length = type == REG_DWORD ? 4 : lengths[(i + i / 7) % 7];
        values.push_back(Raw(stems[i % std::size(stems)] + std::to_wstring(i), type, Bytes(p, p + length)));
    }
    return values;
}

// Each value of `expected` is in the key with its exact name, type and bytes,
// and the key holds no other.
void ExpectKeyHolds(const std::vector<Value>& expected)
{
    const std::vector<Value> after = Sorted(Values());
    const std::vector<Value> sorted = Sorted(expected);
    ASSERT_EQ(NamesOf(after), NamesOf(sorted));
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], sorted[i]);
}

std::vector<Value> Without(std::vector<Value> values, const std::wstring& name)
{
    values.erase(std::remove_if(values.begin(), values.end(), [&](const Value& v) { return v.name == name; }),
                 values.end());
    return values;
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
        const int read = At('r', name);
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
    bool AnyDeleteFailed() const
    {
        return std::any_of(calls.begin(), calls.end(),
                           [](const Logged& l) { return l.op == 'd' && l.status != ERROR_SUCCESS; });
    }
};

} // namespace

// The other caller runs whole before each call of a run in turn (and before
// and after the run). The removal deletes the product's value with one call,
// so this covers every order of a run and a removal.
TEST_F(ExchangeConcurrent, AnotherCallerBetweenAnyTwoCallsOfARun)
{
    enum class Other { SecondRun, Removal, NewValue, ChangedData, DeletedValue };
    struct Row {
        const char* what;
        const char* text;      // the outer run's
        Other other;
        const char* otherText; // the second run's
    } const rows[] = {
        {"a second run moving the same value", "QuilletGuard", Other::SecondRun, "QUILLETGUARD"},
        {"a second run moving another value", "QuilletGuard", Other::SecondRun, "EXT 6"},
        {"a second run moving a value the run moves as one of the others", "\xC4rger 5", Other::SecondRun,
         "quilletguard"},
        {"the removal while the product's value is moved", "QuilletGuard", Other::Removal, nullptr},
        {"the removal while another value is moved", "\xC4RGER 5", Other::Removal, nullptr},
        {"another program adds a value", "QuilletGuard", Other::NewValue, nullptr},
        {"another program changes a value's data", "QuilletGuard", Other::ChangedData, nullptr},
        {"another program deletes a value", "QuilletGuard", Other::DeletedValue, nullptr},
    };
    const std::wstring product = L"QuilletGuard";
    const std::wstring target = L"Ext 0"; // the value another program changes or deletes
    const Value added = Raw(L"\u4E2D\u6587 new", REG_SZ, {0x2D, 0x4E, 0x87, 0x65, 0x41});
    const Value changed = Raw(target, REG_BINARY, {0xFF, 0x00, 0x7F});
    const std::vector<Value> key = HostileKey(10);
    ASSERT_EQ(GetACP(), 1252u);
    int kept = 0;   // orders in which the removal's delete found the product's value taken out
    int stale = 0;  // orders in which a changed value got its earlier data back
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
        ASSERT_EQ(calls, static_cast<int>(3 * key.size() + 1)) << "the run moves every value";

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
                case Other::DeletedValue: {
                    UniqueKey other;
                    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_WRITE, other.put()), ERROR_SUCCESS);
                    const Value& v = row.other == Other::NewValue ? added : changed;
                    otherStatus = row.other == Other::DeletedValue ? RegDeleteValueW(other.get(), target.c_str())
                                                                   : SetExactly(other.get(), v);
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

            // A run reports success exactly when none of its deletes failed.
            EXPECT_EQ(result, trace.AnyDeleteFailed() ? 0 : 1);
            EXPECT_TRUE(trace.OneOutAtATime()) << "the run held two values out of the key at once";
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
            case Other::ChangedData: {
                EXPECT_EQ(otherStatus, ERROR_SUCCESS);
                // The known limit: a run that read the value before the change
                // and writes it back after it brings back the earlier data.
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
    bool changedByOther = false; // the other thread deleted or wrote between its first and last call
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
// n values makes 3n + 1), for at most kCallsDeadlineMs; `who` names the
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
    ASSERT_EQ(GetACP(), 1252u);
    // Each run moves a value, whatever the other did: Wine lists the values
    // sorted by name, so neither named value is ever listed first there. The
    // second caller starts once the first has made this many calls (a run
    // over 300 values makes some 900), so that its reads meet the first's
    // reads, deletes or writes.
    const size_t startsAfter[] = {0, 150, 300, 450, 600, 750};
    constexpr int kRunsEach = 4;
    std::vector<int> results[2];
    DWORD threads[2];
    int changed = 0;    // runs that had the key changed under them by the other
    int failed = 0;     // runs whose delete found a value the other had taken out
    int gaveBack = 0;   // ... after they had taken out values of their own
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
        AtOnce(runs(0, "QuilletGuard", 0), runs(1, "\xC4RGER 5", after));
        ExpectKeyHolds(before);

        const std::vector<RunSeen> seen = RunsInLog(c.calls);
        ASSERT_EQ(seen.size(), 2u * kRunsEach);
        size_t next[2] = {0, 0};
        for (const RunSeen& run : seen) {
            const int which = run.thread == threads[0] ? 0 : 1;
            // A run reports success exactly when none of its deletes failed
            // (the other run had that value taken out).
            EXPECT_EQ(results[which][next[which]++], run.deleteFailed ? 0 : 1);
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
    const std::wstring product = L"QuilletGuard";
    // A run over 300 values makes some 900 calls; the removal waits for this
    // many of them before it starts.
    const size_t startsAfter[] = {0, 1, 150, 300, 302, 450, 600, 750, 899, 2000};
    int kept = 0; // rounds in which the removal found the product's value taken out
    for (const char* text : {"QuilletGuard", "\xC4RGER 5"}) {
        SCOPED_TRACE(text);
        for (size_t after : startsAfter) {
            SCOPED_TRACE("the removal after " + std::to_string(after) + " calls of the run");
            const std::vector<Value> before = MakeKey(key);
            c.calls.clear();
            int result = -1;
            AtOnce([&] { result = Run(text); },
                   [&] {
                       WaitForCalls(std::min<size_t>(after, 3 * key.size() + 1), "the removal");
                       Remove();
                   });
            LONG removal = -1;
            bool deleteFailed = false;
            for (const Logged& l : c.calls) {
                if (l.op == 'R')
                    removal = l.status;
                deleteFailed |= l.op == 'd' && l.status != ERROR_SUCCESS;
            }
            ASSERT_TRUE(removal == ERROR_SUCCESS || removal == ERROR_FILE_NOT_FOUND) << removal;
            kept += removal == ERROR_FILE_NOT_FOUND;
            ExpectKeyHolds(removal == ERROR_SUCCESS ? Without(before, product) : before);
            EXPECT_EQ(result, deleteFailed ? 0 : 1);
            if (HasFailure())
                return;
        }
    }
    RecordProperty("removal_found_the_value_taken_out", kept);
}

// A run that dies part way: the process ends (TerminateProcess on itself, as
// the task list or a crash on another thread ends it) just before its k-th
// delete or write, for every k of a run. The run is a child process, this
// program started with the test below; the key is read afterwards here, in
// another process than the one that died.
namespace {

constexpr char kKillAtVariable[] = "QUILLET_EXCHANGE_KILL_AT";
constexpr UINT kKilledCode = 0x4B000;   // plus the number of the call it died before
constexpr UINT kFinishedCode = 0x5F000; // plus the number of its deletes and writes; the run returned 1
constexpr UINT kChildFailedCode = 0x7E;
constexpr DWORD kChildDeadlineMs = 120 * 1000;

int killAt = 0;  // the delete or write (1-based) before which the child ends; 0 for none
int changes = 0; // deletes and writes the child reached

void Change()
{
    if (++changes == killAt)
        TerminateProcess(GetCurrentProcess(), kKilledCode + changes);
}

LONG WINAPI KillingDeleteValueW(HKEY key, LPCWSTR name)
{
    Change();
    return RegDeleteValueW(key, name);
}

LONG WINAPI KillingSetValueW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD length)
{
    Change();
    return RegSetValueExW(key, name, reserved, type, data, length);
}

FARPROC FindKillingFunction(decltype(&GetProcAddress) real, HMODULE module, LPCSTR name)
{
    if (HIWORD(name) != 0) {
        if (lstrcmpA(name, "RegDeleteValueW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&KillingDeleteValueW));
        if (lstrcmpA(name, "RegSetValueExW") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&KillingSetValueW));
    }
    return real(module, name);
}

// Runs the child with `kill` in its environment and waits for it; its exit
// code, or a failure that names the child it waited for.
testing::AssertionResult RunChild(int kill, DWORD& exitCode)
{
    char exe[MAX_PATH];
    if (GetModuleFileNameA(nullptr, exe, MAX_PATH) == 0)
        return testing::AssertionFailure() << "GetModuleFileNameA failed: " << GetLastError();
    std::string command = std::string("\"") + exe
        + "\" --gtest_also_run_disabled_tests --gtest_filter=ExchangeKilledChild.DISABLED_RunUntilKilled";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    UniqueFile nul(CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = nul.get(); // the child's own test report
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE); // heap warnings under the heap check
    PROCESS_INFORMATION process = {};
    SetEnvironmentVariableA(kKillAtVariable, std::to_string(kill).c_str());
    const BOOL created =
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD error = GetLastError();
    SetEnvironmentVariableA(kKillAtVariable, nullptr);
    if (!created)
        return testing::AssertionFailure() << "CreateProcessA(" << command << ") failed: " << error;
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, kChildDeadlineMs);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        return testing::AssertionFailure() << "the child to be ended before call " << kill << " did not end within "
                                           << kChildDeadlineMs / 1000 << " s";
    }
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    return testing::AssertionSuccess();
}

} // namespace

// The child: one run on the key, ended before the delete or write that the
// parent names. Disabled, so that only the parent runs it.
TEST(ExchangeKilledChild, DISABLED_RunUntilKilled)
{
    char value[16] = {};
    GetEnvironmentVariableA(kKillAtVariable, value, sizeof value);
    killAt = std::atoi(value);
    UniqueLibrary dll = LoadTestLibrary("qsetup.dll");
    auto enumExchangeExt = dll ? Export<QSETUP_SETUP_FORM>(dll.get(), "EnumExchangeExt") : nullptr;
    Interceptions hooks(dll.get());
    hooks.add<PROBE_INTERCEPT(GetProcAddress)>("KERNEL32.dll", &FindKillingFunction);
    if (enumExchangeExt == nullptr || !hooks.complete())
        ExitProcess(kChildFailedCode);
    char text[] = "QuilletGuard";
    const int result = enumExchangeExt(nullptr, nullptr, text);
    ExitProcess(result == 1 ? kFinishedCode + changes : kChildFailedCode);
}

TEST(ExchangeKilled, AtEveryDeleteOrWriteLosesAtMostTheValueInFlight)
{
    const AtExit removeKey([] { RemoveTestKey(); });
    const std::vector<Value> key = HostileKey(10);
    const std::wstring named = L"QuilletGuard";
    const std::vector<Value> listing = MakeKey(key);
    ASSERT_EQ(Sorted(listing), Sorted(key));
    const auto at = std::find_if(listing.begin(), listing.end(), [&](const Value& v) { return v.name == named; });
    ASSERT_TRUE(at != listing.begin() && at + 1 != listing.end()) << "the named value is not in the middle";

    DWORD code = 0;
    ASSERT_TRUE(RunChild(0, code));
    ASSERT_EQ(code, kFinishedCode + 2 * key.size()) << "the whole run: a delete and a write for each value";
    const int calls = static_cast<int>(code - kFinishedCode);
    ExpectKeyHolds(key);

    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("ended before delete or write " + std::to_string(k) + " of " + std::to_string(calls));
        const std::vector<Value> before = MakeKey(key);
        const Names order = WritesFor(before, &named);
        ASSERT_TRUE(RunChild(k, code));
        EXPECT_EQ(code, kKilledCode + k) << "the child did not end where it was meant to";
        // Calls 2j - 1 and 2j delete and write back the j-th value moved:
        // ended before a write, that value is out of the key; ended before a
        // delete, none is.
        ExpectKeyHolds(k % 2 == 0 ? Without(before, order[k / 2 - 1]) : before);
        if (HasFailure())
            return;
    }
}
