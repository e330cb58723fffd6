// The card's colour tables and its software gamma (the numbers: capture/color_math.h).
#pragma once

#include "tormeli.h"

// Rebuilds the card's five term tables and its clamp-and-gamma table for fGamma. Takes no lock:
// the caller holds the card lock. Returns 5 (null record) or 3 (closed device), stored as the card
// error, or 0 without storing anything.
int noexp_TORMELI_buildColorTables(HTORMELI pCard, float fGamma);
