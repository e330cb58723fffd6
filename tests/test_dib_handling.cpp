// Drawing DIBs on a device context, saving them as BMP files, copying and releasing them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/error_state.h"
#include "support/dib_helpers.h"
#include "support/file_size_limit.h"
#include "support/sim_card_fixture.h"
#include "tormeli.h"

using namespace dibtest;

namespace {

// A colour that differs for every pixel of a small picture.
uint32_t colorAt(LONG x, LONG y)
{
    return uint32_t((40 * y + 9) & 0xFF) << 16 | uint32_t((13 * x + 5) & 0xFF) << 8 |
           uint32_t((x * 7 + y * 3) & 0xFF);
}
uint32_t greyAt(LONG x, LONG y) { return uint32_t(20 * y + 3 * x + 1) & 0xFF; }
uint32_t greyColor(uint32_t v) { return v << 16 | v << 8 | v; }

// A DIB block whose header claims rows that the block does not hold.
HGLOBAL dibMissingItsLastByte()
{
    HGLOBAL hFull = makeDib(5, 3, 24, colorAt);
    std::vector<BYTE> bytes = blockBytes(hFull);
    GlobalFree(hFull);
    HGLOBAL hShort = GlobalAlloc(GMEM_MOVEABLE, bytes.size() - 1);
    std::memcpy(GlobalLock(hShort), bytes.data(), bytes.size() - 1);
    GlobalUnlock(hShort);
    return hShort;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Drawing

struct UnscaledCase {
    DWORD nX, nY, nWidth, nHeight;  // as passed
    int x, y;                       // where the picture lands
};

class DrawUnscaled : public ::testing::TestWithParam<UnscaledCase> {};

// Own size: sizes of 0, the DIB's own, or with only bits above the low 16 set; coordinates by
// their low 16 bits.
TEST_P(DrawUnscaled, DrawsEveryPixelAtItsPlace)
{
    const UnscaledCase c = GetParam();
    HGLOBAL hDIB = makeDib(5, 3, 24, colorAt);  // odd width: rows carry padding
    Canvas canvas(12, 8);
    SetStretchBltMode(canvas.dc(), HALFTONE);
    ASSERT_EQ(TORMELI_DrawDIB(canvas.dc(), hDIB, c.nX, c.nY, c.nWidth, c.nHeight), 0);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const bool inside = x >= c.x && x < c.x + 5 && y >= c.y && y < c.y + 3;
            const uint32_t expected = inside ? colorAt(x - c.x, y - c.y) : 0x00ABCDEF;
            ASSERT_EQ(canvas.at(x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(GetStretchBltMode(canvas.dc()), HALFTONE) << "the unscaled drawing set a stretch mode";
    EXPECT_EQ(lockCount(hDIB), 0u);
    GlobalFree(hDIB);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DrawUnscaled,
                         ::testing::Values(UnscaledCase{0, 0, 0, 0, 0, 0},
                                           UnscaledCase{2, 1, 5, 3, 2, 1},
                                           UnscaledCase{65536 + 4, 3, 65536, 0, 4, 3},
                                           UnscaledCase{7, 65536 + 5, 0, 65536 + 3, 7, 5}),
                         [](const auto& info) {
                             const UnscaledCase& c = info.param;
                             return "at" + std::to_string(c.x) + "_" + std::to_string(c.y) +
                                    "_given" + std::to_string(c.nWidth) + "x" +
                                    std::to_string(c.nHeight);
                         });

TEST(DrawDib, GreyDibDrawsThroughItsColourTable)
{
    HGLOBAL hDIB = makeDib(7, 2, 8, greyAt);
    Canvas canvas(8, 4);
    ASSERT_EQ(TORMELI_DrawDIB(canvas.dc(), hDIB, 1, 1, 0, 0), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(canvas.at(1 + x, 1 + y), greyColor(greyAt(x, y))) << x << ", " << y;
    EXPECT_EQ(canvas.at(0, 0), 0x00ABCDEFu);
    GlobalFree(hDIB);
}

struct StretchCase {
    DWORD nWidth, nHeight;
    int w, h;  // the drawn size
};

class DrawStretched : public ::testing::TestWithParam<StretchCase> {};

// Stretched by whole factors with COLORONCOLOR, every pixel is a copy of its source pixel; a
// size of 0 keeps the DIB's own in that direction.
TEST_P(DrawStretched, RepeatsPixelsWithColorOnColor)
{
    const StretchCase c = GetParam();
    HGLOBAL hDIB = makeDib(3, 2, 24, colorAt);
    Canvas canvas(10, 8);
    SetStretchBltMode(canvas.dc(), HALFTONE);
    ASSERT_EQ(TORMELI_DrawDIB(canvas.dc(), hDIB, 1, 2, c.nWidth, c.nHeight), 0);
    EXPECT_EQ(GetStretchBltMode(canvas.dc()), COLORONCOLOR) << "the stretch mode stays set";
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const bool inside = x >= 1 && x < 1 + c.w && y >= 2 && y < 2 + c.h;
            const uint32_t expected =
                inside ? colorAt((x - 1) * 3 / c.w, (y - 2) * 2 / c.h) : 0x00ABCDEF;
            ASSERT_EQ(canvas.at(x, y), expected) << "pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(lockCount(hDIB), 0u);
    GlobalFree(hDIB);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DrawStretched,
                         ::testing::Values(StretchCase{6, 4, 6, 4}, StretchCase{9, 0, 9, 2},
                                           StretchCase{0, 6, 3, 6}, StretchCase{3, 4, 3, 4}),
                         [](const auto& info) {
                             return "given" + std::to_string(info.param.nWidth) + "x" +
                                    std::to_string(info.param.nHeight);
                         });

TEST(DrawDib, RefusesNullArgumentsWithoutLocking)
{
    HGLOBAL hDIB = makeDib(2, 2, 24, colorAt);
    Canvas canvas(4, 4);
    EXPECT_EQ(TORMELI_DrawDIB(canvas.dc(), nullptr, 0, 0, 0, 0), 5);
    EXPECT_EQ(TORMELI_DrawDIB(nullptr, hDIB, 0, 0, 0, 0), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    EXPECT_EQ(lockCount(hDIB), 0u);
    EXPECT_EQ(canvas.at(0, 0), 0x00ABCDEFu);
    GlobalFree(hDIB);
}

// Blocks that do not hold what their header describes are refused before anything is drawn.
TEST(DrawDib, RefusesBlocksThatDoNotHoldTheirDib)
{
    Canvas canvas(8, 8);
    HGLOBAL hTiny = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 39);
    HGLOBAL hShort = dibMissingItsLastByte();
    for (HGLOBAL h : {hTiny, hShort}) {
        EXPECT_EQ(TORMELI_DrawDIB(canvas.dc(), h, 0, 0, 0, 0), 5);
        EXPECT_EQ(TORMELI_DrawDIB(canvas.dc(), h, 0, 0, 20, 20), 5);
        EXPECT_EQ(lockCount(h), 0u);
    }
    EXPECT_EQ(canvas.at(0, 0), 0x00ABCDEFu);
    GlobalFree(hTiny);
    GlobalFree(hShort);
}

// A grey DIB whose colour-table count is 0 has the full table of 256 entries, as the DIB format
// has it: the rows are found behind it.
TEST(DrawDib, GreyDibWithoutTableCountHasTheFullTable)
{
    HGLOBAL hDIB = makeDib(4, 3, 8, greyAt);
    reinterpret_cast<BITMAPINFOHEADER*>(GlobalLock(hDIB))->biClrUsed = 0;
    GlobalUnlock(hDIB);
    Canvas canvas(4, 3);
    ASSERT_EQ(TORMELI_DrawDIB(canvas.dc(), hDIB, 0, 0, 0, 0), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(canvas.at(x, y), greyColor(greyAt(x, y))) << x << ", " << y;
    GlobalFree(hDIB);
}

TEST(DrawDib, BlockThatCannotBeLockedIs4)
{
    Canvas canvas(4, 4);
    HGLOBAL hEmpty = GlobalAlloc(GMEM_MOVEABLE, 0);  // a discarded block: no memory to lock
    TORMELI_SystemLastError();
    EXPECT_EQ(TORMELI_DrawDIB(canvas.dc(), hEmpty, 0, 0, 0, 0), 4);
    EXPECT_EQ(TORMELI_CardLastError(), 4);
    EXPECT_EQ(TORMELI_SystemLastError(), 0u) << "the system error is not touched";
    GlobalFree(hEmpty);
}

// A device context that GDI refuses: each way of drawing fails with 255 and the Windows error.
TEST(DrawDib, GdiFailureIs255WithTheSystemError)
{
    HGLOBAL hDIB = makeDib(2, 2, 24, colorAt);
    const HDC hBogus = reinterpret_cast<HDC>(0x00BAD000);
    EXPECT_EQ(TORMELI_DrawDIB(hBogus, hDIB, 0, 0, 0, 0), 255);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(TORMELI_DrawDIB(hBogus, hDIB, 0, 0, 4, 4), 255);
    EXPECT_EQ(TORMELI_CardLastError(), 255);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(lockCount(hDIB), 0u);
    GlobalFree(hDIB);
}

// ---------------------------------------------------------------------------------------------
// Saving

struct SaveCase {
    LONG nWidth, nHeight;
    int nBitCount;
};

class SaveDib : public ::testing::TestWithParam<SaveCase> {};

// The file is the 14-byte header and the block's DIB; Windows' loader reads back every pixel.
TEST_P(SaveDib, WritesABmpThatWindowsReadsBack)
{
    const SaveCase c = GetParam();
    const bool bGrey = c.nBitCount == 8;
    HGLOBAL hDIB = bGrey ? makeDib(c.nWidth, c.nHeight, 8, greyAt)
                         : makeDib(c.nWidth, c.nHeight, 24, colorAt);
    const std::vector<BYTE> dib = blockBytes(hDIB);
    TempFile file("save");
    ASSERT_EQ(TORMELI_SaveDIBToFile(hDIB, file.c_str()), 0);
    EXPECT_EQ(TORMELI_CardLastError(), 0);
    EXPECT_EQ(lockCount(hDIB), 0u);

    const std::vector<BYTE> bytes = fileBytes(file.path());
    const uint32_t nOffBits = 54 + (bGrey ? 1024 : 0);
    const uint32_t nImage = strideOf(c.nWidth, c.nBitCount) * c.nHeight;
    ASSERT_EQ(bytes.size(), size_t(nOffBits + nImage));
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(readWord(bytes, 2), nOffBits + nImage) << "bfSize";
    EXPECT_EQ(readWord(bytes, 6), 0u) << "reserved words";
    EXPECT_EQ(readWord(bytes, 10), nOffBits) << "bfOffBits";
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), bytes.begin() + 14)) << "the DIB as in its block";

    const LoadedPicture picture = loadBmp(file.path());
    ASSERT_EQ(picture.nWidth, c.nWidth);
    ASSERT_EQ(picture.nHeight, c.nHeight);
    ASSERT_FALSE(picture.pixels.empty());
    for (LONG y = 0; y < c.nHeight; ++y)
        for (LONG x = 0; x < c.nWidth; ++x)
            ASSERT_EQ(picture.at(x, y), bGrey ? greyColor(greyAt(x, y)) : colorAt(x, y))
                << "pixel (" << x << ", " << y << ")";
    GlobalFree(hDIB);
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveDib,
                         ::testing::Values(SaveCase{640, 480, 24}, SaveCase{640, 480, 8},
                                           SaveCase{7, 5, 24}, SaveCase{7, 5, 8}),
                         [](const auto& info) {
                             return std::to_string(info.param.nWidth) + "x" +
                                    std::to_string(info.param.nHeight) + "_" +
                                    std::to_string(info.param.nBitCount) + "bit";
                         });

TEST(SaveDibFile, ReplacesAnExistingFile)
{
    TempFile file("replace");
    HGLOBAL hBig = makeDib(16, 16, 24, colorAt);
    HGLOBAL hSmall = makeDib(2, 1, 24, colorAt);
    ASSERT_EQ(TORMELI_SaveDIBToFile(hBig, file.c_str()), 0);
    ASSERT_EQ(TORMELI_SaveDIBToFile(hSmall, file.c_str()), 0);
    EXPECT_EQ(fileBytes(file.path()).size(), 54u + 8u);
    GlobalFree(hBig);
    GlobalFree(hSmall);
}

// A DIB that its block does not hold is refused before the file is created: an existing file of
// that name stays as it was.
TEST(SaveDibFile, RefusedDibLeavesAnExistingFileAlone)
{
    TempFile file("keep");
    HGLOBAL hGood = makeDib(3, 3, 24, colorAt);
    ASSERT_EQ(TORMELI_SaveDIBToFile(hGood, file.c_str()), 0);
    const std::vector<BYTE> before = fileBytes(file.path());
    HGLOBAL hShort = dibMissingItsLastByte();
    EXPECT_EQ(TORMELI_SaveDIBToFile(hShort, file.c_str()), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    EXPECT_EQ(fileBytes(file.path()), before);
    EXPECT_EQ(lockCount(hShort), 0u);
    GlobalFree(hGood);
    GlobalFree(hShort);
}

TEST(SaveDibFile, PathThatCannotBeCreatedIs255WithTheCreationError)
{
    HGLOBAL hDIB = makeDib(3, 3, 24, colorAt);
    EXPECT_EQ(TORMELI_SaveDIBToFile(hDIB, "C:\\no-such-folder-here\\picture.bmp"), 255);
    EXPECT_EQ(TORMELI_CardLastError(), 255);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(lockCount(hDIB), 0u);
    GlobalFree(hDIB);
}

TEST(SaveDibFile, NullArgumentsAndUnlockableBlock)
{
    HGLOBAL hDIB = makeDib(3, 3, 24, colorAt);
    TempFile file("null");
    EXPECT_EQ(TORMELI_SaveDIBToFile(nullptr, file.c_str()), 5);
    EXPECT_EQ(TORMELI_SaveDIBToFile(hDIB, nullptr), 5);
    HGLOBAL hEmpty = GlobalAlloc(GMEM_MOVEABLE, 0);
    EXPECT_EQ(TORMELI_SaveDIBToFile(hEmpty, file.c_str()), 4);
    EXPECT_EQ(TORMELI_CardLastError(), 4);
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "no file is created";
    GlobalFree(hEmpty);
    GlobalFree(hDIB);
}

// A new folder in the temporary folder, removed with all its files when the test ends.
class TempFolder {
public:
    TempFolder()
    {
        static int s_nFolders = 0;
        char szDir[MAX_PATH];
        GetTempPathA(MAX_PATH, szDir);
        m_path = std::string(szDir) + "save-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount()) + "-" + std::to_string(++s_nFolders);
        CreateDirectoryA(m_path.c_str(), nullptr);
    }
    ~TempFolder()
    {
        for (const std::string& name : names()) {
            const std::string path = m_path + "\\" + name;
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileA(path.c_str()))
                RemoveDirectoryA(path.c_str());
        }
        RemoveDirectoryA(m_path.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "\\" + name; }
    std::vector<std::string> names() const { return namesIn(m_path); }

    // The names in a folder, sorted.
    static std::vector<std::string> namesIn(const std::string& path)
    {
        std::vector<std::string> result;
        WIN32_FIND_DATAA found;
        HANDLE hFind = FindFirstFileA((path + "\\*").c_str(), &found);
        if (hFind == INVALID_HANDLE_VALUE)
            return result;
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..")
                result.push_back(name);
        } while (FindNextFileA(hFind, &found));
        FindClose(hFind);
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    std::string m_path;
};

void writeFileBytes(const std::string& path, const std::string& bytes)
{
    HANDLE hFile = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD nWritten = 0;
    WriteFile(hFile, bytes.data(), DWORD(bytes.size()), &nWritten, nullptr);
    CloseHandle(hFile);
}

std::string fileText(const std::string& path)
{
    const std::vector<BYTE> bytes = fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The error WriteFile gives for nBytes from pData, written into a scratch file.
DWORD errorOfWriting(const void* pData, DWORD nBytes)
{
    TempFile scratch("scratch");
    HANDLE hFile = CreateFileA(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD nWritten = 0;
    SetLastError(0);
    const DWORD dwError = WriteFile(hFile, pData, nBytes, &nWritten, nullptr) ? 0 : GetLastError();
    CloseHandle(hFile);
    return dwError;
}

// Makes the rows of the second half of a large block unreadable, so that writing them fails,
// and readable again when the object goes. The block's header and its first rows stay readable.
// A block of more than half a megabyte has pages of its own: only whole pages inside it change.
class UnreadableTail {
public:
    explicit UnreadableTail(HGLOBAL hBlock) : m_hBlock(hBlock)
    {
        BYTE* p = static_cast<BYTE*>(GlobalLock(hBlock));
        const SIZE_T nBytes = GlobalSize(hBlock);
        m_pStart = reinterpret_cast<BYTE*>((uintptr_t(p + nBytes / 2) + 4095) & ~uintptr_t(4095));
        m_nBytes = SIZE_T((uintptr_t(p + nBytes) & ~uintptr_t(4095)) - uintptr_t(m_pStart));
        DWORD dwOld = 0;
        m_bProtected = VirtualProtect(m_pStart, m_nBytes, PAGE_NOACCESS, &dwOld) != FALSE;
        m_dwError = errorOfWriting(p, DWORD(nBytes));
        GlobalUnlock(hBlock);
    }
    ~UnreadableTail()
    {
        DWORD dwOld = 0;
        if (m_bProtected)
            VirtualProtect(m_pStart, m_nBytes, PAGE_READWRITE, &dwOld);
    }
    UnreadableTail(const UnreadableTail&) = delete;
    UnreadableTail& operator=(const UnreadableTail&) = delete;

    bool active() const { return m_bProtected && m_dwError != 0; }
    DWORD writeError() const { return m_dwError; }

private:
    HGLOBAL m_hBlock;
    BYTE* m_pStart = nullptr;
    SIZE_T m_nBytes = 0;
    bool m_bProtected = false;
    DWORD m_dwError = 0;
};

enum class WriteFailure { ShortWrite, FailedWrite };

struct FailedSaveCase {
    const char* name;
    WriteFailure failure;
    bool bTargetExists;
};

void PrintTo(const FailedSaveCase& c, std::ostream* os) { *os << c.name; }

class FailedSave : public ::testing::TestWithParam<FailedSaveCase> {};

// A save whose writing fails once the new file exists: the target is exactly what it was (or
// still absent), nothing else is left in its folder, and the system error is that of the failed
// write. A write that takes fewer bytes without an error, as a full disk under Wine answers,
// gives ERROR_DISK_FULL.
TEST_P(FailedSave, LeavesTheTargetAsItWas)
{
    const FailedSaveCase& c = GetParam();
    TempFolder folder;
    const std::string target = folder.file("picture.bmp");
    if (c.bTargetExists)
        writeFileBytes(target, "the old picture");
    const std::vector<std::string> before = folder.names();

    HGLOBAL hDIB = makeDib(640, 480, 24, colorAt);
    int nCode = -1;
    DWORD dwExpectedError = 0;
    if (c.failure == WriteFailure::ShortWrite) {
        FileSizeLimit limit(4096);  // the header fits, the rows do not
        if (!limit.active())
            GTEST_SKIP() << "no way to limit the file size here";
        nCode = TORMELI_SaveDIBToFile(hDIB, target.c_str());
        dwExpectedError = ERROR_DISK_FULL;
    } else {
        UnreadableTail tail(hDIB);
        ASSERT_TRUE(tail.active()) << "the block's rows could not be made unwritable";
        nCode = TORMELI_SaveDIBToFile(hDIB, target.c_str());
        dwExpectedError = tail.writeError();
    }
    EXPECT_EQ(nCode, 255);
    EXPECT_EQ(TORMELI_CardLastError(), 255);
    EXPECT_EQ(TORMELI_SystemLastError(), dwExpectedError);
    EXPECT_EQ(folder.names(), before) << "a file was left behind or removed";
    if (c.bTargetExists) {
        const std::string after = fileText(target);
        EXPECT_TRUE(after == "the old picture") << "the target now holds " << after.size()
                                                << " other bytes";
    }
    EXPECT_EQ(lockCount(hDIB), 0u);
    GlobalFree(hDIB);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FailedSave,
    ::testing::Values(FailedSaveCase{"short_write_over_a_file", WriteFailure::ShortWrite, true},
                      FailedSaveCase{"short_write_new_name", WriteFailure::ShortWrite, false},
                      FailedSaveCase{"failed_write_over_a_file", WriteFailure::FailedWrite, true},
                      FailedSaveCase{"failed_write_new_name", WriteFailure::FailedWrite, false}),
    [](const ::testing::TestParamInfo<FailedSaveCase>& info) { return std::string(info.param.name); });

// A complete save replaces the target and leaves no other file; the system error is the new
// file's creation's, 0, also when a file of that name existed.
TEST(SaveDibFile, CompleteSaveLeavesOnlyTheTarget)
{
    TempFolder folder;
    const std::string target = folder.file("picture.bmp");
    writeFileBytes(target, "the old picture");
    HGLOBAL hDIB = makeDib(7, 5, 24, colorAt);
    ASSERT_EQ(TORMELI_SaveDIBToFile(hDIB, target.c_str()), 0);
    EXPECT_EQ(TORMELI_SystemLastError(), 0u);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"picture.bmp"});
    EXPECT_EQ(fileBytes(target).size(), 54u + 24u * 5u);
    GlobalFree(hDIB);
}

// A name without a folder part saves into the current folder, and its new file is made there.
TEST(SaveDibFile, NameWithoutAFolderSavesInTheCurrentFolder)
{
    TempFolder folder;
    char szOld[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, szOld);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.path().c_str()));
    HGLOBAL hDIB = makeDib(7, 5, 24, colorAt);
    const int nCode = TORMELI_SaveDIBToFile(hDIB, "picture.bmp");
    SetCurrentDirectoryA(szOld);
    EXPECT_EQ(nCode, 0);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"picture.bmp"});
    EXPECT_EQ(fileBytes(folder.file("picture.bmp")).size(), 54u + 24u * 5u);
    GlobalFree(hDIB);
}

