#include "image/crop.h"

// The luminance and the window factors must be rounded as doubles after every operation. The x87
// unit of a 32-bit build keeps extended precision, which turns a sum such as 15.999999999999998
// into 16 and a product such as 12 x 0.9166666666666666 into 10.999..., so these functions use
// the SSE2 unit, whose arithmetic is plain double precision.
#if defined(__GNUC__) && defined(__i386__)
#pragma GCC target("sse2,fpmath=sse")
#endif

namespace tormeli {

namespace {

// Input pixels per picture column of the two test windows: 704 / 640 and 704 / 768.
constexpr double kColumnTo60Hz = 1.1;
constexpr double kColumnTo50Hz = 0.9166666666666666;

class Picture {
public:
    Picture(const uint8_t* pRows, int32_t nWidth, int32_t nHeight, int32_t nThreshold)
        : m_pRows(pRows), m_nWidth(nWidth), m_nHeight(nHeight), m_nStep(cropRowStep(nWidth)),
          m_nThreshold(nThreshold)
    {
    }

    bool isPicturePixel(int32_t nRow, int32_t nColumn) const
    {
        // Row r from the top is memory row H - 1 - r.
        const uint8_t* p = m_pRows + static_cast<uint32_t>(m_nHeight - 1 - nRow) * m_nStep +
                           static_cast<uint32_t>(nColumn) * 3u;
        return cropLuminance(p[0], p[1], p[2]) > m_nThreshold;
    }

    bool rowHasPicture(int32_t nRow) const
    {
        for (int32_t c = 0; c < m_nWidth; ++c)
            if (isPicturePixel(nRow, c))
                return true;
        return false;
    }

    bool columnHasPicture(int32_t nColumn) const
    {
        for (int32_t r = 0; r < m_nHeight; ++r)
            if (isPicturePixel(r, nColumn))
                return true;
        return false;
    }

private:
    const uint8_t* m_pRows;
    int32_t m_nWidth;
    int32_t m_nHeight;
    uint32_t m_nStep;
    int32_t m_nThreshold;
};

int32_t truncateProduct(int32_t n, double fFactor) { return static_cast<int32_t>(n * fFactor); }

// Grows a box by a pair of opposite edges, one step per edge and pass, edge 0 first: step(i,
// bAtLimit) moves edge i by one, returns true once the box has reached 4:3 and sets bAtLimit when
// the edge has reached its limit without that. False when both edges stopped at their limits.
template <class Step>
bool growPair(bool bFirstMay, bool bSecondMay, Step step)
{
    bool bMay[2] = {bFirstMay, bSecondMay};
    while (bMay[0] || bMay[1]) {
        for (int i = 0; i < 2; ++i) {
            if (!bMay[i])
                continue;
            bool bAtLimit = false;
            if (step(i, bAtLimit))
                return true;
            if (bAtLimit)
                bMay[i] = false;
        }
    }
    return false;
}

}  // namespace

int32_t cropLuminance(uint8_t byBlue, uint8_t byGreen, uint8_t byRed)
{
    double fY = 0.587 * byGreen;
    fY = fY + 0.299 * byRed;
    fY = fY + 0.114 * byBlue;
    return static_cast<int32_t>(fY);
}

CropBox findPictureBox(const uint8_t* pRows, int32_t nWidth, int32_t nHeight, int32_t nThreshold)
{
    const Picture picture(pRows, nWidth, nHeight, nThreshold);
    CropBox box{0, 0, nHeight - 1, nWidth - 1};

    for (int32_t r = 0; r < nHeight / 2 - 1; ++r)
        if (picture.rowHasPicture(r)) {
            box.top = r;
            break;
        }
    for (int32_t c = 0; c < nWidth / 2; ++c)
        if (picture.columnHasPicture(c)) {
            box.left = c;
            break;
        }
    for (int32_t r = nHeight - 1; r > nHeight / 2 + 1; --r)
        if (picture.rowHasPicture(r)) {
            box.bottom = r;
            break;
        }
    for (int32_t c = nWidth - 1; c > nWidth / 2; --c)
        if (picture.columnHasPicture(c)) {
            box.right = c;
            break;
        }
    return box;
}

bool growBoxTo43(CropBox& box, int32_t nWidth, int32_t nHeight)
{
    const int32_t nL = 3 * (box.right - box.left);
    const int32_t nM = 4 * (box.bottom - box.top);
    if (nM == 0)  // one line high: no ratio to grow towards
        return true;
    const int32_t q = nL / nM;

    if (q == 1 && nL != nM) {  // wider than 4:3: grow the height, bottom first
        return growPair(true, box.top != 0, [&](int i, bool& bAtLimit) {
            if (i == 0) {
                ++box.bottom;
                bAtLimit = box.bottom == nHeight;
            } else {
                --box.top;
                bAtLimit = box.top == 0;
            }
            return 4 * (box.bottom - box.top) >= nL;
        });
    }
    if (q == 0 && nL != 0) {  // taller than 4:3: grow the width, left first
        return growPair(box.left != 0, true, [&](int i, bool& bAtLimit) {
            if (i == 0) {
                --box.left;
                bAtLimit = box.left == 0;
            } else {
                ++box.right;
                bAtLimit = box.right == nWidth;
            }
            return 3 * (box.right - box.left) >= nM;
        });
    }
    return true;  // 4:3 already, at least twice as wide, or no width
}

CropWindow boxToWindow(const CropBox& box, bool b60Hz)
{
    CropWindow window{};
    if (b60Hz) {
        int32_t x0 = truncateProduct(box.left, kColumnTo60Hz);
        const int32_t x1 = truncateProduct(box.right, kColumnTo60Hz);
        int32_t y0 = box.top;
        x0 += x0 & 1;  // starts rounded up to even
        y0 += y0 & 1;
        window.nStartX = static_cast<uint32_t>(x0);
        window.nInWidth = static_cast<uint32_t>(x1 - x0);
        window.nStartY = static_cast<uint32_t>(y0);
        window.nInHeight = static_cast<uint32_t>(box.bottom - y0);
    } else {
        int32_t x0 = truncateProduct(box.left, kColumnTo50Hz);
        const int32_t x1 = truncateProduct(box.right, kColumnTo50Hz);
        int32_t y0 = box.top;
        x0 -= x0 & 1;  // starts rounded down to even
        y0 -= y0 & 1;
        window.nStartX = static_cast<uint32_t>(x0);
        window.nInWidth = static_cast<uint32_t>(x1 - x0 + 1);
        window.nStartY = static_cast<uint32_t>(y0);
        window.nInHeight = static_cast<uint32_t>(box.bottom - y0 + 1);
    }
    return window;
}

}  // namespace tormeli
