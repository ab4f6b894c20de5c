// qremove: the removal hooks against the real registry and Windows directory,
// with qremove's own platform calls recorded and injected through its imports.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "import_patch.h"
#include "machine_kind.h"
#include "stack_call.h"
#include "quillet_setup.h"

using namespace harness;
using namespace probe;

namespace {

// The footprint is spelt out here, apart from common/footprint.h and
// exchange_key.h, and in other letter cases: the oracle of what the removal
// must delete and keep, which the DLL's own spelling may not decide.
constexpr char kExchangeKey[] = "SOFTWARE\\Microsoft\\Exchange";
constexpr char kExchangeClientKey[] = "SOFTWARE\\Microsoft\\Exchange\\Client";
constexpr char kExtensionsKey[] = "Software\\Microsoft\\Exchange\\Client\\Extensions";
constexpr char kOtherUserKey[] = ".DEFAULT\\Software\\Tarvolin";
constexpr DWORD kJunk = 0xDEADBEEF;

std::string DataFilePath()
{
    return WindowsDirectory() + "\\extend.dat";
}

// ---------------------------------------------------------------------------
// The product's footprint and a readable picture of the trees it lives in.

struct FootprintKey {
    HKEY root;
    const char* path;
    std::vector<RegValue> values;
};

std::vector<FootprintKey> ProductKeys()
{
    return {
        {HKEY_CLASSES_ROOT, ".qx", {Sz("", "QUILLET.ATT")}},
        {HKEY_CLASSES_ROOT, "QUILLET.ATT", {Sz("", "Quillet Document")}},
        {HKEY_CLASSES_ROOT, "QUILLET.ATT\\shell\\open\\command", {Sz("", "C:\\QUILLET\\QRUNNER.EXE \"%1\"")}},
        {HKEY_CLASSES_ROOT, "QUILLET.ATT\\DefaultIcon", {Sz("", "C:\\QUILLET\\QRUNNER.EXE,1")}},
        {HKEY_CURRENT_USER, "Software\\Tarvolin\\quill95\\2.0\\Guard", {Sz("Enabled", "1"), Sz("Level", "3")}},
        {HKEY_CURRENT_USER, "Software\\Tarvolin\\quill95\\2.0\\General", {Sz("WorkDir", "C:\\QUILLET\\WORK")}},
        {HKEY_LOCAL_MACHINE,
         kExtensionsKey,
         {Sz("Exchange Forms", "4.0;C:\\EXCHANGE\\FORMS.DLL;1"), Sz("QuilletGuard", "4.0;C:\\QUILLET\\QGUARD.DLL;1"),
          Sz("Schedule+", "4.0;C:\\SCHDPLUS\\MSSPC32.DLL;1")}},
        // Another user's copy of the product's keys: not the caller's to remove.
        {HKEY_USERS, ".DEFAULT\\Software\\Tarvolin\\quill95\\2.0\\Guard", {Sz("Enabled", "1")}},
    };
}

void BuildKey(HKEY root, const char* path, const std::vector<RegValue>& values)
{
    UniqueKey key = CreateKey(root, path);
    ASSERT_TRUE(key) << path;
    for (const RegValue& value : values)
        SetValue(key.get(), value);
}

// Removes the parents that the footprint created, but not when something
// else lives in them.
void DeleteIfEmpty(HKEY root, const char* path)
{
    DWORD subkeys = 0;
    DWORD values = 0;
    {
        UniqueKey key;
        if (RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
            return;
        if (RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            return;
    }
    if (subkeys == 0 && values == 0)
        RegDeleteKeyA(root, path);
}

void BuildFootprint()
{
    for (const FootprintKey& key : ProductKeys())
        BuildKey(key.root, key.path, key.values);
    WriteFileBytes(DataFilePath(), "extend data");
    ASSERT_TRUE(FileExists(DataFilePath()));
}

std::string Describe(const RegValue& value)
{
    std::string text = (value.name.empty() ? "(default)" : value.name) + " = ";
    if (value.type == REG_SZ) {
        std::string data(value.data.begin(), value.data.end());
        data.resize(data.find('\0') == std::string::npos ? data.size() : data.find('\0'));
        return text + "\"" + data + "\"";
    }
    return text + "type " + std::to_string(value.type) + ", " + std::to_string(value.data.size()) + " bytes";
}

// The key, its values and all its subkeys, one line each: "ROOT\path" for a
// key, "ROOT\path | name = data" for a value.
void SnapshotTree(HKEY root, const std::string& rootName, const std::string& path, std::vector<std::string>& lines)
{
    UniqueKey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return;
    const std::string keyName = rootName + "\\" + path;
    lines.push_back(keyName);
    for (const RegValue& value : ReadValues(root, path.c_str()))
        lines.push_back(keyName + " | " + Describe(value));
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, length);
    }
    for (const std::string& subkey : subkeys)
        SnapshotTree(root, rootName, path + "\\" + subkey, lines);
}

// Every tree the clean-up reaches into, and the neighbours it must leave.
std::vector<std::string> Snapshot()
{
    std::vector<std::string> lines;
    SnapshotTree(HKEY_CLASSES_ROOT, "HKCR", ".qx", lines);
    SnapshotTree(HKEY_CLASSES_ROOT, "HKCR", "QUILLET.ATT", lines);
    SnapshotTree(HKEY_CURRENT_USER, "HKCU", "Software\\Tarvolin", lines);
    SnapshotTree(HKEY_USERS, "HKU", kOtherUserKey, lines);
    SnapshotTree(HKEY_LOCAL_MACHINE, "HKLM", kExtensionsKey, lines);
    return lines;
}

// `lines` without the listed keys (and their values) and the listed value lines.
std::vector<std::string> Without(const std::vector<std::string>& lines, const std::vector<std::string>& keys,
                                 const std::vector<std::string>& values = {})
{
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        const std::string key = line.substr(0, line.find(" | "));
        bool drop = false;
        for (const std::string& k : keys)
            drop = drop || key == k;
        for (const std::string& v : values)
            drop = drop || line == v;
        if (!drop)
            kept.push_back(line);
    }
    return kept;
}

