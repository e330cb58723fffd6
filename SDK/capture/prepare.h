// Preparing an acquisition, for the library's own callers of TORMELI_Prepare.
#pragma once

#include "driver/card.h"

namespace tormeli {

// TORMELI_Prepare for a test acquisition of the library's own (automatic cropping's test frame):
// the same preparation, except that the rows lv_TORMELI_GetDIBits writes keep the window of the
// caller's last preparation, which the caller sized its memory for.
int prepareTestSnapshots(TORMELI_Card* pCard, TORMELI_Config* pConfig);

}  // namespace tormeli
