/*
 * Reads a loaded module's headers where the loader mapped them. Each lookup goes from the DOS
 * header to the NT headers to one data directory, then follows RVAs from the module base.
 * FindImportSlot picks the import descriptor by DLL name, and FindInDescriptor walks that
 * descriptor's name and address tables in step.
 */
#include "pe_image.h"

namespace probe {
namespace {

BYTE* Base(HMODULE module)
{
    return reinterpret_cast<BYTE*>(module);
}

IMAGE_NT_HEADERS* Headers(HMODULE module)
{
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(Base(module));
    // e_lfanew is the offset of the NT headers from the module base.
    return reinterpret_cast<IMAGE_NT_HEADERS*>(Base(module) + dos->e_lfanew);
}

const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int entry)
{
    return Headers(module)->OptionalHeader.DataDirectory[entry];
}

void** FindInDescriptor(BYTE* base, const IMAGE_IMPORT_DESCRIPTOR& desc, const char* functionName)
{
    // The name table may be missing in some linkers' output; the address
    // table then still holds the names until the loader binds it, which
    // has already happened here, so without it nothing can be matched.
    if (desc.OriginalFirstThunk == 0)
        return nullptr;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc.OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc.FirstThunk);
    // Both tables end at a zero entry; an ordinal import is skipped but still advances the slot,
    // so each slot stays paired with its name.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
            continue;
        auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), functionName) == 0)
            return reinterpret_cast<void**>(&slots->u1.Function);
    }
    return nullptr;
}

} // namespace

void** FindImportSlot(HMODULE module, const char* dllName, const char* functionName)
{
    const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    // A zero import directory means the module imports nothing.
    if (dir.VirtualAddress == 0)
        return nullptr;
    BYTE* base = Base(module);
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name != 0; ++desc) {
        // DLL names match case-insensitively. Only the first matching descriptor is searched, and
        // a miss there returns null without trying later ones.
        if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dllName) == 0)
            return FindInDescriptor(base, *desc, functionName);
    }
    return nullptr;
}

std::vector<std::string> ExportNames(HMODULE module)
{
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (dir.VirtualAddress == 0)
        return names;
    const BYTE* base = Base(module);
    auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    // Only named exports appear; an export by ordinal alone has no entry in this table.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
    return names;
}

EntryRoutine EntryPoint(HMODULE module)
{
    const DWORD rva = Headers(module)->OptionalHeader.AddressOfEntryPoint;
    // A zero RVA means the header names no entry routine; otherwise the routine is at the base
    // plus the RVA.
    return rva == 0 ? nullptr : reinterpret_cast<EntryRoutine>(reinterpret_cast<void*>(Base(module) + rva));
}

} // namespace probe