// The keys the clean-up removes, as Snapshot names them.
const std::vector<std::string> kListedKeys = {
    "HKCR\\.qx",
    "HKCR\\QUILLET.ATT\\shell\\open\\command",
    "HKCR\\QUILLET.ATT\\shell\\open",
    "HKCR\\QUILLET.ATT\\shell",
    "HKCR\\QUILLET.ATT\\DefaultIcon",
    "HKCR\\QUILLET.ATT",
    "HKCU\\Software\\Tarvolin\\quill95\\2.0\\Guard",
    "HKCU\\Software\\Tarvolin\\quill95\\2.0\\General",
    "HKCU\\Software\\Tarvolin\\quill95\\2.0",
    "HKCU\\Software\\Tarvolin\\quill95",
};
const std::string kGuardValueLine = std::string("HKLM\\") + kExtensionsKey
                                    + " | QuilletGuard = \"4.0;C:\\QUILLET\\QGUARD.DLL;1\"";

std::vector<std::string> Except(const std::vector<std::string>& all, const std::vector<std::string>& stay)
{
    std::vector<std::string> rest;
    for (const std::string& item : all) {
        bool keep = false;
        for (const std::string& s : stay)
            keep = keep || item == s;
        if (!keep)
            rest.push_back(item);
    }
    return rest;
}

// ---------------------------------------------------------------------------
// Recording qremove's platform calls. The hooks pass every call on to the
// platform function, unless a row injects a Windows directory.

struct Recording {
    std::vector<std::string> calls;
    HKEY opened = nullptr;
    HANDLE search = INVALID_HANDLE_VALUE;

    bool injectDirectory = false;
    bool writeDirectory = false;
    std::string directory;    // written into qremove's buffer when it fits
    UINT directoryResult = 0; // what the injected GetWindowsDirectoryA returns
    char* directoryBuffer = nullptr;
    UINT directorySize = 0;
    std::vector<std::string> overruns; // copies or appends that would pass 259 bytes
};

Recording g_rec;

std::string KeyName(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return "HKCR";
    if (key == HKEY_CURRENT_USER)
        return "HKCU";
    if (key == HKEY_LOCAL_MACHINE)
        return "HKLM";
    if (key != nullptr && key == g_rec.opened)
        return "opened";
    return "other";
}

LSTATUS RecordRegDeleteKeyA(decltype(&RegDeleteKeyA) real, HKEY key, LPCSTR path)
{
    g_rec.calls.push_back("RegDeleteKeyA " + KeyName(key) + " " + path);
    return real(key, path);
}

LSTATUS RecordRegOpenKeyExA(decltype(&RegOpenKeyExA) real, HKEY root, LPCSTR path, DWORD options, REGSAM access,
                            PHKEY result)
{
    const LSTATUS status = real(root, path, options, access, result);
    char detail[64];
    wsprintfA(detail, " options %lu access 0x%lX -> %ld", options, access, status);
    g_rec.calls.push_back("RegOpenKeyExA " + KeyName(root) + " " + path + detail);
    if (status == ERROR_SUCCESS)
        g_rec.opened = *result;
    return status;
}

LSTATUS RecordRegDeleteValueA(decltype(&RegDeleteValueA) real, HKEY key, LPCSTR name)
{
    g_rec.calls.push_back("RegDeleteValueA " + KeyName(key) + " " + name);
    return real(key, name);
}

