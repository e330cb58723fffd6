/*
 * Rebuilds a card's colour tables and applies a new software gamma. The setter enters the card,
 * rebuilds, then remembers the gamma; a successful rebuild stores no code, so the setter stores
 * it.
 */
#include "capture/color_tables.h"

#include "capture/color_math.h"
#include "driver/card.h"
#include "driver/card_lock.h"
#include "driver/error_state.h"

using namespace tormeli;

static_assert(sizeof(TORMELI_Card::byClampGamma) == kClampSize, "clamp table size");

int noexp_TORMELI_buildColorTables(HTORMELI pCard, float fGamma)
{
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (!isDeviceOpen(pCard))
        return storeCardError(TORMELI_Err_NotOpen);
    fillColorTables(pCard->nTableY, pCard->nTableCrR, pCard->nTableCrG, pCard->nTableCbG,
                    pCard->nTableCbB, pCard->byClampGamma, fGamma);
    return TORMELI_Err_Success;
}

extern "C" int WINAPI TORMELI_setGamma(HTORMELI pCard, float fGamma)
{
    CardEntry entry(pCard);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    int nCode = noexp_TORMELI_buildColorTables(pCard, fGamma);
    if (nCode != TORMELI_Err_Success)
        return storeCardError(nCode);
    // Reached only after a successful rebuild, so the remembered gamma is the one the tables were
    // built with.
    pCard->config.fGamma = fGamma;
    return storeCardError(TORMELI_Err_Success);
}
