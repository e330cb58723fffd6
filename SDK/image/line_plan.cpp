#include "image/line_plan.h"

#include "capture/field_lines.h"

namespace tormeli {

namespace {

uint64_t roundUp512(uint64_t n) { return (n + 511) / 512 * 512; }

// Everything but the lines per field, the second field and the stretch.
LinePlan basePlan(const PictureShape& shape, uint32_t nColorPixelBytes)
{
    LinePlan plan;
    plan.W = shape.nOutWidth;
    plan.H = shape.nOutHeight;
    plan.nPixelBytes = shape.b8Bit ? 1 : nColorPixelBytes;
    const uint64_t bpp = 8 * uint64_t(plan.nPixelBytes);
    plan.S = (bpp * plan.W + 31) / 32 * 4;
    const uint64_t nFrameBytes = shape.b8Bit ? 1 : 2;  // per pixel in the frame
    plan.nLineBytes = nFrameBytes * plan.W;
    plan.P = plan.nLineBytes + (plan.W % 2 ? nFrameBytes : 0);
    plan.bWeave = shape.bFrame;
    return plan;
}

// F follows the field size of a line of W pixels, rounded up to 512 bytes: M x W bytes of
// CbYCrY (two fields of M / 2 lines of 2 x W bytes) or M / 2 x W bytes of luminance.
void placeSecondField(LinePlan& plan, bool b8Bit)
{
    plan.M = plan.bWeave ? 2 * plan.R : plan.R;
    const uint64_t nFieldPixels = uint64_t(plan.M / 2) * plan.W;
    plan.F = plan.bWeave ? roundUp512(b8Bit ? nFieldPixels : 2 * nFieldPixels) : 0;
}

// Both plans: only the colour pixel's width differs.
LinePlan planPicture(const PictureShape& shape, uint32_t nColorPixelBytes)
{
    LinePlan plan = basePlan(shape, nColorPixelBytes);
    const FieldLines lines = fieldLines(shape.nInHeight, shape.nOutHeight, shape.bFrame);
    plan.R = lines.h;
    placeSecondField(plan, shape.b8Bit);
    plan.bStretch = lines.bLimited;
    plan.T = plan.bStretch ? plan.M : plan.H;
    return plan;
}

}  // namespace

LinePlan planDibLines(const PictureShape& shape) { return planPicture(shape, 3); }

LinePlan planCallerRows(const PictureShape& shape) { return planPicture(shape, 4); }

bool lineOfRow(const LinePlan& plan, uint32_t t, uint64_t* pOffset)
{
    if (!plan.bWeave) {
        if (t >= plan.R)
            return false;
        *pOffset = uint64_t(t) * plan.P;
        return true;
    }
    const uint32_t k = t / 2;
    if (k >= plan.R)
        return false;
    *pOffset = (t % 2 ? 0 : plan.F) + uint64_t(k) * plan.P;
    return true;
}

namespace {

// How many of the lines at offset + k x P (k = 0 .. nWanted - 1) lie whole inside the frame: a
// prefix of them, as the offsets grow with k.
uint32_t linesInFrame(const LinePlan& plan, uint64_t offset, uint32_t nWanted, uint64_t frameSize)
{
    if (nWanted == 0 || !lineInFrame(plan, offset, frameSize))
        return 0;
    if (plan.P == 0)
        return nWanted;
    const uint64_t nFit = (frameSize - offset - plan.nLineBytes) / plan.P + 1;
    return nFit < nWanted ? uint32_t(nFit) : nWanted;
}

}  // namespace

int lineRuns(const LinePlan& plan, uint64_t frameSize, LineRun runs[2])
{
    int n = 0;
    auto add = [&](uint32_t t0, uint32_t tStep, uint32_t nWanted, uint64_t offset) {
        const uint32_t nRows = linesInFrame(plan, offset, nWanted, frameSize);
        if (nRows > 0)
            runs[n++] = LineRun{t0, tStep, nRows, offset, plan.P};
    };
    if (!plan.bWeave) {
        add(0, 1, plan.T < plan.R ? plan.T : plan.R, 0);
        return n;
    }
    const uint32_t nEven = plan.T / 2 + plan.T % 2, nOdd = plan.T / 2;
    add(0, 2, nEven < plan.R ? nEven : plan.R, plan.F);
    add(1, 2, nOdd < plan.R ? nOdd : plan.R, 0);
    return n;
}

}  // namespace tormeli
