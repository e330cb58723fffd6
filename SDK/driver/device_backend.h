// The seam through which the library reaches the card: the setup services that find its device
// interfaces and the device file that carries the driver's requests. Nothing else in the library
// calls these seven functions directly.
#pragma once

#include <windows.h>
#include <setupapi.h>

struct TORMELI_DeviceBackend {
    HDEVINFO (WINAPI *pfnGetClassDevs)(const GUID*, PCSTR, HWND, DWORD);
    BOOL (WINAPI *pfnEnumDeviceInterfaces)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD,
                                          PSP_DEVICE_INTERFACE_DATA);
    BOOL (WINAPI *pfnGetDeviceInterfaceDetail)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                              PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD, PDWORD,
                                              PSP_DEVINFO_DATA);
    BOOL (WINAPI *pfnDestroyDeviceInfoList)(HDEVINFO);
    HANDLE (WINAPI *pfnCreateFile)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                   HANDLE);
    BOOL (WINAPI *pfnDeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                      LPOVERLAPPED);
    BOOL (WINAPI *pfnCloseHandle)(HANDLE);
};

// Routes every later device and setup-service call through pBackend; null restores Windows'.
extern "C" void WINAPI noexp_TORMELI_setDeviceBackend(const TORMELI_DeviceBackend* pBackend);

// The table in use. Callers read the thread's last error right after each call through it.
const TORMELI_DeviceBackend& noexp_TORMELI_deviceBackend();
