// Memory with an inaccessible page on each side, so that a read or write past either end of the
// bytes a test hands out faults at once.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstring>

class GuardedBytes {
public:
    enum class Align { End, Start };

    // nBytes usable bytes, ending at the page boundary before the upper guard (or starting at the
    // boundary after the lower guard).
    explicit GuardedBytes(size_t nBytes, Align align = Align::End) : m_nBytes(nBytes)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t nPage = info.dwPageSize;
        const size_t nData = (nBytes + nPage - 1) / nPage * nPage;
        m_nTotal = nData + 2 * nPage;
        m_pBase = static_cast<BYTE*>(VirtualAlloc(nullptr, m_nTotal, MEM_COMMIT | MEM_RESERVE,
                                                  PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(m_pBase, nPage, PAGE_NOACCESS, &old);
        VirtualProtect(m_pBase + nPage + nData, nPage, PAGE_NOACCESS, &old);
        m_pData = align == Align::End ? m_pBase + nPage + nData - nBytes : m_pBase + nPage;
    }
    ~GuardedBytes() { VirtualFree(m_pBase, 0, MEM_RELEASE); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    BYTE* data() const { return m_pData; }
    size_t size() const { return m_nBytes; }
    void fill(BYTE value) { std::memset(m_pData, value, m_nBytes); }

private:
    size_t m_nBytes;
    size_t m_nTotal = 0;
    BYTE* m_pBase = nullptr;
    BYTE* m_pData = nullptr;
};