LSTATUS RecordRegCloseKey(decltype(&RegCloseKey) real, HKEY key)
{
    g_rec.calls.push_back("RegCloseKey " + KeyName(key));
    return real(key);
}

UINT RecordGetWindowsDirectoryA(decltype(&GetWindowsDirectoryA) real, LPSTR buffer, UINT size)
{
    g_rec.calls.push_back("GetWindowsDirectoryA " + std::to_string(size));
    if (!g_rec.injectDirectory)
        return real(buffer, size);
    g_rec.directoryBuffer = buffer;
    g_rec.directorySize = size;
    // Junk in the caller's buffer shows a text used without its terminator.
    std::memset(buffer, 0xBD, size);
    if (g_rec.writeDirectory && g_rec.directory.size() < size)
        std::memcpy(buffer, g_rec.directory.c_str(), g_rec.directory.size() + 1);
    if (g_rec.directoryResult == 0)
        SetLastError(ERROR_ACCESS_DENIED);
    return g_rec.directoryResult;
}

HANDLE RecordFindFirstFileA(decltype(&FindFirstFileA) real, LPCSTR path, LPWIN32_FIND_DATAA found)
{
    if (g_rec.injectDirectory) {
        // The injected directories are not on this machine; nothing may be deleted there.
        g_rec.calls.push_back(std::string("FindFirstFileA ") + path + " -> invalid");
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE search = real(path, found);
    g_rec.calls.push_back(std::string("FindFirstFileA ") + path
                          + (search == INVALID_HANDLE_VALUE ? " -> invalid" : " -> search"));
    g_rec.search = search;
    return search;
}

BOOL RecordFindClose(decltype(&FindClose) real, HANDLE search)
{
    g_rec.calls.push_back(search == g_rec.search && search != INVALID_HANDLE_VALUE ? "FindClose search"
                                                                                   : "FindClose other");
    return real(search);
}

BOOL RecordDeleteFileA(decltype(&DeleteFileA) real, LPCSTR path)
{
    g_rec.calls.push_back(std::string("DeleteFileA ") + path);
    if (g_rec.injectDirectory)
        return FALSE;
    return real(path);
}

// Copies and appends are checked before they run, so an overrun is reported
// instead of corrupting qremove's stack.
bool FitsPathBuffer(LPSTR dest, std::size_t length, const char* what)
{
    if (dest == g_rec.directoryBuffer && dest != nullptr)
        g_rec.overruns.push_back(std::string(what) + " into the directory buffer");
    if (length + 1 > MAX_PATH) {
        g_rec.overruns.push_back(std::string(what) + " to " + std::to_string(length) + " bytes");
        return false;
    }
    return true;
}

LPSTR CheckedLstrcpyA(decltype(&lstrcpyA) real, LPSTR dest, LPCSTR src)
{
    if (!FitsPathBuffer(dest, strnlen(src, 4096), "lstrcpyA"))
        return nullptr;
    return real(dest, src);
}

LPSTR CheckedLstrcatA(decltype(&lstrcatA) real, LPSTR dest, LPCSTR src)
{
    if (!FitsPathBuffer(dest, strnlen(dest, 4096) + strnlen(src, 4096), "lstrcatA"))
        return nullptr;
    return real(dest, src);
}

// Installs the recording hooks on qremove's imports for its lifetime.
class CallRecorder {
public:
    explicit CallRecorder(HMODULE dll, bool checkTextCalls = false) : hooks_(dll)
    {
        g_rec = Recording{};
        hooks_.add<PROBE_INTERCEPT(RegDeleteKeyA)>("ADVAPI32.dll", &RecordRegDeleteKeyA);
        hooks_.add<PROBE_INTERCEPT(RegOpenKeyExA)>("ADVAPI32.dll", &RecordRegOpenKeyExA);
        hooks_.add<PROBE_INTERCEPT(RegDeleteValueA)>("ADVAPI32.dll", &RecordRegDeleteValueA);
        hooks_.add<PROBE_INTERCEPT(RegCloseKey)>("ADVAPI32.dll", &RecordRegCloseKey);
        hooks_.add<PROBE_INTERCEPT(GetWindowsDirectoryA)>("KERNEL32.dll", &RecordGetWindowsDirectoryA);
        hooks_.add<PROBE_INTERCEPT(FindFirstFileA)>("KERNEL32.dll", &RecordFindFirstFileA);
        hooks_.add<PROBE_INTERCEPT(FindClose)>("KERNEL32.dll", &RecordFindClose);
        hooks_.add<PROBE_INTERCEPT(DeleteFileA)>("KERNEL32.dll", &RecordDeleteFileA);
        if (checkTextCalls) {
            hooks_.add<PROBE_INTERCEPT(lstrcpyA)>("KERNEL32.dll", &CheckedLstrcpyA);
            hooks_.add<PROBE_INTERCEPT(lstrcatA)>("KERNEL32.dll", &CheckedLstrcatA);
        }
    }
    // False when qremove does not import one of the functions.
    bool complete() const { return hooks_.complete(); }

private:
    Interceptions hooks_;
};

// The recorded calls split in three: the look at EnumExchangeExt's journals
// that comes first (on a machine without them, the one open that fails), the
// key deletes that follow, in the order made, and every call after them.
struct SplitCalls {
    std::vector<std::string> journals;
    std::vector<std::string> keyDeletes;
    std::vector<std::string> rest;
};

SplitCalls SplitAtFirstOtherCall(const std::vector<std::string>& calls)
{
    auto isKeyDelete = [](const std::string& call) { return call.rfind("RegDeleteKeyA ", 0) == 0; };
    const auto firstDelete = std::find_if(calls.begin(), calls.end(), isKeyDelete);
    const auto firstOther = std::find_if_not(firstDelete, calls.end(), isKeyDelete);
    return {{calls.begin(), firstDelete}, {firstDelete, firstOther}, {firstOther, calls.end()}};
}

// The look at the journals' key where there is none.
const std::vector<std::string> kNoJournals = {
    "RegOpenKeyExA HKLM Software\\Quillet Exchange journal options 0 access 0x2001F -> 2"};

// Every listed key is tried once, whatever the earlier tries achieved. The
// order is not restated here: a key tried before one below it stays, which
// the tests of what was removed see.
testing::AssertionResult EachListedKeyTriedOnce(std::vector<std::string> keyDeletes)
{
    std::vector<std::string> expected;
    for (const std::string& key : kListedKeys) {
        const std::size_t slash = key.find('\\');
        expected.push_back("RegDeleteKeyA " + key.substr(0, slash) + " " + key.substr(slash + 1));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(keyDeletes.begin(), keyDeletes.end());
    if (keyDeletes == expected)
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "key deletes, sorted:";
    for (const std::string& call : keyDeletes)
        failure << "\n  " << call;
    failure << "\nexpected each listed key once:";
    for (const std::string& call : expected)
        failure << "\n  " << call;
    return failure;
}

const std::string kOpenExtensions = std::string("RegOpenKeyExA HKLM ") + kExtensionsKey
                                    + " options 0 access 0x20006 -> ";

// ---------------------------------------------------------------------------

class RemovalTest : public testing::Test {
protected:
    void SetUp() override
    {
        Clean();
        dll_ = LoadTestLibrary("qremove.dll");
        ASSERT_TRUE(dll_) << "LoadLibraryA(qremove.dll) failed: " << GetLastError();
        initialize_ = Export<QREMOVE_HOOK>(dll_.get(), "UninstInitialize");
        uninitialize_ = Export<QREMOVE_HOOK>(dll_.get(), "UninstUnInitialize");
        ASSERT_NE(initialize_, nullptr);
        ASSERT_NE(uninitialize_, nullptr);
    }
    void TearDown() override
    {
        dll_.reset();
        Clean();
    }
    void Clean() const
    {
        DeleteTree(HKEY_CLASSES_ROOT, ".qx");
        DeleteTree(HKEY_CLASSES_ROOT, "QUILLET.ATT");
        DeleteTree(HKEY_CURRENT_USER, "Software\\Tarvolin");
        DeleteTree(HKEY_USERS, kOtherUserKey);
        DeleteTree(HKEY_LOCAL_MACHINE, kExtensionsKey);
        DeleteIfEmpty(HKEY_LOCAL_MACHINE, kExchangeClientKey);
        DeleteIfEmpty(HKEY_LOCAL_MACHINE, kExchangeKey);
        RemovePath(DataFilePath());
    }

    UniqueLibrary dll_;
    QREMOVE_HOOK initialize_ = nullptr;
    QREMOVE_HOOK uninitialize_ = nullptr;
};

// The test whose results depend on the system's code page, in a suite of its
// own so that it runs in a group of its own (in every code page's prefix).
class RemovalLastChar : public RemovalTest {};

} // namespace

TEST_F(RemovalTest, FootprintIsWhatTheTestsExpect)
{
    // HKEY_CURRENT_USER and another user's keys must be different trees, or the
    // neighbour below proves nothing.
    BuildKey(HKEY_CURRENT_USER, "Software\\Tarvolin\\quill95", {Sz("probe", "caller")});
    EXPECT_TRUE(ReadValues(HKEY_USERS, ".DEFAULT\\Software\\Tarvolin\\quill95").empty());
    DeleteTree(HKEY_CURRENT_USER, "Software\\Tarvolin");

    BuildFootprint();
    const std::vector<std::string> lines = Snapshot();
    for (const std::string& key : kListedKeys) {
        SCOPED_TRACE(key);
        EXPECT_NE(std::find(lines.begin(), lines.end(), key), lines.end());
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), kGuardValueLine), lines.end());
}

