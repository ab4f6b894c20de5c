// CheckPlatform and CheckVersion: the Windows family and major version.
#include <windows.h>

#include "quillet_setup.h"
#include "version_map.h"

namespace {

static_assert(sizeof(OSVERSIONINFOA) == 148);
static_assert(qsetup::kPlatformWin32s == VER_PLATFORM_WIN32s);
static_assert(qsetup::kPlatformWin32Windows == VER_PLATFORM_WIN32_WINDOWS);
static_assert(qsetup::kPlatformWin32NT == VER_PLATFORM_WIN32_NT);

// Asked afresh on every call. GetVersionExA's result is not tested: when it
// fails the record stays zero, which reads as Win32s with major version 0.
OSVERSIONINFOA QueryVersion()
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExA(&info);
    return info;
}

} // namespace

// The results are the setup scripts' codes, not the platform's numbers: every
// platform id and major version maps onto a code the scripts already know
// (version_map.h), so a newer Windows never reaches them as a new value.
extern "C" int __stdcall CheckPlatform(HWND, int*, char*)
{
    return qsetup::PlatformCode(QueryVersion().dwPlatformId);
}

extern "C" int __stdcall CheckVersion(HWND, int*, char*)
{
    return qsetup::VersionCode(QueryVersion().dwMajorVersion);
}
