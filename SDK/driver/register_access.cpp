#include "driver/register_access.h"

#include "driver/card.h"
#include "driver/card_lock.h"
#include "driver/error_state.h"
#include "driver/requests.h"

using namespace tormeli;

extern "C" int WINAPI noexp_TORMELI_WriteConf(HTORMELI pCard, DWORD nOffset, DWORD nValue)
{
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (!isDeviceOpen(pCard))
        return storeCardError(TORMELI_Err_NotOpen);
    const DWORD input[3] = {0, nOffset, nValue};
    Reply<1> reply;
    RequestOutcome outcome =
        sendRequest(pCard->hDevice, TORMELI_WRITE_CONF, input, sizeof input, reply.data(),
                    reply.size());
    // Only a failed write stores its Windows error; a successful one leaves the system error.
    if (!outcome.bSucceeded)
        storeSystemError(outcome.dwError);
    return storeCardError(judgeStrict(outcome, reply[0]) ? TORMELI_Err_Success
                                                          : TORMELI_Err_Failed);
}

extern "C" int WINAPI noexp_TORMELI_ReadConf(HTORMELI pCard, DWORD nOffset, DWORD* pnValue)
{
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (!isDeviceOpen(pCard))
        return storeCardError(TORMELI_Err_NotOpen);
    if (!pnValue)
        return storeCardError(TORMELI_Err_InvalidParameter);
    const DWORD input[2] = {0, nOffset};
    Reply<2> reply;
    RequestOutcome outcome =
        sendRequest(pCard->hDevice, TORMELI_READ_CONF, input, sizeof input, reply.data(),
                    reply.size());
    // The read leaves the system error alone, failures included.
    if (!judgeStrict(outcome, reply[0]))
        return storeCardError(TORMELI_Err_Failed);
    *pnValue = reply[1];
    return storeCardError(TORMELI_Err_Success);
}

extern "C" int WINAPI noexp_TORMELI_WriteI2C(HTORMELI pCard, DWORD nRegister, DWORD nValue)
{
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    const DWORD input[2] = {nRegister & 0xFF, nValue & 0xFF};
    Reply<1> reply;
    return storeCardError(
        sendOrdinary(pCard->hDevice, TORMELI_WRITE_I2C, input, sizeof input, reply));
}

extern "C" int WINAPI noexp_TORMELI_ReadI2C(HTORMELI pCard, DWORD nRegister, BYTE* pbyValue)
{
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    if (!pbyValue)
        return storeCardError(TORMELI_Err_InvalidParameter);
    // Every byte of the reply starts as the caller's byte, so a driver that succeeds without
    // writing its reply hands that byte back.
    Reply<2> reply;
    reply[0] = reply[1] = DWORD(*pbyValue) * 0x01010101u;
    const DWORD input[1] = {nRegister & 0xFF};
    int nCode = sendOrdinary(pCard->hDevice, TORMELI_READ_I2C, input, sizeof input, reply);
    if (nCode == TORMELI_Err_Success)
        *pbyValue = BYTE(reply[1] & 0xFF);
    return storeCardError(nCode);
}
