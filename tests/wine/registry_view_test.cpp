// Which registry view the two DLLs use on 64-bit Windows. They are 32-bit, so
// under WoW64 their HKEY_LOCAL_MACHINE\Software is the 32-bit view
// (Software\Wow6432Node seen from a 64-bit program); the classes and the
// per-user keys they remove are the ones the platform shares between the views.
// The test reaches both views on purpose, through KEY_WOW64_32KEY and
// KEY_WOW64_64KEY.
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "exchange_key.h"
#include "fixtures.h"
#include "machine_kind.h"
#include "quillet_setup.h"

using namespace harness;
using namespace probe;

namespace {

using exchange_key::kKeyPath;
using exchange_key::kParentPaths;

struct View {
    const char* name;
    REGSAM flag;
};
constexpr View k32{"the 32-bit view", KEY_WOW64_32KEY};
constexpr View k64{"the 64-bit view", KEY_WOW64_64KEY};

std::string Where(const View& view, const char* path)
{
    return std::string(path) + " in " + view.name;
}

bool KeyIn(const View& view, HKEY root, const char* path)
{
    UniqueKey key;
    return RegOpenKeyExA(root, path, 0, KEY_READ | view.flag, key.put()) == ERROR_SUCCESS;
}

void MakeKeyIn(const View& view, HKEY root, const char* path, const std::vector<RegValue>& values)
{
    UniqueKey key;
    const LONG status = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | view.flag, nullptr, key.put(),
                                        nullptr);
    ASSERT_EQ(status, ERROR_SUCCESS) << "RegCreateKeyExA " << Where(view, path);
    for (const RegValue& value : values)
        SetValue(key.get(), value);
}

// Every value of the key, in the order the registry lists them; empty when
// the key is not there.
std::vector<RegValue> ValuesIn(const View& view, HKEY root, const char* path)
{
    std::vector<RegValue> values;
    UniqueKey key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | view.flag, key.put()) != ERROR_SUCCESS)
        return values;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        std::vector<BYTE> data(4096);
        DWORD dataLength = static_cast<DWORD>(data.size());
        const LONG status = RegEnumValueA(key.get(), i, name, &nameLength, nullptr, &type, data.data(), &dataLength);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS) {
            ADD_FAILURE() << "RegEnumValueA " << Where(view, path) << " failed with " << status;
            break;
        }
        data.resize(dataLength);
        values.push_back({std::string(name, nameLength), type, data});
    }
    return values;
}

// Deletes the key and its subkeys in one view; nothing to do when it is not there.
void DeleteIn(const View& view, HKEY root, const char* path)
{
    {
        UniqueKey key;
        if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS | view.flag, key.put()) != ERROR_SUCCESS)
            return;
        const LONG emptied = RegDeleteTreeA(key.get(), nullptr);
        if (emptied != ERROR_SUCCESS)
            ADD_FAILURE() << "RegDeleteTreeA " << Where(view, path) << " failed with " << emptied;
    }
    const LONG deleted = RegDeleteKeyExA(root, path, view.flag, 0);
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
        ADD_FAILURE() << "RegDeleteKeyExA " << Where(view, path) << " failed with " << deleted;
}

// The parents the test made, unless something else lives in them.
void DeleteIfEmptyIn(const View& view, HKEY root, const char* path)
{
    UniqueKey key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | view.flag, key.put()) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 1;
    DWORD values = 1;
    RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    key.reset();
    if (subkeys == 0 && values == 0)
        RegDeleteKeyExA(root, path, view.flag, 0);
}

void RemoveExchangeKeys()
{
    for (const View& view : {k32, k64}) {
        DeleteIn(view, HKEY_LOCAL_MACHINE, kKeyPath);
        for (const char* parent : kParentPaths)
            DeleteIfEmptyIn(view, HKEY_LOCAL_MACHINE, parent);
    }
}

// The values of each view: the names overlap, the data says which view holds them.
std::vector<RegValue> ExtensionsOf(const char* viewName)
{
    return {Sz("Exchange Forms", std::string("4.0;C:\\EXCHANGE\\FORMS.DLL;1 ") + viewName),
            Sz("QuilletGuard", std::string("4.0;C:\\QUILLET\\QGUARD.DLL;1 ") + viewName),
            Sz("Schedule+", std::string("4.0;C:\\SCHDPLUS\\MSSPC32.DLL;1 ") + viewName)};
}

// A value the run cannot read (more than its 1,024 bytes of data): a run that
// meets it returns 0 and changes nothing, which shows which view it read.
// A value that makes any run refuse the key it reads: its name holds a NUL,
// which the registry's value functions cannot address, so EnumExchangeExt
// answers 0 and changes nothing. Written through the native call, by its full
// length, into one view.
const wchar_t kNulName[] = L"Hid\0den";
const UNICODE_STRING kNulNameString = {sizeof kNulName - sizeof(wchar_t), sizeof kNulName - sizeof(wchar_t),
                                       const_cast<wchar_t*>(kNulName)};