// Paths at the length limit. The new file's name shrinks to what the folder leaves room for, so
// a path of MAX_PATH - 1 characters still saves; a folder that leaves fewer than five characters
// is refused with ERROR_FILENAME_EXCED_RANGE before anything is created.
TEST(SaveDibFile, PathsAtTheLengthLimit)
{
    TempFolder folder;
    HGLOBAL hDIB = makeDib(7, 5, 24, colorAt);
    // A subfolder whose path, with its trailing backslash, leaves cchRoom characters of MAX_PATH.
    // (CreateDirectoryA keeps room for a file name of 12 characters; the long form does not.)
    auto subfolderLeaving = [&](size_t cchRoom, char c) {
        const size_t cchName = MAX_PATH - 1 - cchRoom - (folder.path().size() + 1) - 1;
        const std::string sub = folder.file(std::string(cchName, c));
        const std::string longForm = "\\\\?\\" + sub;
        EXPECT_TRUE(CreateDirectoryW(std::wstring(longForm.begin(), longForm.end()).c_str(), nullptr))
            << sub;
        return sub;
    };

    const std::string roomy = subfolderLeaving(7, 'a');
    const std::string longest = roomy + "\\pic.bmp";
    ASSERT_EQ(longest.size(), size_t(MAX_PATH - 1));
    EXPECT_EQ(TORMELI_SaveDIBToFile(hDIB, longest.c_str()), 0);
    EXPECT_EQ(TempFolder::namesIn(roomy), std::vector<std::string>{"pic.bmp"});

    const std::string cramped = subfolderLeaving(3, 'b');
    const std::string tiny = cramped + "\\p.b";
    ASSERT_EQ(tiny.size(), size_t(MAX_PATH - 1));
    EXPECT_EQ(TORMELI_SaveDIBToFile(hDIB, tiny.c_str()), 255);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_TRUE(TempFolder::namesIn(cramped).empty());

    DeleteFileA(longest.c_str());
    for (const std::string& sub : {roomy, cramped}) {
        const std::string longForm = "\\\\?\\" + sub;
        RemoveDirectoryW(std::wstring(longForm.begin(), longForm.end()).c_str());
    }
    GlobalFree(hDIB);
}

