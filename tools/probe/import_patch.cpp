/*
 * Swaps one import slot for a replacement while the object lives, saving the old function and
 * writing it back on destruction.
 */
#include "import_patch.h"

#include "pe_image.h"

namespace probe {
namespace {

void WriteSlot(void** slot, void* value)
{
    DWORD oldProtect = 0;
    // Import slots may be read-only; the old protection is put back after the write.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &oldProtect);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, oldProtect, &oldProtect);
}

} // namespace

ImportPatch::ImportPatch(HMODULE module, const char* dllName, const char* functionName, const void* replacement)
    : slot_(module != nullptr ? FindImportSlot(module, dllName, functionName) : nullptr)
{
    if (slot_ == nullptr)
        return;
    original_ = *slot_;
    WriteSlot(slot_, const_cast<void*>(replacement));
}

ImportPatch::~ImportPatch()
{
    if (slot_ != nullptr)
        WriteSlot(slot_, original_);
}

} // namespace probe
