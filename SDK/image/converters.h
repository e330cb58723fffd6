// The card-level line converters: one line of a frame into one row of a picture, through the
// card's colour tables and with the chroma order of its window by frequency. Internal, not
// exported; they take no lock.
//
// Each checks, in this order: null card (5), closed device (3), null destination (5), null source
// (5); nothing is written on these exits. Otherwise the line is written, 0 is stored and
// returned. A count of 0 or less writes nothing. The system error is never touched.
#pragma once

#include <windows.h>

#include "driver/card.h"
#include "image/line_converters.h"

// CbYCrY to 4-byte pixels: blue, green, red, 0.
int WINAPI noexp_TORMELI_convertCbYCrYToBGR032(HTORMELI pCard, BYTE* pDst, const BYTE* pSrc,
                                               LONG nCount);
// CbYCrY to 3-byte pixels: blue, green, red.
int WINAPI noexp_TORMELI_convertCbYCrYToBGR024(HTORMELI pCard, BYTE* pDst, const BYTE* pSrc,
                                               LONG nCount);
// Luminance bytes copied unchanged (no gamma).
int WINAPI noexp_TORMELI_convertYToGray008(HTORMELI pCard, BYTE* pDst, const BYTE* pSrc,
                                           LONG nCount);

namespace tormeli {

// The card's colour tables as the line kernels read them.
inline ColorTables<LONG> colorTablesOf(const TORMELI_Card* pCard)
{
    return {pCard->nTableY, pCard->nTableCrR, pCard->nTableCrG,
            pCard->nTableCbG, pCard->nTableCbB, pCard->byClampGamma};
}

// The chroma order: bit 0 of nStartX of the card's window by frequency.
ChromaOrder chromaOrderOf(const TORMELI_Card* pCard);

}  // namespace tormeli
