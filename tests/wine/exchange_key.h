// The Exchange client's extension key as the Wine tests of EnumExchangeExt
// build it and read it back: through the wide registry functions, so that a
// name or a text that a round trip through the code page would alter shows as
// such. Shared by the tests of single runs, of concurrent callers and of runs
// that die part way, and the one place every Wine test that reaches the key
// takes its path from. The paths are spelt here, not taken from
// common/footprint.h, so that a wrong spelling there fails the tests.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "machine_kind.h"

namespace exchange_key {

using harness::CreateKey;
using harness::DeleteTree;
using quillet::UniqueKey;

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

inline void PrintTo(const Value& v, std::ostream* os)
{
    *os << testing::PrintToString(v.name) << " type " << v.type << " bytes " << testing::PrintToString(v.data);
}

inline Value Raw(const std::wstring& name, DWORD type, const Bytes& data)
{
    return {name, type, data};
}

// A text value of the given type: the text's UTF-16 bytes and its NUL.
inline Value Text(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    return {name, type, Bytes(p, p + (text.size() + 1) * sizeof(wchar_t))};
}

inline std::wstring Widen(const char* text)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    wide.resize(n > 0 ? n - 1 : 0);
    return wide;
}

// Every value of the key in the order the registry lists them, through the
// wide functions.
inline std::vector<Value> Values()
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
inline LONG SetExactly(HKEY key, const Value& v)
{
    Bytes copy = v.data;
    copy.insert(copy.end(), {0xFF, 0xFF});
    return RegSetValueExW(key, v.name.c_str(), 0, v.type, copy.data(), static_cast<DWORD>(v.data.size()));
}

