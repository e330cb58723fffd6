#include "capture/scaler.h"

#include <cstdint>

#include "capture/field_lines.h"
#include "driver/card.h"
#include "driver/error_state.h"
#include "driver/register_access.h"

using namespace tormeli;

namespace {

// Scaler registers. The decoder has two register sets that receive the same window.
constexpr BYTE kRegFormat = 147, kRegFormatB = 195;
constexpr BYTE kRegWindow = 148, kRegWindowB = 196;  // six 12-bit words: X, width, Y, l, w, h
constexpr BYTE kRegPrescale = 160;
constexpr BYTE kRegIncrement = 168;      // inc, low and high byte
constexpr BYTE kRegHalfIncrement = 172;  // inc / 2
constexpr BYTE kRegVertical = 176;       // v, twice: 176/177 and 178/179
constexpr BYTE kRegControlA = 135;
constexpr BYTE kRegControlB = 136;

// The values the registers get from one window.
struct ScalerSettings {
    uint32_t w;    // output pixels per line (raised to a multiple of 4 in 8-bit mode)
    uint32_t X, Y;
    FieldLines lines;
    uint32_t pre;  // horizontal prescale factor
    uint32_t inc;  // horizontal increment, 1024 = 1:1
    uint32_t v;    // vertical increment, 1024 = 1:1 (only its low 16 bits reach the decoder)
};

// w for a window; false when an 8-bit width cannot be raised within 32 bits.
bool outputWidth(const TORMELI_Window& wnd, uint32_t* pW)
{
    uint32_t w = wnd.nOutWidth;
    if (wnd.b8Bit && w % 4 != 0) {
        if (w > UINT32_MAX - 3)
            return false;
        w = w - w % 4 + 4;
    }
    *pW = w;
    return true;
}

ScalerSettings settingsFor(const TORMELI_Window& wnd, uint32_t w)
{
    ScalerSettings s{};
    s.w = w;
    s.X = wnd.nStartX + 2;
    s.Y = wnd.nStartY / 2 + 21;
    s.lines = fieldLines(wnd.nInHeight, wnd.nOutHeight, wnd.bFrame != 0);
    if (wnd.nInWidth == w) {
        s.pre = 1;
        s.inc = 1024;
    } else {
        s.pre = wnd.nInWidth / w;
        if (s.pre == 0)
            s.pre = 1;
        // Below 2048 for any widths; formed in 64 bits so that nothing overflows on the way.
        s.inc = uint32_t(uint64_t(wnd.nInWidth) * 1024 / (uint64_t(w) * s.pre));
    }
    const uint32_t l = s.lines.l, h = s.lines.h;
    s.v = l == h ? 1024 : uint32_t(uint64_t(l) * 1024 / h);
    return s;
}

}  // namespace

extern "C" int WINAPI noexp_TORMELI_programScaler(HTORMELI pCard, TORMELI_Window* pWindow)
{
    if (!pCard)
        return storeCardError(TORMELI_Err_InvalidParameter);
    if (!isDeviceOpen(pCard))
        return storeCardError(TORMELI_Err_NotOpen);
    if (!pWindow || pWindow->nInWidth == 0 || pWindow->nOutWidth == 0 ||
        pWindow->nInHeight == 0 || pWindow->nOutHeight == 0)
        return storeCardError(TORMELI_Err_InvalidParameter);
    // A frame of one line has no line per field to scale to.
    if (pWindow->bFrame && pWindow->nOutHeight / 2 == 0)
        return storeCardError(TORMELI_Err_InvalidParameter);
    uint32_t w = 0;
    if (!outputWidth(*pWindow, &w))
        return storeCardError(TORMELI_Err_InvalidParameter);

    auto write = [pCard](BYTE byRegister, uint32_t nValue) {
        noexp_TORMELI_WriteI2C(pCard, byRegister, nValue & 0xFF);
    };
    // A window word: 12 bits, low byte then high nibble.
    auto writeWord = [&](BYTE byRegister, uint32_t nValue) {
        write(byRegister, nValue);
        write(BYTE(byRegister + 1), (nValue >> 8) & 0x0F);
    };
    // An increment: 16 bits, low byte then high byte.
    auto writeIncrement = [&](BYTE byRegister, uint32_t nValue) {
        write(byRegister, nValue);
        write(BYTE(byRegister + 1), nValue >> 8);
    };

    // The reads' results are not tested; each starts from 0x00.
    BYTE byFormat = 0;
    noexp_TORMELI_ReadI2C(pCard, kRegFormat, &byFormat);
    byFormat = pWindow->b8Bit ? BYTE((byFormat & ~0x03) | 0x04) : BYTE(byFormat & ~0x07);
    pWindow->nOutWidth = w;
    const ScalerSettings s = settingsFor(*pWindow, w);

    write(kRegFormat, byFormat);
    write(kRegFormatB, byFormat);
    const uint32_t words[6] = {s.X, pWindow->nInWidth, s.Y, s.lines.l, s.w, s.lines.h};
    for (int i = 0; i < 6; ++i) {
        writeWord(BYTE(kRegWindow + 2 * i), words[i]);
        writeWord(BYTE(kRegWindowB + 2 * i), words[i]);
    }
    write(kRegPrescale, s.pre & 0x3F);
    writeIncrement(kRegIncrement, s.inc);
    writeIncrement(kRegHalfIncrement, s.inc >> 1);
    writeIncrement(kRegVertical, s.v);
    writeIncrement(BYTE(kRegVertical + 2), s.v);

    BYTE byA = 0;
    noexp_TORMELI_ReadI2C(pCard, kRegControlA, &byA);
    write(kRegControlA, byA & 0xFC);
    BYTE byB = 0;
    noexp_TORMELI_ReadI2C(pCard, kRegControlB, &byB);
    write(kRegControlB, byB & 0xDB);
    write(kRegControlB, (byB & 0xDB) | 0x20);
    write(kRegControlA, byA);
    return storeCardError(TORMELI_Err_Success);
}
