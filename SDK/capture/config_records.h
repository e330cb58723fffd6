// The configuration record's defaults.
#pragma once

#include "tormeli.h"

namespace tormeli {

// Overwrites every byte of the record with the defaults: input 0/1, brightness 128, contrast 68,
// saturation 64, hue 0, gamma 1.0, a 720 x 480 window for 60 Hz and a 720 x 576 window for 50 Hz
// (one field, colour), the size words 112 and 36; every other word 0.
void writeDefaultConfig(TORMELI_Config& config);

}  // namespace tormeli
