// TORMELI_SaveDIBToFile: writes a DIB as a BMP file, a 14-byte file header followed by the DIB as
// it lies in its block.
#include <windows.h>

#include <cstdint>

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

class FileHandle {
public:
    explicit FileHandle(HANDLE hFile) : m_hFile(hFile) {}
    ~FileHandle()
    {
        if (valid())
            CloseHandle(m_hFile);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return m_hFile != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_hFile; }
    // Closes the file now; the destructor then does nothing.
    void close()
    {
        if (valid())
            CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_hFile;
};

// A whole write: a write that writes fewer bytes than asked is a failure.
bool writeAll(HANDLE hFile, const void* pData, DWORD nBytes)
{
    DWORD nWritten = 0;
    return WriteFile(hFile, pData, nBytes, &nWritten, nullptr) && nWritten == nBytes;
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

    FileHandle file(CreateFileA(pszFileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    storeLastSystemError();
    if (!file.valid())
        return TORMELI_Err_Failed;
    const bool bWritten = writeAll(file.get(), &header, sizeof header) &&
                          writeAll(file.get(), pBlock, DWORD(layout.totalBytes()));
    storeLastSystemError();
    file.close();
    return bWritten ? TORMELI_Err_Success : TORMELI_Err_Failed;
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