TEST_F(RemovalTest, UninitializeWithoutInitializeRemovesTheList)
{
    BuildFootprint();
    const std::vector<std::string> before = Snapshot();

    EXPECT_EQ(uninitialize_(kJunk, kJunk, kJunk), 0);

    // What stays: "Software\Tarvolin" (now empty), the other user's keys, the
    // Exchange key with its two other values.
    EXPECT_EQ(Snapshot(), Without(before, kListedKeys, {kGuardValueLine}));
    EXPECT_EQ(ReadValues(HKEY_CURRENT_USER, "Software\\Tarvolin"), std::vector<RegValue>{});
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Tarvolin"));
    // By name: the test relies on no order of listing.
    std::vector<std::string> extensions;
    for (const RegValue& value : ReadValues(HKEY_LOCAL_MACHINE, kExtensionsKey))
        extensions.push_back(Describe(value));
    std::sort(extensions.begin(), extensions.end());
    EXPECT_EQ(extensions, (std::vector<std::string>{"Exchange Forms = \"4.0;C:\\EXCHANGE\\FORMS.DLL;1\"",
                                                    "Schedule+ = \"4.0;C:\\SCHDPLUS\\MSSPC32.DLL;1\""}));
    EXPECT_FALSE(FileExists(DataFilePath()));
}

