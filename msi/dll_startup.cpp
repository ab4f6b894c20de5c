// Start-up routine of a DLL that carries no C runtime: the linker's entry
// point. Nothing to set up or tear down; every notification is accepted.
#include <windows.h>

#include <cstddef>

extern "C" BOOL WINAPI DllStartup(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

// GCC may emit calls to these for aggregate initialisation and copies even
// with no library linked; the DLL supplies them itself.
extern "C" void *memset(void *dest, int value, std::size_t count)
{
    auto *d = static_cast<unsigned char *>(dest);
    while (count-- != 0)
        *d++ = static_cast<unsigned char>(value);
    return dest;
}

extern "C" void *memcpy(void *dest, const void *src, std::size_t count)
{
    auto *d = static_cast<unsigned char *>(dest);
    const auto *s = static_cast<const unsigned char *>(src);
    while (count-- != 0)
        *d++ = *s++;
    return dest;
}
