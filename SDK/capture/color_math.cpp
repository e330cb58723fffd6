#include "capture/color_math.h"

#include <cmath>

namespace tormeli {

namespace {

// The factors are single-precision values widened to double; the products and differences are
// formed in double precision and truncated toward zero.
constexpr double kLuma = double(1.164f);
constexpr double kLumaOffset = double(18.624f);
constexpr double kCrToR = double(1.596f);
constexpr double kCrToG = double(0.813f);
constexpr double kCbToG = double(0.391f);
constexpr double kCbToB = double(2.018f);
constexpr double kOneIn255 = 0.00392156862745098;  // the double nearest to 1/255

int32_t truncated(double x) { return int32_t(std::trunc(x)); }

}  // namespace

uint8_t gammaCurveEntry(float fGamma, int i)
{
    if (fGamma == 1.0f)
        return uint8_t(i);
    if (i == 0)
        return 0;
    double x = 255.0 * std::pow(i * kOneIn255, 1.0 / double(fGamma)) + 0.5;
    // For a gamma above 0 the value lies within 0.5 .. 255.5. Anything else is clamped before it
    // is converted, so that no out-of-range value ever reaches the integer conversion.
    if (!(x >= 0.0))
        return 0;  // no number (or below the range)
    if (x >= 255.0)
        return 255;
    return uint8_t(x);
}

ColorTermsAt colorTermsAt(int i)
{
    return ColorTermsAt{kClampBias - truncated(kLumaOffset - kLuma * i),
                        truncated(kCrToR * (i - 128)), truncated(kCrToG * (128 - i)),
                        truncated(kCbToG * (128 - i)), truncated(kCbToB * (i - 128))};
}

}  // namespace tormeli
