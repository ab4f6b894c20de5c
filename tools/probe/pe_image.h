// What a loaded module's own headers say: its import slots, its exported
// names and its entry routine. Read from the image the loader mapped, so the
// answers are those of the module as it runs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace probe {

// The address of the import slot, or null when the module has no such import.
void** FindImportSlot(HMODULE module, const char* dllName, const char* functionName);

// Every name the module exports, in the order of its name table.
std::vector<std::string> ExportNames(HMODULE module);

// The module's entry routine as its optional header gives it; null for none.
using EntryRoutine = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
EntryRoutine EntryPoint(HMODULE module);

} // namespace probe
