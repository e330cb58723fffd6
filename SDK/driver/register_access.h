// Raw access to the card's registers through the driver: the configuration registers by offset
// and the video decoder's registers on the I2C bus by number. The I2C pair is the library's only
// way to the decoder (the open calls' start-up writes, the decoder controls, the scaler).
//
// All four store their code as the card error and return it. The I2C pair takes the re-entrant
// card lock around the request, so callers that already hold it may use them freely; register
// numbers and values use their low 8 bits. The configuration pair takes no lock.
#pragma once

#include "tormeli.h"

extern "C" {
int WINAPI noexp_TORMELI_WriteConf(HTORMELI pCard, DWORD nOffset, DWORD nValue);
int WINAPI noexp_TORMELI_ReadConf(HTORMELI pCard, DWORD nOffset, DWORD* pnValue);
int WINAPI noexp_TORMELI_WriteI2C(HTORMELI pCard, DWORD nRegister, DWORD nValue);
// *pbyValue is the starting value going in: a driver that answers success without writing the
// value hands it back unchanged. A failed read leaves it untouched.
int WINAPI noexp_TORMELI_ReadI2C(HTORMELI pCard, DWORD nRegister, BYTE* pbyValue);
}
