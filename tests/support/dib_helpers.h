// Helpers for tests of DIB blocks: reading and making packed DIBs, a memory device context that
// draws into a 32-bit DIB section, and Windows' own BMP loader as an independent reader.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dibtest {

inline BITMAPINFOHEADER headerOf(HGLOBAL hDIB)
{
    BITMAPINFOHEADER header{};
    const void* p = GlobalLock(hDIB);
    if (p) {
        std::memcpy(&header, p, sizeof header);
        GlobalUnlock(hDIB);
    }
    return header;
}

// All bytes of a block, as GlobalSize counts them.
inline std::vector<BYTE> blockBytes(HGLOBAL hDIB)
{
    std::vector<BYTE> bytes(GlobalSize(hDIB));
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(hDIB));
    if (p) {
        std::memcpy(bytes.data(), p, bytes.size());
        GlobalUnlock(hDIB);
    }
    return bytes;
}

inline UINT lockCount(HGLOBAL hBlock) { return GlobalFlags(hBlock) & GMEM_LOCKCOUNT; }

// A block is as the library hands DIBs out: movable (its handle is not its address), unlocked
// and exactly nBytes long.
inline void expectHandedOut(HGLOBAL hDIB, SIZE_T nBytes)
{
    ASSERT_NE(hDIB, nullptr);
    EXPECT_EQ(GlobalSize(hDIB), nBytes) << "block size";
    EXPECT_EQ(lockCount(hDIB), 0u) << "the block is left locked";
    void* p = GlobalLock(hDIB);
    EXPECT_NE(p, static_cast<void*>(hDIB)) << "a fixed block instead of a movable one";
    GlobalUnlock(hDIB);
}

inline uint32_t strideOf(LONG nWidth, int nBitCount) { return (nWidth * nBitCount + 31) / 32 * 4; }

// A 24-bit or 8-bit grey packed DIB in a movable block of exactly its size. `pixel(x, y)` gives
// the pixel at column x of picture line y (0 = top) as 0x00RRGGBB, or the grey level.
template <class PixelFn>
HGLOBAL makeDib(LONG nWidth, LONG nHeight, int nBitCount, PixelFn pixel, SIZE_T nExtraBytes = 0)
{
    const DWORD nColors = nBitCount == 8 ? 256 : 0;
    const uint32_t nStride = strideOf(nWidth, nBitCount);
    const SIZE_T nBits = 40 + 4 * nColors;
    const SIZE_T nBytes = nBits + SIZE_T(nStride) * nHeight + nExtraBytes;
    HGLOBAL hDIB = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, nBytes);
    BYTE* p = static_cast<BYTE*>(GlobalLock(hDIB));
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = nWidth;
    header.biHeight = nHeight;
    header.biPlanes = 1;
    header.biBitCount = WORD(nBitCount);
    header.biSizeImage = nStride * nHeight;
    header.biXPelsPerMeter = header.biYPelsPerMeter = 5905;
    header.biClrUsed = header.biClrImportant = nColors;
    std::memcpy(p, &header, sizeof header);
    for (DWORD i = 0; i < nColors; ++i) {
        RGBQUAD q{BYTE(i), BYTE(i), BYTE(i), 0};
        std::memcpy(p + 40 + 4 * i, &q, 4);
    }
    for (LONG y = 0; y < nHeight; ++y) {
        BYTE* pRow = p + nBits + SIZE_T(nHeight - 1 - y) * nStride;
        for (LONG x = 0; x < nWidth; ++x) {
            const uint32_t v = pixel(x, y);
            if (nBitCount == 8) {
                pRow[x] = BYTE(v);
            } else {
                pRow[3 * x] = BYTE(v);
                pRow[3 * x + 1] = BYTE(v >> 8);
                pRow[3 * x + 2] = BYTE(v >> 16);
            }
        }
    }
    GlobalUnlock(hDIB);
    return hDIB;
}

// A memory device context holding a top-down 32-bit DIB section, every pixel preset to a marker.
class Canvas {
public:
    Canvas(int nWidth, int nHeight, uint32_t nMarker = 0x00ABCDEF) : m_nWidth(nWidth), m_nHeight(nHeight)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = nWidth;
        info.bmiHeader.biHeight = -nHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        m_hDC = CreateCompatibleDC(nullptr);
        void* pBits = nullptr;
        m_hBitmap = CreateDIBSection(m_hDC, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
        m_pBits = static_cast<uint32_t*>(pBits);
        m_hOld = SelectObject(m_hDC, m_hBitmap);
        for (int i = 0; i < nWidth * nHeight; ++i)
            m_pBits[i] = nMarker;
    }
    ~Canvas()
    {
        SelectObject(m_hDC, m_hOld);
        DeleteObject(m_hBitmap);
        DeleteDC(m_hDC);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return m_hDC; }
    // 0x00RRGGBB at (x, y), after GDI has finished drawing.
    uint32_t at(int x, int y) const
    {
        GdiFlush();
        return m_pBits[y * m_nWidth + x] & 0x00FFFFFF;
    }
    int width() const { return m_nWidth; }
    int height() const { return m_nHeight; }

private:
    int m_nWidth, m_nHeight;
    HDC m_hDC;
    HBITMAP m_hBitmap;
    HGDIOBJ m_hOld;
    uint32_t* m_pBits;
};

// Loads a BMP file with Windows' own loader and returns its pixels as top-down 0x00RRGGBB
// values, with its size; empty when the file does not load.
struct LoadedPicture {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * nWidth + x] & 0x00FFFFFF; }
};

inline LoadedPicture loadBmp(const std::string& path)
{
    LoadedPicture picture;
    HBITMAP hBitmap = static_cast<HBITMAP>(
        LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    if (!hBitmap)
        return picture;
    BITMAP bm{};
    GetObjectA(hBitmap, sizeof bm, &bm);
    picture.nWidth = bm.bmWidth;
    picture.nHeight = bm.bmHeight;
    picture.pixels.resize(size_t(bm.bmWidth) * bm.bmHeight);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = bm.bmWidth;
    info.bmiHeader.biHeight = -bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    HDC hDC = CreateCompatibleDC(nullptr);
    const int nLines = GetDIBits(hDC, hBitmap, 0, bm.bmHeight, picture.pixels.data(), &info,
                                 DIB_RGB_COLORS);
    DeleteDC(hDC);
    DeleteObject(hBitmap);
    if (nLines != bm.bmHeight)
        picture.pixels.clear();
    return picture;
}

inline std::vector<BYTE> fileBytes(const std::string& path)
{
    std::vector<BYTE> bytes;
    HANDLE hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(hFile, nullptr));
    DWORD nRead = 0;
    if (!bytes.empty())
        ReadFile(hFile, bytes.data(), DWORD(bytes.size()), &nRead, nullptr);
    CloseHandle(hFile);
    bytes.resize(nRead);
    return bytes;
}

// A file name in the temporary folder, removed again when the test ends.
class TempFile {
public:
    explicit TempFile(const char* pszName)
    {
        char szDir[MAX_PATH];
        GetTempPathA(MAX_PATH, szDir);
        m_path = std::string(szDir) + pszName + "-" + std::to_string(GetCurrentProcessId()) + ".bmp";
        DeleteFileA(m_path.c_str());
    }
    ~TempFile() { DeleteFileA(m_path.c_str()); }
    const std::string& path() const { return m_path; }
    const char* c_str() const { return m_path.c_str(); }

private:
    std::string m_path;
};

inline uint32_t readWord(const std::vector<BYTE>& bytes, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

}  // namespace dibtest
