/*
 * Issues three fixed register writes; only the last one decides the result.
 */
#include "capture/decoder_startup.h"

int noexp_TORMELI_initDecoder(TORMELI_Card* pCard)
{
    noexp_TORMELI_WriteI2C(pCard, 0x0E, 0x8B);
    noexp_TORMELI_WriteI2C(pCard, 0x14, 0x01);
    return noexp_TORMELI_WriteI2C(pCard, 0x81, 0x03);
}
