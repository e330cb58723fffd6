// Lets the file system take only so many bytes into any file the test process writes, as a full
// disk does: a write that crosses the limit comes back short without an error, and a write
// beyond it fails. Under Wine the test process is a Linux process, so this is the kernel's own
// limit on file size (with its signal ignored), set through Linux system calls for the lifetime
// of the object. Elsewhere nothing is set and active() is false.
#pragma once

#include <windows.h>

#include <cstdint>

class FileSizeLimit {
public:
    explicit FileSizeLimit(uint32_t nBytes)
    {
        if (!underWine())
            return;
        KernelSigaction ignore{};
        ignore.handler = kSigIgn;
        if (linuxCall(kRtSigaction, kSigXfsz, intptr_t(&ignore), intptr_t(&m_oldAction),
                      sizeof(ignore.mask)) != 0)
            return;
        if (linuxCall(kGetrlimit, kRlimitFsize, intptr_t(&m_oldLimit)) == 0) {
            Rlimit limit{nBytes, m_oldLimit.max};
            m_bActive = linuxCall(kSetrlimit, kRlimitFsize, intptr_t(&limit)) == 0;
        }
        if (!m_bActive)
            linuxCall(kRtSigaction, kSigXfsz, intptr_t(&m_oldAction), 0, sizeof(ignore.mask));
    }
    ~FileSizeLimit()
    {
        if (!m_bActive)
            return;
        linuxCall(kSetrlimit, kRlimitFsize, intptr_t(&m_oldLimit));
        linuxCall(kRtSigaction, kSigXfsz, intptr_t(&m_oldAction), 0, sizeof(m_oldAction.mask));
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return m_bActive; }

private:
    // i386 Linux system call numbers and values.
    static constexpr intptr_t kSetrlimit = 75, kRtSigaction = 174, kGetrlimit = 191;
    static constexpr intptr_t kRlimitFsize = 1, kSigXfsz = 25;
    static constexpr uintptr_t kSigIgn = 1;
    struct Rlimit {
        uint32_t cur, max;
    };
    struct KernelSigaction {
        uintptr_t handler;
        uint32_t flags;
        uintptr_t restorer;
        uint32_t mask[2];
    };

    static bool underWine()
    {
        HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
        return hNtdll && GetProcAddress(hNtdll, "wine_get_version");
    }
    static intptr_t linuxCall(intptr_t n, intptr_t a, intptr_t b = 0, intptr_t c = 0,
                              intptr_t d = 0)
    {
        intptr_t r;
        __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
        return r;
    }

    Rlimit m_oldLimit{};
    KernelSigaction m_oldAction{};
    bool m_bActive = false;
};
