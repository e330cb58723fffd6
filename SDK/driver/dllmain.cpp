#include <windows.h>

// The library has no global objects and no set-up of its own.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