// NtQueryValueKey, with which the DLL reads a value by its name on the NT
// family (into its own buffer, after a 12-byte header), and the statuses it
// answers where the registry functions answer these errors.
using NativeQueryFn = LONG(NTAPI*)(HANDLE, const void*, int, void*, ULONG, ULONG*);
inline NativeQueryFn RealNativeQuery()
{
    return reinterpret_cast<NativeQueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryValueKey")));
}
// The name a native call was given: a counted UTF-16 name.
inline std::wstring NativeName(const void* counted)
{
    struct Counted {
        USHORT length;
        USHORT room;
        const wchar_t* text;
    };
    const auto* name = static_cast<const Counted*>(counted);
    return std::wstring(name->text, name->length / sizeof(wchar_t));
}
inline LONG NativeStatusFor(LONG error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
        return static_cast<LONG>(0xC0000034); // STATUS_OBJECT_NAME_NOT_FOUND
    case ERROR_NOT_ENOUGH_MEMORY:
        return static_cast<LONG>(0xC0000017); // STATUS_NO_MEMORY
    case ERROR_CALL_NOT_IMPLEMENTED:
        return static_cast<LONG>(0xC0000002); // STATUS_NOT_IMPLEMENTED
    default:
        return static_cast<LONG>(0xC0000022); // STATUS_ACCESS_DENIED
    }
}
// The error a native status stands for, as the registry functions give it.
inline LONG ErrorForNative(LONG status)
{
    switch (static_cast<ULONG>(status)) {
    case 0:
        return ERROR_SUCCESS;
    case 0xC0000034:
        return ERROR_FILE_NOT_FOUND;
    case 0x80000005:
        return ERROR_MORE_DATA;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

inline std::vector<Value> Sorted(std::vector<Value> values)
{
    std::sort(values.begin(), values.end(), [](const Value& a, const Value& b) { return a.name < b.name; });
    return values;
}

// The names of the listing in the order a run that moves the value named
// `first` writes them back; none when it is absent or already listed first.
inline Names WritesFor(const std::vector<Value>& listing, const std::wstring* first)
{
    Names writes;
    const auto named = first == nullptr ? listing.end()
                                        : std::find_if(listing.begin(), listing.end(),
                                                       [&](const Value& v) { return v.name == *first; });
    if (named == listing.end() || named == listing.begin())
        return writes;
    writes.push_back(named->name);
    for (const Value& v : listing)
        if (v.name != *first)
            writes.push_back(v.name);
    return writes;
}

// The deletes and writes of that run: each value deleted and written straight back.
inline Names StepsFor(const std::vector<Value>& listing, const std::wstring* first)
{
    Names steps;
    for (const std::wstring& name : WritesFor(listing, first)) {
        steps.push_back(L"-" + name);
        steps.push_back(L"+" + name);
    }
    return steps;
}

inline Names NamesOf(const std::vector<Value>& listing)
{
    Names names;
    for (const Value& v : listing)
        names.push_back(v.name);
    return names;
}

// Where a run journals the value in flight: a subkey of this key for each
// run, named by its id, whose default value is the record.
constexpr char kJournalPath[] = "Software\\Quillet Exchange journal";

inline bool JournalExists()
{
    return harness::KeyExists(HKEY_LOCAL_MACHINE, kJournalPath);
}

// The values the journals hold, read from their records as this test reads
// the layout (a 20-byte header of mark, type, data offset, data length and
// name length, the UTF-16 name, the data at its offset), not by the DLL's
// code. A record that does not read so fails the test.
inline std::vector<Value> JournalValues()
{
    std::vector<Value> values;
    UniqueKey journals;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kJournalPath, 0, KEY_READ, journals.put()) != ERROR_SUCCESS)
        return values;
    for (DWORD i = 0;; ++i) {
        char id[64];
        DWORD length = sizeof id;
        if (RegEnumKeyExA(journals.get(), i, id, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        UniqueKey journal;
        EXPECT_EQ(RegOpenKeyExA(journals.get(), id, 0, KEY_READ, journal.put()), ERROR_SUCCESS) << id;
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(journal.get(), L"", nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            continue; // a run that died before it journaled a value
        Bytes record(size);
        EXPECT_EQ(RegQueryValueExW(journal.get(), L"", nullptr, &type, record.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY)) << id;
        auto word = [&](size_t at) {
            DWORD w = 0;
            if (at + 4 <= record.size())
                memcpy(&w, record.data() + at, 4);
            return w;
        };
        const DWORD nameBytes = word(16), dataOffset = word(8), dataLength = word(12);
        if (record.size() < 20 || word(0) != 0x4A510002 || dataOffset < 20 + nameBytes
            || dataOffset + dataLength != record.size()) {
            ADD_FAILURE() << "journal " << id << " holds no record of a value: " << testing::PrintToString(record);
            continue;
        }
        const wchar_t* name = reinterpret_cast<const wchar_t*>(record.data() + 20);
        values.push_back({std::wstring(name, nameBytes / sizeof(wchar_t)), word(4),
                          Bytes(record.begin() + dataOffset, record.end())});
    }
    return values;
}

inline void RemoveTestKey()
{
    ASSERT_TRUE(DeleteTree(HKEY_LOCAL_MACHINE, kJournalPath));
    ASSERT_TRUE(DeleteTree(HKEY_LOCAL_MACHINE, kKeyPath));
    // Deletes a parent only when the key was its last subkey.
    for (const char* parent : kParentPaths)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, parent);
}

// Creates the key with these values, written in this order through the
// wide functions, and returns the key's listing.
inline std::vector<Value> MakeKey(const std::vector<Value>& values)
{
    RemoveTestKey();
    UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kKeyPath);
    EXPECT_TRUE(key);
    for (const Value& v : values)
        EXPECT_EQ(SetExactly(key.get(), v), ERROR_SUCCESS);
    return Values();
}

// The names of HostileKey's values, by the system's code page: Cyrillic, CJK,
// Greek and a soft hyphen, and a last stem that a setup script may name (the
// value of the index 5, "\u00C4rger 5" or its code page 932 counterpart).
// Under code page 932 that stem holds a 0x5C trail byte (\u8868 is 0x95 0x5C),
// half-width katakana, whose byte 0xC4 code page 1252 reads as \u00C4, and a
// full-width letter, which has a letter case.
struct HostileStems {
    std::vector<std::wstring> stems;
    const char* named;      // the value of the index 5, in the code page's bytes...
    const char* namedUpper; // ... and in upper case
};

inline HostileStems StemsForThisCodePage()
{
    const std::vector<HostileStems> stems = harness::RowsForThisCodePage<HostileStems>({
        {1252,
         {{{L"Ext ", L"\u0418\u043C\u044F ", L"\u4E2D\u6587 ", L"\u03A9mega ", L"Quillet\u00ADGuard ", L"\u00C4rger "},
           "\xC4rger 5",
           "\xC4RGER 5"}}},
        {932,
         {{{L"Ext ", L"\u0418\u043C\u044F ", L"\u4E2D\u6587 ", L"\u03A9mega ", L"Quillet\u00ADGuard ",
            L"\u8868\u793A\uFF7F\uFF8C\uFF84\uFF41 "},
           "\x95\x5C\x8E\xA6\xBF\xCC\xC4\x82\x81 5",
           "\x95\x5C\x8E\xA6\xBF\xCC\xC4\x82\x60 5"}}},
    });
    return stems.empty() ? HostileStems{{L"Ext "}, "Ext 5", "EXT 5"} : stems.front();
}

// A key as a hostile machine may hold it: `count` values with names and texts
// outside the code page (Cyrillic, CJK, Greek, a soft hyphen; see
// StemsForThisCodePage), texts of odd length, of one byte, of none and
// without a terminator, values that are not texts, the default value, and the
// product's own value with CJK data.
inline std::vector<Value> HostileKey(int count)
{
    const std::vector<std::wstring> stems = StemsForThisCodePage().stems;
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
        values.push_back(Raw(stems[i % stems.size()] + std::to_wstring(i), type, Bytes(p, p + length)));
    }
    return values;
}

// Each value of `expected` is in the key with its exact name, type and bytes,
// and the key holds no other.
inline void ExpectKeyHolds(const std::vector<Value>& expected)
{
    const std::vector<Value> after = Sorted(Values());
    const std::vector<Value> sorted = Sorted(expected);
    ASSERT_EQ(NamesOf(after), NamesOf(sorted));
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], sorted[i]);
}

inline std::vector<Value> Without(std::vector<Value> values, const std::wstring& name)
{
    values.erase(std::remove_if(values.begin(), values.end(), [&](const Value& v) { return v.name == name; }),
                 values.end());
    return values;
}

} // namespace exchange_key