TEST_F(RemovalTest, InitializeChangesNothing)
{
    BuildFootprint();
    const std::vector<std::string> before = Snapshot();
    {
        CallRecorder recorder(dll_.get());
        ASSERT_TRUE(recorder.complete());
        EXPECT_EQ(initialize_(kJunk, 0, kJunk), 0);
        EXPECT_EQ(g_rec.calls, std::vector<std::string>{});
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(ReadFileBytes(DataFilePath()), "extend data");

    // The usual order, initialise then clean up, removes the list just the same.
    EXPECT_EQ(uninitialize_(0, 0, 0), 0);
    EXPECT_EQ(Snapshot(), Without(before, kListedKeys, {kGuardValueLine}));
    EXPECT_FALSE(FileExists(DataFilePath()));
}

TEST_F(RemovalTest, SecondCallChangesNothing)
{
    BuildFootprint();
    EXPECT_EQ(uninitialize_(0, 0, 0), 0);
    const std::vector<std::string> after = Snapshot();
    ASSERT_FALSE(after.empty());

    EXPECT_EQ(uninitialize_(0, 0, 0), 0);
    EXPECT_EQ(Snapshot(), after);
    EXPECT_FALSE(FileExists(DataFilePath()));
}

TEST_F(RemovalTest, NoFootprintChangesNothing)
{
    EXPECT_EQ(uninitialize_(kJunk, kJunk, kJunk), 0);
    EXPECT_EQ(Snapshot(), std::vector<std::string>{});
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kExtensionsKey));
    EXPECT_FALSE(FileExists(DataFilePath()));
}

