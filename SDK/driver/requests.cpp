#include "driver/requests.h"

#include "driver/device_backend.h"
#include "driver/error_state.h"

namespace tormeli {

// {439F8EDE-E41D-4D14-92A5-2B23946DCADE}
const GUID kInterfaceClass = {0x439F8EDE, 0xE41D, 0x4D14,
                              {0x92, 0xA5, 0x2B, 0x23, 0x94, 0x6D, 0xCA, 0xDE}};

RequestOutcome sendRequest(HANDLE hDevice, DWORD dwCode, const void* pIn, DWORD cbIn, void* pOut,
                           DWORD cbOut)
{
    DWORD cbReturned = 0;
    BOOL bOk = noexp_TORMELI_deviceBackend().pfnDeviceIoControl(
        hDevice, dwCode, const_cast<void*>(pIn), cbIn, pOut, cbOut, &cbReturned, nullptr);
    DWORD dwError = GetLastError();
    return RequestOutcome{bOk != FALSE, dwError};
}

bool judgeOrdinary(const RequestOutcome& outcome, DWORD dwReplyWord0)
{
    storeSystemError(outcome.dwError);
    if (outcome.bSucceeded || outcome.dwError == 0)
        return true;
    if (outcome.dwError == ERROR_INTERNAL_ERROR)
        return dwReplyWord0 == 0;
    return false;
}

OpenVerdict judgeOpen(const RequestOutcome& outcome)
{
    storeSystemError(outcome.dwError);
    if (outcome.bSucceeded)
        return OpenVerdict::Accepted;
    return outcome.driverAnswered() ? OpenVerdict::Refused : OpenVerdict::WindowsFailure;
}

bool queryDriverLastError(HANDLE hDevice, DWORD* pdwDriverCode)
{
    Reply<1> reply;
    reply[0] = 0xFFFFFFFF;
    RequestOutcome outcome =
        sendRequest(hDevice, TORMELI_GET_LAST_ERROR, nullptr, 0, reply.data(), reply.size());
    storeSystemError(outcome.dwError);
    if (!outcome.bSucceeded && !outcome.driverAnswered())
        return false;
    *pdwDriverCode = reply[0];
    return true;
}

int judgeTransfer(HANDLE hDevice, const RequestOutcome& outcome, DWORD dwMappedDriverCode,
                  int nMappedCode)
{
    storeSystemError(outcome.dwError);
    if (outcome.bSucceeded)
        return 0;
    if (!outcome.driverAnswered())
        return 255;
    DWORD dwDriverCode = 0;
    if (!queryDriverLastError(hDevice, &dwDriverCode))
        return 255;
    if (dwDriverCode == 0)
        return 0;
    if (dwMappedDriverCode != 0 && dwDriverCode == dwMappedDriverCode)
        return nMappedCode;
    return 255;
}

}  // namespace tormeli

namespace tormeli {

HANDLE openDevice(const char* pszPath)
{
    return noexp_TORMELI_deviceBackend().pfnCreateFile(
        pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void closeDevice(HANDLE hDevice)
{
    noexp_TORMELI_deviceBackend().pfnCloseHandle(hDevice);
}

}  // namespace tormeli
