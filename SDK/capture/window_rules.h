// The two rules that pick one of a configuration record's windows from its detected standard and
// field rate.
#pragma once

#include "tormeli.h"

namespace tormeli {

// Window by standard: standard 1 gives the 60 Hz window; standard 0 gives it when nFreq is 1;
// standards 2 and 3 give the 50 Hz window.
inline bool standardPicks60Hz(DWORD nStandard, DWORD nFreq)
{
    if (nStandard == 1)
        return true;
    if (nStandard == 0)
        return nFreq == 1;
    return false;
}

// Window by frequency: nFreq 1 gives the 60 Hz window, anything else the 50 Hz window.
inline bool frequencyPicks60Hz(DWORD nFreq) { return nFreq == 1; }

template <class Config>  // TORMELI_Config or const TORMELI_Config
auto& windowByStandard(Config& config)
{
    return standardPicks60Hz(config.nStandard, config.nFreq) ? config.wnd60Hz : config.wnd50Hz;
}

template <class Config>
auto& windowByFrequency(Config& config)
{
    return frequencyPicks60Hz(config.nFreq) ? config.wnd60Hz : config.wnd50Hz;
}

}  // namespace tormeli