// Every step is tried once per call, whatever the earlier ones achieved: the
// keys first, then the Exchange value, then the data file. The Exchange key is
// opened for writing only and closed again, and the search handle is closed.
TEST_F(RemovalTest, StepsRunOnceInOrder)
{
    const std::string dataFile = DataFilePath();
    const std::string findData = "FindFirstFileA " + dataFile;
    struct Row {
        const char* name;
        void (*prepare)(QREMOVE_HOOK uninitialize);
        std::vector<std::string> tail; // the calls after the ten key steps
    } const rows[] = {
        {"whole footprint",
         [](QREMOVE_HOOK) { BuildFootprint(); },
         {kOpenExtensions + "0", "RegDeleteValueA opened QuilletGuard", "RegCloseKey opened",
          "GetWindowsDirectoryA 260", findData + " -> search", "FindClose search", "DeleteFileA " + dataFile}},
        {"nothing there: the open fails and nothing is closed",
         [](QREMOVE_HOOK) {},
         {kOpenExtensions + "2", "GetWindowsDirectoryA 260", findData + " -> invalid"}},
        {"after a complete clean-up: the key opens, the value is gone",
         [](QREMOVE_HOOK uninitialize) {
             BuildFootprint();
             uninitialize(0, 0, 0);
         },
         {kOpenExtensions + "0", "RegDeleteValueA opened QuilletGuard", "RegCloseKey opened",
          "GetWindowsDirectoryA 260", findData + " -> invalid"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Clean();
        row.prepare(uninitialize_);
        CallRecorder recorder(dll_.get());
        ASSERT_TRUE(recorder.complete());
        EXPECT_EQ(uninitialize_(0, 0, 0), 0);
        const SplitCalls calls = SplitAtFirstOtherCall(g_rec.calls);
        EXPECT_EQ(calls.journals, kNoJournals);
        EXPECT_TRUE(EachListedKeyTriedOnce(calls.keyDeletes));
        EXPECT_EQ(calls.rest, row.tail);
    }
}

// The registry refuses to delete a key that still has subkeys (Wine answers
// status 5, as Windows NT does): a listed key holding a subkey outside the list
// stays with it and its parents, and every later step still runs.
TEST_F(RemovalTest, KeyWithForeignSubkeyStays)
{
    struct Row {
        const char* name;
        HKEY root;
        const char* extraKey;
        std::vector<std::string> stay; // listed keys that must remain
    } const rows[] = {
        {"print verb of the class",
         HKEY_CLASSES_ROOT,
         "QUILLET.ATT\\shell\\print\\command",
         {"HKCR\\QUILLET.ATT\\shell", "HKCR\\QUILLET.ATT"}},
        {"below the open command",
         HKEY_CLASSES_ROOT,
         "QUILLET.ATT\\shell\\open\\command\\ddeexec",
         {"HKCR\\QUILLET.ATT\\shell\\open\\command", "HKCR\\QUILLET.ATT\\shell\\open", "HKCR\\QUILLET.ATT\\shell",
          "HKCR\\QUILLET.ATT"}},
        {"below the file type", HKEY_CLASSES_ROOT, ".qx\\ShellNew", {"HKCR\\.qx"}},
        {"another version's settings",
         HKEY_CURRENT_USER,
         "Software\\Tarvolin\\quill95\\2.0\\Extra",
         {"HKCU\\Software\\Tarvolin\\quill95\\2.0", "HKCU\\Software\\Tarvolin\\quill95"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Clean();
        BuildFootprint();
        BuildKey(row.root, row.extraKey, {Sz("", "kept")});
        const std::vector<std::string> before = Snapshot();

        EXPECT_EQ(uninitialize_(0, 0, 0), 0);

        EXPECT_EQ(Snapshot(), Without(before, Except(kListedKeys, row.stay), {kGuardValueLine}));
        EXPECT_FALSE(FileExists(DataFilePath()));
    }
}

TEST_F(RemovalTest, DataFileThatCannotBeDeletedStays)
{
    const std::string dataFile = DataFilePath();
    struct Row {
        const char* name;
        bool directory;
    } const rows[] = {
        {"read-only file", false},
        {"directory named extend.dat", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Clean();
        BuildFootprint();
        RemovePath(dataFile);
        if (row.directory) {
            ASSERT_TRUE(CreateDirectoryA(dataFile.c_str(), nullptr));
        } else {
            WriteFileBytes(dataFile, "kept data");
            ASSERT_TRUE(SetFileAttributesA(dataFile.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        const std::vector<std::string> before = Snapshot();

        {
            CallRecorder recorder(dll_.get());
            ASSERT_TRUE(recorder.complete());
            EXPECT_EQ(uninitialize_(0, 0, 0), 0);
            // The delete is tried and refused.
            ASSERT_GE(g_rec.calls.size(), 3u);
            EXPECT_EQ(g_rec.calls.back(), "DeleteFileA " + dataFile);
            EXPECT_EQ(g_rec.calls[g_rec.calls.size() - 2], "FindClose search");
        }

        const DWORD attributes = GetFileAttributesA(dataFile.c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        if (row.directory) {
            EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        } else {
            EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
            EXPECT_EQ(ReadFileBytes(dataFile), "kept data");
        }
        // The registry steps ran all the same.
        EXPECT_EQ(Snapshot(), Without(before, kListedKeys, {kGuardValueLine}));
        RemovePath(dataFile);
    }
}

// Windows directories injected through GetWindowsDirectoryA: the path that
// reaches FindFirstFileA, or none when the directory cannot be used.
TEST_F(RemovalTest, DataFilePathFromInjectedDirectories)
{
    const std::string a245(245, 'A');
    constexpr char kSkipped[] = "";
    struct Row {
        const char* name;
        std::string directory;
        bool fails;           // the call returns 0 and writes nothing
        UINT result;          // when nonzero, returned instead of the text's length
        std::string expected; // kSkipped: FindFirstFileA is not called
    } const rows[] = {
        {"C:\\WINDOWS", "C:\\WINDOWS", false, 0, "C:\\WINDOWS\\extend.dat"},
        {"drive root gets no second backslash", "C:\\", false, 0, "C:\\extend.dat"},
        {"two-byte character with second byte 0x5C", "C:\\\x95\x5C", false, 0, "C:\\\x95\x5C\\extend.dat"},
        {"two-byte character then a backslash", "C:\\\x95\x5C\\", false, 0, "C:\\\x95\x5C\\extend.dat"},
        {"lone lead byte at the end", "C:\\W\x81", false, 0, "C:\\W\x81\\extend.dat"},
        {"248 bytes without a final backslash", "C:\\" + a245, false, 0, "C:\\" + a245 + "\\extend.dat"},
        {"249 bytes without a final backslash", "C:\\" + a245 + "B", false, 0, kSkipped},
        {"249 bytes with a final backslash", "C:\\" + a245 + "\\", false, 0, "C:\\" + a245 + "\\extend.dat"},
        {"250 bytes with a final backslash", "C:\\" + a245 + "B\\", false, 0, kSkipped},
        {"259 bytes", "C:\\" + std::string(256, 'A'), false, 0, kSkipped},
        {"failing call", "", true, 0, kSkipped},
        {"buffer too small: the result is the size needed", "", true, 300, kSkipped},
        // A result of exactly the buffer's size is a size needed too: the
        // buffer then holds no terminator, only the junk written above.
        {"result 260, the buffer's size, and no text", "", true, 260, kSkipped},
        {"result 261", "", true, 261, kSkipped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallRecorder recorder(dll_.get(), true);
        ASSERT_TRUE(recorder.complete());
        g_rec.injectDirectory = true;
        if (!row.fails) {
            g_rec.writeDirectory = true;
            g_rec.directory = row.directory;
            g_rec.directoryResult = static_cast<UINT>(row.directory.size());
        }
        if (row.result != 0)
            g_rec.directoryResult = row.result;

        EXPECT_EQ(uninitialize_(0, 0, 0), 0);

        EXPECT_EQ(g_rec.directorySize, static_cast<UINT>(MAX_PATH));
        EXPECT_EQ(g_rec.overruns, std::vector<std::string>{});
        std::vector<std::string> tail = {kOpenExtensions + "2", "GetWindowsDirectoryA 260"};
        if (!row.expected.empty()) {
            tail.push_back("FindFirstFileA " + row.expected + " -> invalid");
            EXPECT_LE(row.expected.size(), 259u);
        }
        EXPECT_EQ(SplitAtFirstOtherCall(g_rec.calls).rest, tail);
    }
}

// Whether a final backslash is taken as one, held to the platform's own
// tables of code page 932: a real Japanese directory whose last character's
// second byte is 0x5C gets a separator, one that ends in a backslash gets
// none; then Windows directories named in the system's own code page (1252 or
// 932); and for every byte, the backslash after it is that byte's second half
// exactly when the code page says the byte leads a character.
TEST_F(RemovalLastChar, WhichBytesHideAFinalBackslash)
{
    // The path that reaches FindFirstFileA for an injected Windows directory.
    const auto searchedPath = [&](const std::string& directory) {
        CallRecorder recorder(dll_.get(), true);
        g_rec.injectDirectory = true;
        g_rec.writeDirectory = true;
        g_rec.directory = directory;
        g_rec.directoryResult = static_cast<UINT>(directory.size());
        uninitialize_(0, 0, 0);
        EXPECT_EQ(g_rec.overruns, std::vector<std::string>{});
        const std::string find = "FindFirstFileA ";
        for (const std::string& call : g_rec.calls)
            if (call.rfind(find, 0) == 0)
                return call.substr(find.size(), call.size() - find.size() - std::strlen(" -> invalid"));
        return std::string("(no search)");
    };

    struct RealText {
        const char* name;
        const wchar_t* directory;
        bool separatorAdded;
    } const realTexts[] = {
        {"ends in 表 (0x95 0x5C)", L"C:\\\u30BD\u30D5\u30C8\\\u8868", true},
        {"ends in ソ (0x83 0x5C) and a backslash", L"C:\\\u30BD\\", false},
        {"half-width katakana, then a backslash", L"C:\\\uFF7F\uFF8C\uFF84\\", false},
    };
    for (const RealText& real : realTexts) {
        SCOPED_TRACE(real.name);
        const std::string directory = InCodePage932(real.directory);
        ASSERT_FALSE(directory.empty());
        EXPECT_TRUE(SameBytes(directory + (real.separatorAdded ? "\\" : "") + "extend.dat", searchedPath(directory)));
    }

    // Windows directories of this code page, as GetWindowsDirectoryA gives
    // them to a program: the last character is still found with the fixed
    // lead bytes of 932, so under 1252 a letter of 0x81-0x9F or 0xE0-0xFC
    // before a final backslash takes it (a doubled separator, which the
    // platform reads as one).
    struct SystemText {
        const char* name;
        const wchar_t* directory;
        bool separatorAdded;
    };
    const std::map<UINT, std::vector<SystemText>> tables = {
        {1252,
         {
             {"ends in 0xEB (\u00EB), alone at the end", L"C:\\WINDOWS Zo\u00EB", true},
             {"0xFC (\u00FC) inside, a backslash at the end", L"C:\\M\u00FCller\\", false},
             {"0xEB before the final backslash takes it", L"C:\\Zo\u00EB\\", true},
             {"ends in 0xE9 (\u00E9) after 0xFC", L"C:\\Sch\u00FCtz\u00E9", true},
         }},
        {932,
         {
             {"ends in \u8868 (0x95 0x5C)", L"C:\\WINDOWS\\\u8868", true},
             {"ends in \u30BD (0x83 0x5C) and a backslash", L"C:\\\u30BD\\", false},
             {"kanji whose second bytes are not 0x5C", L"C:\\\u65E5\u672C\u8A9E", true},
             {"half-width katakana, then a backslash", L"C:\\\uFF7F\uFF8C\uFF84\\", false},
         }},
    };
    for (const SystemText& system : RowsForThisCodePage(tables)) {
        SCOPED_TRACE(system.name);
        const std::string directory = InAnsiCode(system.directory);
        ASSERT_FALSE(directory.empty());
        EXPECT_TRUE(SameBytes(directory + (system.separatorAdded ? "\\" : "") + "extend.dat", searchedPath(directory)));
    }

    std::vector<std::string> wrong;
    for (int byte = 1; byte < 256; ++byte) {
        const std::string directory = "C:\\W" + std::string(1, static_cast<char>(byte)) + "\\";
        const bool hidden = IsLeadByteOf932(static_cast<unsigned char>(byte));
        const std::string expected = directory + (hidden ? "\\" : "") + "extend.dat";
        if (searchedPath(directory) != expected) {
            char hex[8];
            wsprintfA(hex, "0x%02X", byte);
            wrong.push_back(std::string(hex) + (hidden ? " did not hide the backslash" : " hid the backslash"));
        }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

// ---------------------------------------------------------------------------

namespace {

DWORD WINAPI DoNothing(void*)
{
    return 0;
}

} // namespace

TEST(RemovalFrame, ExportsByNameAndOrdinal)
{
    // No SCOPED_TRACE here: its per-thread storage starts a watcher thread in
    // GoogleTest, and together with the thread below that crashes Wine under
    // qemu-user (pthread_exit cannot load libgcc_s there). The round goes into
    // each message instead.
    for (int round = 0; round < 3; ++round) {
        UniqueLibrary dll = LoadTestLibrary("qremove.dll");
        ASSERT_TRUE(dll) << "round " << round << ": LoadLibraryA(qremove.dll) failed: " << GetLastError();
        const FARPROC initialize = GetProcAddress(dll.get(), "UninstInitialize");
        const FARPROC uninitialize = GetProcAddress(dll.get(), "UninstUnInitialize");
        ASSERT_NE(initialize, nullptr) << "round " << round;
        ASSERT_NE(uninitialize, nullptr) << "round " << round;
        EXPECT_EQ(GetProcAddress(dll.get(), MAKEINTRESOURCEA(1)), initialize) << "round " << round;
        EXPECT_EQ(GetProcAddress(dll.get(), MAKEINTRESOURCEA(2)), uninitialize) << "round " << round;
        EXPECT_EQ(GetProcAddress(dll.get(), "UninstInitialize@12"), nullptr) << "round " << round;
        EXPECT_EQ(GetProcAddress(dll.get(), "_UninstUnInitialize@12"), nullptr) << "round " << round;

        // Thread attach and detach reach the entry routine and must not fail the load.
        HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr) << "round " << round;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

TEST(RemovalFrame, HooksRemoveTwelveBytesAndReturnZero)
{
    UniqueLibrary dll = LoadTestLibrary("qremove.dll");
    ASSERT_TRUE(dll);
    struct Row {
        const char* name;
        DWORD first, second, third;
    } const rows[] = {
        {"zeros", 0, 0, 0},
        {"junk", kJunk, kJunk, kJunk},
        {"mixed", 1, 0xFFFFFFFF, 0x80000000},
    };
    const char* const exports[] = {"UninstInitialize", "UninstUnInitialize"};
    for (const char* name : exports) {
        const QREMOVE_HOOK hook = Export<QREMOVE_HOOK>(dll.get(), name);
        ASSERT_NE(hook, nullptr) << name;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(name) + ", " + row.name);
            // Nothing of the footprint is there; the clean-up only tries its steps.
            const probe::StackCall call = CallPushingArguments(reinterpret_cast<const void*>(hook),
                                                               {row.first, row.second, row.third});
            EXPECT_EQ(call.result, 0);
            EXPECT_EQ(call.leftOnStack, 0);
        }
    }
}