// Targets that CreateFileA would not replace are not replaced: a read-only file and a folder
// give 255 with ERROR_ACCESS_DENIED and stay as they were.
TEST(SaveDibFile, TargetsThatCannotBeReplacedStay)
{
    TempFolder folder;
    const std::string readOnly = folder.file("read-only.bmp");
    writeFileBytes(readOnly, "the old picture");
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    const std::string subfolder = folder.file("folder.bmp");
    CreateDirectoryA(subfolder.c_str(), nullptr);
    const std::vector<std::string> before = folder.names();
    HGLOBAL hDIB = makeDib(7, 5, 24, colorAt);
    for (const std::string& target : {readOnly, subfolder}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(TORMELI_SaveDIBToFile(hDIB, target.c_str()), 255);
        EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(folder.names(), before);
    const std::string after = fileText(readOnly);
    EXPECT_TRUE(after == "the old picture") << "the file now holds " << after.size()
                                            << " other bytes";
    GlobalFree(hDIB);
}

// ---------------------------------------------------------------------------------------------
// Copying

TEST(CopyDib, CopiesTheWholeBlockAndStoresNothing)
{
    HGLOBAL hDIB = makeDib(5, 3, 24, colorAt, 9);  // a block longer than its DIB
    const std::vector<BYTE> source = blockBytes(hDIB);
    TORMELI_SaveDIBToFile(nullptr, nullptr);  // card error 5
    HGLOBAL hCopy = reinterpret_cast<HGLOBAL>(1);
    ASSERT_EQ(TORMELI_CopyDIB(hDIB, &hCopy), 0);
    EXPECT_EQ(TORMELI_CardLastError(), 5) << "the card error is not stored";
    ASSERT_NE(hCopy, hDIB);
    expectHandedOut(hCopy, source.size());
    EXPECT_EQ(blockBytes(hCopy), source);
    EXPECT_EQ(blockBytes(hDIB), source);
    EXPECT_EQ(lockCount(hDIB), 0u);
    GlobalFree(hCopy);
    GlobalFree(hDIB);
}

TEST(CopyDib, Failures)
{
    // A value no call here stores, so that the check below does not depend on the tests before.
    tormeli::storeCardError(TORMELI_Err_OutOfRange);
    HGLOBAL hDIB = makeDib(2, 2, 24, colorAt);
    HGLOBAL hCopy = hDIB;
    EXPECT_EQ(TORMELI_CopyDIB(nullptr, &hCopy), 5);
    EXPECT_EQ(hCopy, hDIB) << "a refused argument leaves the variable alone";
    EXPECT_EQ(TORMELI_CopyDIB(hDIB, nullptr), 5);
    HGLOBAL hEmpty = GlobalAlloc(GMEM_MOVEABLE, 0);
    EXPECT_EQ(TORMELI_CopyDIB(hEmpty, &hCopy), 4);
    EXPECT_EQ(hCopy, nullptr);
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_OutOfRange)
        << "nothing is stored, also on failure";
    GlobalFree(hEmpty);
    GlobalFree(hDIB);
}

