#include "driver/card.h"

#include <new>

namespace tormeli {

TORMELI_Card* allocateCard()
{
    // Value-initialisation zeroes every member, the atomics included.
    TORMELI_Card* pCard = new (std::nothrow) TORMELI_Card();
    if (pCard)
        pCard->hDevice = INVALID_HANDLE_VALUE;
    return pCard;
}

void freeCard(TORMELI_Card* pCard)
{
    delete pCard;
}

}  // namespace tormeli
