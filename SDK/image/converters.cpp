#include "image/converters.h"

#include "capture/window_rules.h"
#include "driver/error_state.h"
#include "image/pixel_kernels.h"

namespace tormeli {

ChromaOrder chromaOrderOf(const TORMELI_Card* pCard)
{
    return (windowByFrequency(pCard->config).nStartX & 1) ? ChromaOrder::CrFirst
                                                           : ChromaOrder::CbFirst;
}

namespace {

int checkLine(const TORMELI_Card* pCard, const BYTE* pDst, const BYTE* pSrc)
{
    if (!pCard)
        return TORMELI_Err_InvalidParameter;
    if (!isDeviceOpen(pCard))
        return TORMELI_Err_NotOpen;
    if (!pDst || !pSrc)
        return TORMELI_Err_InvalidParameter;
    return TORMELI_Err_Success;
}

// The row kernels give the bytes of convertCbYCrYLine with the card's tables: of these only the
// clamp table depends on the gamma, and the kernels read it as it stands.
template <unsigned kOutBytes>
int convertColorLine(TORMELI_Card* pCard, BYTE* pDst, const BYTE* pSrc, LONG nCount)
{
    if (int code = checkLine(pCard, pDst, pSrc))
        return storeCardError(code);
    const PixelKernels& kernels = activeKernels();
    const ColorRowKernel convert = kOutBytes == 3 ? kernels.pfnBgr24 : kernels.pfnBgr32;
    convert(pDst, pSrc, nCount, pCard->byClampGamma, chromaOrderOf(pCard));
    return storeCardError(TORMELI_Err_Success);
}

}  // namespace

}  // namespace tormeli

int WINAPI noexp_TORMELI_convertCbYCrYToBGR032(HTORMELI pCard, BYTE* pDst, const BYTE* pSrc,
                                               LONG nCount)
{
    return tormeli::convertColorLine<4>(pCard, pDst, pSrc, nCount);
}

int WINAPI noexp_TORMELI_convertCbYCrYToBGR024(HTORMELI pCard, BYTE* pDst, const BYTE* pSrc,
                                               LONG nCount)
{
    return tormeli::convertColorLine<3>(pCard, pDst, pSrc, nCount);
}

int WINAPI noexp_TORMELI_convertYToGray008(HTORMELI pCard, BYTE* pDst, const BYTE* pSrc,
                                           LONG nCount)
{
    using namespace tormeli;
    if (int code = checkLine(pCard, pDst, pSrc))
        return storeCardError(code);
    if (nCount > 0)
        activeKernels().pfnCopyRow(pDst, pSrc, size_t(nCount));
    return storeCardError(TORMELI_Err_Success);
}
