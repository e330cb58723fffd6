// The decoder's start-up registers, written by every open call before it hands out the card.
#pragma once

#include "driver/card.h"

// Writes register 14 = 0x8B, 20 = 0x01 and 129 = 0x03, in this order, whatever each write gives.
// Returns the third write's code, which is also the card error it left.
int noexp_TORMELI_initDecoder(TORMELI_Card* pCard);
