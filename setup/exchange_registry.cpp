// The registry functions of one width for EnumExchangeExt, found when the
// export runs (exchange_registry.h).
#include "exchange_registry.h"

namespace qsetup {
namespace {

// Wine lists a key's values sorted by name; Windows, in the order they were
// created. Wine is told by the function its ntdll exports for programs that
// want to know it runs there.
bool ListsSortedByName()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The wide functions in the order of Registry's pointers, with their modules.
constexpr const char* kWideFunctions[][2] = {
    {"ADVAPI32.dll", "RegEnumValueW"},  {"ntdll.dll", "NtQueryValueKey"}, {"ADVAPI32.dll", "RegDeleteValueW"},
    {"ADVAPI32.dll", "RegSetValueExW"}, {"USER32.dll", "CharUpperBuffW"},
};
constexpr int kWideCount = sizeof kWideFunctions / sizeof kWideFunctions[0];

} // namespace

// Assigned one by one at run time: a constant copy would be the DLL's only
// initialised data, and cost a section of its own in the file.
void UseAnsi(Registry& r)
{
    r.enumValue = reinterpret_cast<decltype(Registry::enumValue)>(&RegEnumValueA);
    r.nativeQuery = nullptr;
    r.ansiQuery = &RegQueryValueExA;
    r.deleteValue = reinterpret_cast<decltype(Registry::deleteValue)>(&RegDeleteValueA);
    r.setValue = reinterpret_cast<decltype(Registry::setValue)>(&RegSetValueExA);
    r.upper = reinterpret_cast<decltype(Registry::upper)>(&CharUpperBuffA);
    r.charBytes = 1;
    r.sortedListing = ListsSortedByName();
}

bool FindWideRegistry(Registry& registry)
{
    FARPROC found[kWideCount];
    for (int i = 0; i < kWideCount; ++i) {
        const HMODULE module = GetModuleHandleA(kWideFunctions[i][0]);
        if (module == nullptr || (found[i] = GetProcAddress(module, kWideFunctions[i][1])) == nullptr)
            return false;
    }
    registry = {FunctionAt<decltype(Registry::enumValue)>(found[0]),
                FunctionAt<NativeQuery>(found[1]),
                nullptr,
                FunctionAt<decltype(Registry::deleteValue)>(found[2]),
                FunctionAt<decltype(Registry::setValue)>(found[3]),
                FunctionAt<decltype(Registry::upper)>(found[4]),
                sizeof(WCHAR),
                ListsSortedByName()};
    return true;
}

LONG Holds(HKEY key, const Registry& registry, const unsigned char* name, DWORD bytes)
{
    if (registry.nativeQuery == nullptr)
        return registry.ansiQuery(key, reinterpret_cast<const char*>(name), nullptr, nullptr, nullptr, nullptr);
    const CountedName counted = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), name};
    DWORD header[4];
    DWORD needed = 0;
    const LONG status = registry.nativeQuery(key, &counted, kPartialInformation, header, sizeof header, &needed);
    return status == 0 || status == kBufferOverflow ? ERROR_SUCCESS
           : status == kNameNotFound                ? ERROR_FILE_NOT_FOUND
           : status == kNotImplemented              ? ERROR_CALL_NOT_IMPLEMENTED
                                                    : ERROR_INVALID_FUNCTION;
}

bool WriteValue(HKEY key, const Registry& registry, const unsigned char* name, DWORD type, const BYTE* data,
                DWORD length)
{
    for (int attempt = 0; attempt < 2; ++attempt)
        if (registry.setValue(key, name, 0, type, data, length) == ERROR_SUCCESS)
            return true;
    return false;
}

} // namespace qsetup
