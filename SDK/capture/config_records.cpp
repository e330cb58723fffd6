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
    using namespace tormeli;
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    CardLock lock(pCard);
    if (!lock.held())
        return storeCardError(lock.code());
    if (!pConfig)
        return storeCardError(TORMELI_Err_InvalidParameter);
    writeDefaultConfig(*pConfig);
    return storeCardError(TORMELI_Err_Success);
}

extern "C" int WINAPI TORMELI_GetCurrentConfig(HTORMELI pCard, TORMELI_Config* pConfig)
{
    using namespace tormeli;
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    CardLock lock(pCard);
    if (!lock.held())
        return storeCardError(lock.code());
    if (!pConfig)
        return storeCardError(TORMELI_Err_InvalidParameter);
    std::memcpy(pConfig, &pCard->config, sizeof *pConfig);
    return storeCardError(TORMELI_Err_Success);
}