void AddValueNamedWithANul(const View& view)
{
    using NtSetValueKeyFn = LONG(NTAPI*)(HANDLE, const UNICODE_STRING*, ULONG, ULONG, const void*, ULONG);
    const auto ntSetValueKey = reinterpret_cast<NtSetValueKeyFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSetValueKey")));
    ASSERT_NE(ntSetValueKey, nullptr);
    UniqueKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_SET_VALUE | view.flag, key.put()), ERROR_SUCCESS)
        << Where(view, kKeyPath);
    const BYTE data[] = {'h', 0, 0, 0};
    ASSERT_EQ(ntSetValueKey(key.get(), &kNulNameString, 0, REG_SZ, data, sizeof data), 0) << Where(view, kKeyPath);
}

// The registry's own tree delete cannot name that value either.
void RemoveValueNamedWithANul(const View& view)
{
    using NtDeleteValueKeyFn = LONG(NTAPI*)(HANDLE, const UNICODE_STRING*);
    const auto ntDeleteValueKey = reinterpret_cast<NtDeleteValueKeyFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteValueKey")));
    ASSERT_NE(ntDeleteValueKey, nullptr);
    UniqueKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_SET_VALUE | view.flag, key.put()), ERROR_SUCCESS)
        << Where(view, kKeyPath);
    EXPECT_EQ(ntDeleteValueKey(key.get(), &kNulNameString), 0) << Where(view, kKeyPath);
}

std::vector<RegValue> Without(std::vector<RegValue> values, const std::string& name)
{
    std::erase_if(values, [&](const RegValue& v) { return v.name == name; });
    return values;
}

class RegistryView : public testing::Test {
protected:
    void SetUp() override
    {
        if (!RunsUnderWow64())
            GTEST_SKIP() << "32-bit Windows has one registry view, so there is no other view to tell apart (in "
                         << MachineDescription() << "); this test runs in the 64-bit prefixes";
        RemoveExchangeKeys();
        setupDll_ = LoadTestLibrary("qsetup.dll");
        removalDll_ = LoadTestLibrary("qremove.dll");
        ASSERT_TRUE(setupDll_);
        ASSERT_TRUE(removalDll_);
        enumExchangeExt_ = Export<QSETUP_SETUP_FORM>(setupDll_.get(), "EnumExchangeExt");
        uninitialize_ = Export<QREMOVE_HOOK>(removalDll_.get(), "UninstUnInitialize");
        ASSERT_NE(enumExchangeExt_, nullptr);
        ASSERT_NE(uninitialize_, nullptr);
    }
    void TearDown() override
    {
        if (RunsUnderWow64())
            RemoveExchangeKeys();
    }
    int MoveFirst(const char* name)
    {
        std::string text = name;
        return enumExchangeExt_(nullptr, nullptr, text.data());
    }

    UniqueLibrary setupDll_;
    UniqueLibrary removalDll_;
    QSETUP_SETUP_FORM enumExchangeExt_ = nullptr;
    QREMOVE_HOOK uninitialize_ = nullptr;
};

} // namespace

