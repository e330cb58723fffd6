#include "image/crop.h"

namespace tormeli {

namespace {

// The luminance and the window factors must be rounded as doubles after every operation. A 32-bit
// build computes on the x87 unit (the library runs on processors without SSE2), whose registers
// round to the precision that its control word sets, and a DLL gets whatever the host process
// set: 64 bits after MinGW's start-up, which turns a sum such as 15.999999999999998 into 16 and a
// product such as 12 x 0.9166666666666666 into 10.999..., or 24 bits after Direct3D 9 has created
// a device. With 53 bits and rounding to nearest, every x87 sum and product is rounded exactly as
// a double is (the values here stay far inside the double exponent range), so each computation
// runs under that control word and the caller's is put back afterwards. The conversions to
// integers truncate under any control word.
//
// runExact(in, compute) returns compute(in). The inputs pass through the asm that sets the control
// word and the result through the one that restores it, so the compiler can move no part of the
// computation outside: it needs the inputs as the first asm leaves them, and the second needs
// the result.
template <class In, class Compute>
auto runExact(In in, Compute compute) -> decltype(compute(in))
{
#if defined(__GNUC__) && defined(__i386__)
    uint16_t wCaller;
    __asm__ __volatile__("fnstcw %0" : "=m"(wCaller));
    // Precision control (bits 8-9) 10: 53 bits; rounding control (bits 10-11) 00: to nearest.
    const uint16_t wExact = static_cast<uint16_t>((wCaller & ~0x0F00u) | 0x0200u);
    __asm__ __volatile__("fldcw %1" : "+m"(in) : "m"(wExact) : "memory");
    auto result = compute(in);
    __asm__ __volatile__("fldcw %1" : "+m"(result) : "m"(wCaller) : "memory");
    return result;
#else
    return compute(in);  // double arithmetic is plain double precision (SSE2 on x86-64)
#endif
}

int32_t luminance(uint8_t byBlue, uint8_t byGreen, uint8_t byRed)
{
    double fY = 0.587 * byGreen;
    fY = fY + 0.299 * byRed;
    fY = fY + 0.114 * byBlue;
    return static_cast<int32_t>(fY);
}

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
        return luminance(p[0], p[1], p[2]) > m_nThreshold;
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

    CropBox findBox() const
    {
        CropBox box{0, 0, m_nHeight - 1, m_nWidth - 1};
        for (int32_t r = 0; r < m_nHeight / 2 - 1; ++r)
            if (rowHasPicture(r)) {
                box.top = r;
                break;
            }
        for (int32_t c = 0; c < m_nWidth / 2; ++c)
            if (columnHasPicture(c)) {
                box.left = c;
                break;
            }
        for (int32_t r = m_nHeight - 1; r > m_nHeight / 2 + 1; --r)
            if (rowHasPicture(r)) {
                box.bottom = r;
                break;
            }
        for (int32_t c = m_nWidth - 1; c > m_nWidth / 2; --c)
            if (columnHasPicture(c)) {
                box.right = c;
                break;
            }
        return box;
    }

private:
    const uint8_t* m_pRows;
    int32_t m_nWidth;
    int32_t m_nHeight;
    uint32_t m_nStep;
    int32_t m_nThreshold;
};

int32_t truncateProduct(int32_t n, double fFactor) { return static_cast<int32_t>(n * fFactor); }

CropWindow windowOfBox(const CropBox& box, bool b60Hz)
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
    struct Pixel {
        uint8_t b, g, r;
    };
    return runExact(Pixel{byBlue, byGreen, byRed},
                    [](const Pixel& px) { return luminance(px.b, px.g, px.r); });
}

CropBox findPictureBox(const uint8_t* pRows, int32_t nWidth, int32_t nHeight, int32_t nThreshold)
{
    return runExact(Picture(pRows, nWidth, nHeight, nThreshold),
                    [](const Picture& picture) { return picture.findBox(); });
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
    struct Request {
        CropBox box;
        bool b60Hz;
    };
    return runExact(Request{box, b60Hz},
                    [](const Request& r) { return windowOfBox(r.box, r.b60Hz); });
}

}  // namespace tormeli