// ---------------------------------------------------------------------------------------------
// Releasing

using ReleaseDib = SimCardTest;

TEST_F(ReleaseDib, FreesOnceThenRefusesTheClearedVariable)
{
    HGLOBAL hDIB = makeDib(2, 2, 24, colorAt);
    HGLOBAL hVar = hDIB;
    EXPECT_EQ(TORMELI_ReleaseDIB(pCard, &hVar), 0);
    EXPECT_EQ(hVar, nullptr);
    EXPECT_EQ(GlobalSize(hDIB), 0u) << "the block is freed";
    EXPECT_EQ(TORMELI_ReleaseDIB(pCard, &hVar), 5);
    EXPECT_EQ(TORMELI_ReleaseDIB(pCard, nullptr), 5);
    EXPECT_EQ(TORMELI_CardLastError(), 5);
    EXPECT_EQ(simCard.log().size(), 0u) << "no driver request";
}

TEST_F(ReleaseDib, NullCardFreesNothing)
{
    HGLOBAL hDIB = makeDib(2, 2, 24, colorAt);
    HGLOBAL hVar = hDIB;
    EXPECT_EQ(TORMELI_ReleaseDIB(nullptr, &hVar), 5);
    EXPECT_EQ(hVar, hDIB);
    EXPECT_EQ(GlobalSize(hDIB), 0u + 40 + 8 * 2);
    GlobalFree(hDIB);
}

