// A card record on a simulated device, made without the open calls: the device opened, the
// locks and the event created and the size words set, as an open call leaves them.
#pragma once

#include "driver/card.h"
#include "machine.h"

TORMELI_Card* makeTestCard(sim::Card& card);
// Closes what makeTestCard made, releases the frame store and frees the record.
void destroyTestCard(TORMELI_Card* pCard);
