#include "driver/device_backend.h"

#include <atomic>

namespace {

constexpr TORMELI_DeviceBackend kWindowsBackend = {
    SetupDiGetClassDevsA,
    SetupDiEnumDeviceInterfaces,
    SetupDiGetDeviceInterfaceDetailA,
    SetupDiDestroyDeviceInfoList,
    CreateFileA,
    DeviceIoControl,
    CloseHandle,
};

// Constant-initialised: loading the library runs no constructor of ours.
std::atomic<const TORMELI_DeviceBackend*> g_pBackend{&kWindowsBackend};

}  // namespace

extern "C" void WINAPI noexp_TORMELI_setDeviceBackend(const TORMELI_DeviceBackend* pBackend)
{
    g_pBackend.store(pBackend ? pBackend : &kWindowsBackend, std::memory_order_release);
}

const TORMELI_DeviceBackend& noexp_TORMELI_deviceBackend()
{
    return *g_pBackend.load(std::memory_order_acquire);
}