// The device need not be open: releasing sends nothing to the driver.
TEST_F(ReleaseDib, WorksOnAClosedCard)
{
    closeDevice();
    HGLOBAL hVar = makeDib(2, 2, 24, colorAt);
    EXPECT_EQ(TORMELI_ReleaseDIB(pCard, &hVar), 0);
    EXPECT_EQ(hVar, nullptr);
}

TEST_F(ReleaseDib, GlobalFreeFailingIs255AndKeepsTheVariable)
{
    HGLOBAL hVar = reinterpret_cast<HGLOBAL>(0x12345678);  // not a block
    EXPECT_EQ(TORMELI_ReleaseDIB(pCard, &hVar), 255);
    EXPECT_EQ(hVar, reinterpret_cast<HGLOBAL>(0x12345678));
    EXPECT_EQ(TORMELI_CardLastError(), 255);
    EXPECT_EQ(TORMELI_SystemLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(ReleaseDib, WaitsForTheCardLock)
{
    HGLOBAL hDIB = makeDib(2, 2, 24, colorAt);
    HGLOBAL hVar = hDIB;
    {
        OtherThreadHolds holder(pCard->mutexCard);
        EXPECT_EQ(TORMELI_ReleaseDIB(pCard, &hVar), 8);
        EXPECT_EQ(hVar, hDIB) << "nothing is freed without the card lock";
    }
    EXPECT_EQ(TORMELI_ReleaseDIB(pCard, &hVar), 0);
    EXPECT_EQ(WaitForSingleObject(pCard->mutexCard, 0), WAIT_OBJECT_0) << "the card lock is free";
    ReleaseMutex(pCard->mutexCard);
}
