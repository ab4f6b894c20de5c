/* qrunner.c: the stand-in for Quillet's qrunner.exe that the example
 * installers put into the installation folder. It only has to exist there, so
 * that GetName finds a short path for it; run, it says what it is. */
#include <windows.h>

int main(void)
{
    static const char text[] = "qrunner.exe: the stand-in for Quillet's program in the example installers\r\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &written, NULL);
    return 0;
}
