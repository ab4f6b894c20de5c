// The entry routine that the start-up routine (runtime/dll_startup.cpp) hands
// every loader notification to. The custom actions keep nothing between
// calls, so there is nothing to set up or tear down.
#include <windows.h>

extern "C" BOOL WINAPI DllEntry(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
