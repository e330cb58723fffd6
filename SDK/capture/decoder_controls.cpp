/*
 * Turns input, picture and signal calls into reads and writes of decoder registers. Calls that
 * change the card's configuration copy go through CardEntry first, so the register access and the
 * update of the copy happen under one entry. Setters update the copy only after their writes
 * succeeded, while the standard query stores whatever its working byte yields. The colour killer
 * and the signal check leave the copy alone and test only for a null or closed card.
 */
#include "capture/decoder_controls.h"

#include "driver/card.h"
#include "driver/card_lock.h"
#include "driver/error_state.h"
#include "driver/register_access.h"

using namespace tormeli;

namespace {

// A picture control: one register write, remembered in the card's copy once the write succeeded.
// The whole 32-bit value is remembered although only its low byte reaches the register.
int setPictureControl(HTORMELI pCard, BYTE byRegister, LONG TORMELI_Config::*pMember, LONG nValue)
{
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    // For -1 the register receives 0xFF, while the copy keeps -1.
    int nCode = noexp_TORMELI_WriteI2C(pCard, byRegister, DWORD(nValue));
    if (nCode == TORMELI_Err_Success)
        pCard->config.*pMember = nValue;
    return storeCardError(nCode);
}

}  // namespace

extern "C" int WINAPI TORMELI_setInputChannel(HTORMELI pCard, DWORD nInputType,
                                              DWORD nInputChannel)
{
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    // Tested after the entry, so a refused entry is reported ahead of a bad argument.
    if (nInputType > 1 || nInputChannel > 1)
        return storeCardError(TORMELI_Err_OutOfRange);

    // Bits 4 to 7 of register 2 and bits 0 to 6 of register 9 are written back as read.
    BYTE bySelect = 0;
    // Both registers are read before either is written, so a failed read leaves the input
    // selection untouched.
    int nCode = noexp_TORMELI_ReadI2C(pCard, kRegInputSelect, &bySelect);
    if (nCode != TORMELI_Err_Success)
        return storeCardError(nCode);
    bySelect &= 0xF0;
    BYTE byKind = 0;
    nCode = noexp_TORMELI_ReadI2C(pCard, kRegInputKind, &byKind);
    if (nCode != TORMELI_Err_Success)
        return storeCardError(nCode);
    byKind &= 0x7F;

    bySelect |= BYTE(nInputChannel);
    // Kind 1 needs a bit in both registers. With input 1, kind 1 and registers reading 0x4F and
    // 0x12, the masks leave 0x40 and 0x12, and 0x49 and 0x92 are written.
    if (nInputType == 1) {
        bySelect |= 0x08;
        byKind |= 0x80;
    }
    nCode = noexp_TORMELI_WriteI2C(pCard, kRegInputSelect, bySelect);
    if (nCode != TORMELI_Err_Success)
        return storeCardError(nCode);
    nCode = noexp_TORMELI_WriteI2C(pCard, kRegInputKind, byKind);
    if (nCode != TORMELI_Err_Success)
        return storeCardError(nCode);
    pCard->config.nInputChannel = nInputChannel;
    pCard->config.nInputType = nInputType;
    return storeCardError(TORMELI_Err_Success);
}

extern "C" int WINAPI TORMELI_setBrightness(HTORMELI pCard, LONG nValue)
{
    return setPictureControl(pCard, kRegBrightness, &TORMELI_Config::nBrightness, nValue);
}

extern "C" int WINAPI TORMELI_setContrast(HTORMELI pCard, LONG nValue)
{
    return setPictureControl(pCard, kRegContrast, &TORMELI_Config::nContrast, nValue);
}

extern "C" int WINAPI TORMELI_setSaturation(HTORMELI pCard, LONG nValue)
{
    return setPictureControl(pCard, kRegSaturation, &TORMELI_Config::nSaturation, nValue);
}

extern "C" int WINAPI TORMELI_setHue(HTORMELI pCard, LONG nValue)
{
    return setPictureControl(pCard, kRegHue, &TORMELI_Config::nHue, nValue);
}

extern "C" int WINAPI TORMELI_getVideoStandard(HTORMELI pCard, DWORD* pnStandard, DWORD* pnFreq)
{
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);

    // The reads are not judged: a failed read leaves the working byte as it was, so with both
    // reads failing the preset 0xA5 reports standard 1 at 60 Hz.
    BYTE byStatus = 0xA5;
    noexp_TORMELI_ReadI2C(pCard, kRegStandard, &byStatus);
    const DWORD nStandard = byStatus & 0x03;
    // The copy is refreshed even when the caller passes null for the results, so either pointer
    // may be omitted.
    pCard->config.nStandard = nStandard;
    if (pnStandard)
        *pnStandard = nStandard;
    noexp_TORMELI_ReadI2C(pCard, kRegStatus, &byStatus);
    const DWORD nFreq = (byStatus >> 5) & 1;
    pCard->config.nFreq = nFreq;
    if (pnFreq)
        *pnFreq = nFreq;
    return storeCardError(TORMELI_Err_Success);
}

extern "C" int WINAPI TORMELI_SetColorKiller(HTORMELI pCard, DWORD nValue)
{
    // No CardEntry here: this call does not take the card lock through one and has no
    // configuration value to update.
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (!isDeviceOpen(pCard))
        return storeCardError(TORMELI_Err_NotOpen);
    // The upper bits are dropped, then the multiplication copies the nibble: 0x13 becomes 0x03,
    // then 0x33.
    return storeCardError(noexp_TORMELI_WriteI2C(pCard, kRegColorKiller, (nValue & 0x0F) * 0x11));
}

extern "C" int WINAPI TORMELI_IsVideoSource(HTORMELI pCard)
{
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (!isDeviceOpen(pCard))
        return storeCardError(TORMELI_Err_NotOpen);
    BYTE byStatus = 0;
    int nCode = noexp_TORMELI_ReadI2C(pCard, kRegStatus, &byStatus);
    if (nCode != TORMELI_Err_Success)
        return storeCardError(nCode);
    // A missing signal is returned as an error code, so 0 means that the read worked and bit 6 was
    // clear.
    return storeCardError((byStatus & 0x40) ? TORMELI_Err_NoVideo : TORMELI_Err_Success);
}