// Both views hold the key; each time one of them holds a value that stops
// any run that reads it (a name with a NUL inside). Only the 32-bit view's
// stops EnumExchangeExt.
TEST_F(RegistryView, EnumExchangeExtReadsAndWritesThe32BitView)
{
    struct Row {
        const char* name;
        const View& unreadableIn;
        int result;
    } const rows[] = {
        {"the 64-bit view holds the value named with a NUL", k64, 1},
        {"the 32-bit view holds the value named with a NUL", k32, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RemoveExchangeKeys();
        for (const View& view : {k32, k64})
            MakeKeyIn(view, HKEY_LOCAL_MACHINE, kKeyPath, ExtensionsOf(view.name));
        AddValueNamedWithANul(row.unreadableIn);
        const std::vector<RegValue> before32 = ValuesIn(k32, HKEY_LOCAL_MACHINE, kKeyPath);
        const std::vector<RegValue> before64 = ValuesIn(k64, HKEY_LOCAL_MACHINE, kKeyPath);
        ASSERT_EQ(before32.size(), row.unreadableIn.flag == k32.flag ? 4u : 3u);
        ASSERT_EQ(before64.size(), row.unreadableIn.flag == k64.flag ? 4u : 3u);

        EXPECT_EQ(MoveFirst("QuilletGuard"), row.result);

        // Wine lists a key's values sorted by name, so the write order does not
        // show here; every value is still there with its bytes, in each view.
        EXPECT_EQ(ValuesIn(k32, HKEY_LOCAL_MACHINE, kKeyPath), before32);
        EXPECT_EQ(ValuesIn(k64, HKEY_LOCAL_MACHINE, kKeyPath), before64);
        RemoveValueNamedWithANul(row.unreadableIn);
    }
}

// The product's value only in the 64-bit view, where a 64-bit mail client
// would read it: EnumExchangeExt finds no key (its view has none) and creates
// none; the removal does not reach it either.
TEST_F(RegistryView, AGuardOnlyInThe64BitViewIsLeftAlone)
{
    MakeKeyIn(k64, HKEY_LOCAL_MACHINE, kKeyPath, ExtensionsOf(k64.name));
    const std::vector<RegValue> before64 = ValuesIn(k64, HKEY_LOCAL_MACHINE, kKeyPath);
    ASSERT_EQ(before64.size(), 3u);
    ASSERT_FALSE(KeyIn(k32, HKEY_LOCAL_MACHINE, kKeyPath)) << "the 64-bit view's key shows in the 32-bit view";

    EXPECT_EQ(MoveFirst("QuilletGuard"), 0) << "the key is absent from the 32-bit view";
    EXPECT_FALSE(KeyIn(k32, HKEY_LOCAL_MACHINE, kKeyPath)) << "EnumExchangeExt created the key";
    EXPECT_EQ(ValuesIn(k64, HKEY_LOCAL_MACHINE, kKeyPath), before64);

    EXPECT_EQ(uninitialize_(0, 0, 0), 0);
    EXPECT_FALSE(KeyIn(k32, HKEY_LOCAL_MACHINE, kKeyPath)) << "the removal created the key";
    EXPECT_EQ(ValuesIn(k64, HKEY_LOCAL_MACHINE, kKeyPath), before64);
}

TEST_F(RegistryView, RemovalDeletesTheGuardOfThe32BitViewOnly)
{
    for (const View& view : {k32, k64})
        MakeKeyIn(view, HKEY_LOCAL_MACHINE, kKeyPath, ExtensionsOf(view.name));
    const std::vector<RegValue> before32 = ValuesIn(k32, HKEY_LOCAL_MACHINE, kKeyPath);
    const std::vector<RegValue> before64 = ValuesIn(k64, HKEY_LOCAL_MACHINE, kKeyPath);

    EXPECT_EQ(uninitialize_(0, 0, 0), 0);

    EXPECT_EQ(ValuesIn(k32, HKEY_LOCAL_MACHINE, kKeyPath), Without(before32, "QuilletGuard"));
    EXPECT_EQ(ValuesIn(k64, HKEY_LOCAL_MACHINE, kKeyPath), before64);
}

// The file type, its class and the per-user keys: made through the 64-bit
// view, where a 64-bit installer would have made them. The platform shares
// them between the views, so the 32-bit removal sees them and removes them
// from both.
TEST_F(RegistryView, RemovalReachesTheSharedClassAndUserKeys)
{
    struct SharedKey {
        HKEY root;
        const char* rootName;
        const char* path;
    } const keys[] = {
        {HKEY_CLASSES_ROOT, "HKCR", ".qx"},
        {HKEY_CLASSES_ROOT, "HKCR", "QUILLET.ATT\\shell\\open\\command"},
        {HKEY_CLASSES_ROOT, "HKCR", "QUILLET.ATT\\DefaultIcon"},
        {HKEY_CURRENT_USER, "HKCU", "Software\\Tarvolin\\quill95\\2.0\\Guard"},
        {HKEY_CURRENT_USER, "HKCU", "Software\\Tarvolin\\quill95\\2.0\\General"},
    };
    const AtExit cleanUp([] {
        for (const View& view : {k32, k64}) {
            DeleteIn(view, HKEY_CLASSES_ROOT, ".qx");
            DeleteIn(view, HKEY_CLASSES_ROOT, "QUILLET.ATT");
            DeleteIn(view, HKEY_CURRENT_USER, "Software\\Tarvolin");
        }
    });
    for (const SharedKey& key : keys) {
        MakeKeyIn(k64, key.root, key.path, {Sz("", "made through the 64-bit view")});
        ASSERT_TRUE(KeyIn(k32, key.root, key.path))
            << key.rootName << "\\" << key.path << " made in the 64-bit view is not shared with the 32-bit view";
    }

    EXPECT_EQ(uninitialize_(0, 0, 0), 0);

    for (const SharedKey& key : keys) {
        SCOPED_TRACE(std::string(key.rootName) + "\\" + key.path);
        EXPECT_FALSE(KeyIn(k64, key.root, key.path));
        EXPECT_FALSE(KeyIn(k32, key.root, key.path));
    }
    EXPECT_FALSE(KeyIn(k64, HKEY_CLASSES_ROOT, "QUILLET.ATT"));
    EXPECT_FALSE(KeyIn(k64, HKEY_CURRENT_USER, "Software\\Tarvolin\\quill95"));
    EXPECT_TRUE(KeyIn(k64, HKEY_CURRENT_USER, "Software\\Tarvolin")) << "the publisher's key stays";
}
