#include "capture/config_records.h"

#include <cstring>

#include "driver/card_lock.h"
#include "driver/error_state.h"

namespace tormeli {

namespace {

void writeDefaultWindow(TORMELI_Window& window, DWORD nLines)
{
    window.nSize = sizeof(TORMELI_Window);
    window.nInWidth = 720;
    window.nOutWidth = 720;
    window.nInHeight = nLines;
    window.nOutHeight = nLines;
}

// Both exports: null card 5; take the card lock; null record 5; fill the record; 0.
template <class Fill>
int fillUnderCardLock(TORMELI_Card* pCard, TORMELI_Config* pConfig, Fill fill)
{
    CardEntry entry(pCard, CardEntry::Device::Any);
    if (int nEntryCode = entry.code())
        return storeCardError(nEntryCode);
    if (!pConfig)
        return storeCardError(TORMELI_Err_InvalidParameter);
    fill(*pConfig);
    return storeCardError(TORMELI_Err_Success);
}

}  // namespace

void writeDefaultConfig(TORMELI_Config& config)
{
    std::memset(&config, 0, sizeof config);
    config.nSize = sizeof(TORMELI_Config);
    config.nInputChannel = 1;
    config.nBrightness = 128;
    config.nContrast = 68;
    config.nSaturation = 64;
    config.fGamma = 1.0f;
    writeDefaultWindow(config.wnd60Hz, 480);
    writeDefaultWindow(config.wnd50Hz, 576);
}

}  // namespace tormeli

extern "C" int WINAPI TORMELI_DefaultConfig(HTORMELI pCard, TORMELI_Config* pConfig)
{
    return tormeli::fillUnderCardLock(pCard, pConfig, tormeli::writeDefaultConfig);
}

extern "C" int WINAPI TORMELI_GetCurrentConfig(HTORMELI pCard, TORMELI_Config* pConfig)
{
    // Read under the lock, so that a setter or prepare call of another thread is never seen half
    // done.
    return tormeli::fillUnderCardLock(pCard, pConfig, [pCard](TORMELI_Config& config) {
        std::memcpy(&config, &pCard->config, sizeof config);
    });
}
