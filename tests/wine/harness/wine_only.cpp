// Telling Wine from Windows, for the checks marked in wine_only.h.
#include "wine_only.h"

#include <windows.h>

#include <cstdio>
#include <set>
#include <string>

namespace harness {

bool RunningOnWine()
{
    static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

void NoteWineOnly(const char* why, const char* file, int line)
{
    static std::set<std::string> noted;
    const std::string place = std::string(file) + ":" + std::to_string(line);
    if (noted.insert(place).second)
        std::printf("not checked on Windows: %s (%s)\n", why, place.c_str());
}

} // namespace harness
