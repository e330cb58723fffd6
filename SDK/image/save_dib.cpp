// TORMELI_SaveDIBToFile: writes a DIB as a BMP file, a 14-byte file header followed by the DIB as
// it lies in its block, without ever leaving the target half written.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "driver/error_state.h"
#include "image/dib_layout.h"
#include "tormeli.h"

namespace tormeli {

namespace {

#pragma pack(push, 1)
struct BmpFileHeader {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BmpFileHeader) == 14, "the BMP file header is 14 bytes");

// The BMP file is written into a new file in the target's folder, which replaces the target only
// once every byte is in it. A save that fails removes the new file again, so the target is
// either the complete new picture or exactly what it was.

// An existing target with any of these attributes is refused, as CreateFileA with CREATE_ALWAYS
// and FILE_ATTRIBUTE_NORMAL refuses it; a rename would replace it otherwise.
constexpr DWORD kUnreplaceableAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

constexpr size_t kMinTempDigits = 4;  // the new file's name: "~" and at least four hex digits
constexpr size_t kMaxTempDigits = 8;
constexpr int kTempAttempts = 64;     // names tried before a folder full of them is given up

// The target's full path, and the length of its folder part with the trailing separator. 0, or
// the Windows error that refuses the name.
DWORD resolveTarget(const char* pszFileName, char (&szTarget)[MAX_PATH], size_t& cchFolder)
{
    char* pszName = nullptr;
    const DWORD cch = GetFullPathNameA(pszFileName, MAX_PATH, szTarget, &pszName);
    if (cch == 0) {
        const DWORD dwError = GetLastError();
        return dwError ? dwError : DWORD(ERROR_INVALID_NAME);
    }
    if (cch >= MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;
    // No file name: a folder, or a device such as NUL.
    if (!pszName || !*pszName)
        return ERROR_INVALID_NAME;
    cchFolder = size_t(pszName - szTarget);
    const DWORD dwAttributes = GetFileAttributesA(szTarget);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & kUnreplaceableAttributes))
        return ERROR_ACCESS_DENIED;
    return 0;
}

// Creates the new file in the target's folder, under a name no file there has: "~" and hex
// digits taken from the process, the time and a counter, never from the caller's name, with
// ".tmp" where the path leaves room for it. The name is shortened to fit MAX_PATH; a folder that
// leaves no room for the shortest name gives ERROR_FILENAME_EXCED_RANGE.
HANDLE createTempFile(const char* szTarget, size_t cchFolder, char (&szTemp)[MAX_PATH],
                      DWORD& dwError)
{
    static const char kExtension[] = ".tmp";
    const size_t cchRoom = MAX_PATH - 1 - cchFolder;
    if (cchRoom < 1 + kMinTempDigits) {
        dwError = ERROR_FILENAME_EXCED_RANGE;
        return INVALID_HANDLE_VALUE;
    }
    const size_t nDigits = std::min(kMaxTempDigits, cchRoom - 1);
    const bool bExtension = cchRoom >= 1 + nDigits + sizeof kExtension - 1;

    static std::atomic<uint32_t> s_nSaves{0};
    uint32_t nValue = GetTickCount() ^ (GetCurrentProcessId() << 16) ^
                      (s_nSaves.fetch_add(1) * 0x9E3779B9u);
    std::memcpy(szTemp, szTarget, cchFolder);
    for (int nAttempt = 0; nAttempt < kTempAttempts; ++nAttempt, nValue += 0x9E3779B9u) {
        char* p = szTemp + cchFolder;
        *p++ = '~';
        for (size_t i = nDigits; i-- > 0;)
            *p++ = "0123456789ABCDEF"[(nValue >> (4 * i)) & 0xF];
        if (bExtension) {
            std::memcpy(p, kExtension, sizeof kExtension - 1);
            p += sizeof kExtension - 1;
        }
        *p = '\0';
        HANDLE hFile = CreateFileA(szTemp, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        dwError = hFile != INVALID_HANDLE_VALUE ? 0 : GetLastError();
        if (dwError != ERROR_FILE_EXISTS && dwError != ERROR_ALREADY_EXISTS)
            return hFile;
    }
    return INVALID_HANDLE_VALUE;
}

// 0 when every byte was written; else the error of the failed write. A write that takes fewer
// bytes without failing (as a full disk answers under some systems) gives ERROR_DISK_FULL, the
// error Windows reports for a full disk.
DWORD writeAll(HANDLE hFile, const void* pData, DWORD nBytes)
{
    DWORD nWritten = 0;
    if (!WriteFile(hFile, pData, nBytes, &nWritten, nullptr)) {
        const DWORD dwError = GetLastError();
        return dwError ? dwError : DWORD(ERROR_WRITE_FAULT);
    }
    return nWritten == nBytes ? 0 : DWORD(ERROR_DISK_FULL);
}

// Writes the header and the DIB into the new file, closes it and moves it over the target. 0, or
// the error of the call that failed; the new file is gone then.
DWORD writeAndReplace(HANDLE hFile, const char* szTemp, const char* szTarget,
                      const BmpFileHeader& header, const BYTE* pBlock, DWORD nDibBytes)
{
    DWORD dwError = writeAll(hFile, &header, sizeof header);
    if (!dwError)
        dwError = writeAll(hFile, pBlock, nDibBytes);
    if (!CloseHandle(hFile) && !dwError)
        dwError = GetLastError();
    if (!dwError && !MoveFileExA(szTemp, szTarget, MOVEFILE_REPLACE_EXISTING))
        dwError = GetLastError();
    if (dwError)
        DeleteFileA(szTemp);
    return dwError;
}

int saveLockedDib(const BYTE* pBlock, const DibLayout& layout, const char* pszFileName)
{
    const uint64_t nFileBytes = sizeof(BmpFileHeader) + layout.totalBytes();
    if (nFileBytes > UINT32_MAX)
        return TORMELI_Err_InvalidParameter;
    BmpFileHeader header{};
    header.bfType = 0x4D42;  // "BM"
    header.bfSize = DWORD(nFileBytes);
    header.bfOffBits = DWORD(sizeof(BmpFileHeader) + layout.bitsOffset());

    char szTarget[MAX_PATH];
    char szTemp[MAX_PATH];
    size_t cchFolder = 0;
    DWORD dwError = resolveTarget(pszFileName, szTarget, cchFolder);
    HANDLE hFile = INVALID_HANDLE_VALUE;
    if (!dwError)
        hFile = createTempFile(szTarget, cchFolder, szTemp, dwError);
    // The creation's outcome, 0 when it succeeded; a later failure stores its own error.
    storeSystemError(dwError);
    if (hFile == INVALID_HANDLE_VALUE)
        return TORMELI_Err_Failed;
    if (DWORD dwWriteError = writeAndReplace(hFile, szTemp, szTarget, header, pBlock,
                                             DWORD(layout.totalBytes()))) {
        storeSystemError(dwWriteError);
        return TORMELI_Err_Failed;
    }
    return TORMELI_Err_Success;
}

}  // namespace

}  // namespace tormeli

extern "C" int WINAPI TORMELI_SaveDIBToFile(HGLOBAL hDIB, const char* pszFileName)
{
    using namespace tormeli;
    if (!hDIB || !pszFileName)
        return storeCardError(TORMELI_Err_InvalidParameter);
    // Checked before the file is created, so that an existing file is left alone.
    const LockedDib dib(hDIB);
    if (dib.code())
        return storeCardError(dib.code());
    return storeCardError(saveLockedDib(dib.data(), dib.layout(), pszFileName));
}
