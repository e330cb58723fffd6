// Enumeration's memory: every block it makes is freed once, and a failed allocation anywhere in
// the walk releases everything made so far.
//
// This executable replaces the global allocation functions with a tracking version that counts
// the allocations of the calling thread while a walk runs and can fail the Nth. The simulated
// machine's own allocations (inside the device backend) are not counted: the backend is wrapped
// so that they run untracked.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "driver/device_backend.h"
#include "support/sim_test.h"
#include "tormeli.h"

namespace {

struct Tracker {
    DWORD dwThread = 0;     // 0: not tracking
    int nSuspended = 0;     // inside a backend call
    long nAllocations = 0;  // counted since start()
    long nFailAt = 0;       // the allocation that fails (1-based); 0: none
    bool bFailed = false;
    void* live[4096] = {};
    int nLive = 0;
    int nStrayFrees = 0;    // frees of memory that is not a live tracked allocation

    bool counting() const { return dwThread == GetCurrentThreadId() && nSuspended == 0; }
    void start(long nFail)
    {
        nAllocations = 0;
        nFailAt = nFail;
        bFailed = false;
        nStrayFrees = 0;
        dwThread = GetCurrentThreadId();
    }
    void stop() { dwThread = 0; }
};

Tracker g_tracker;

void* allocate(std::size_t cb)
{
    bool bCounting = g_tracker.counting();
    if (bCounting && ++g_tracker.nAllocations == g_tracker.nFailAt) {
        g_tracker.bFailed = true;
        throw std::bad_alloc();
    }
    void* p = std::malloc(cb ? cb : 1);
    if (!p)
        throw std::bad_alloc();
    if (bCounting) {
        if (g_tracker.nLive == int(std::size(g_tracker.live)))
            std::abort();
        g_tracker.live[g_tracker.nLive++] = p;
    }
    return p;
}

void release(void* p) noexcept
{
    if (!p)
        return;
    bool bFound = false;
    for (int i = 0; i < g_tracker.nLive; ++i) {
        if (g_tracker.live[i] == p) {
            g_tracker.live[i] = g_tracker.live[--g_tracker.nLive];
            bFound = true;
            break;
        }
    }
    if (!bFound && g_tracker.counting())
        ++g_tracker.nStrayFrees;
    std::free(p);
}

}  // namespace

void* operator new(std::size_t cb) { return allocate(cb); }
void* operator new[](std::size_t cb) { return allocate(cb); }
void* operator new(std::size_t cb, const std::nothrow_t&) noexcept
{
    try {
        return allocate(cb);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t cb, const std::nothrow_t& tag) noexcept
{
    return operator new(cb, tag);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

// The simulated machine's backend, called with tracking suspended.
TORMELI_DeviceBackend g_sim;

struct Untracked {
    Untracked() { ++g_tracker.nSuspended; }
    ~Untracked() { --g_tracker.nSuspended; }
};

HDEVINFO WINAPI classDevs(const GUID* g, PCSTR e, HWND w, DWORD f)
{
    Untracked u;
    return g_sim.pfnGetClassDevs(g, e, w, f);
}
BOOL WINAPI enumInterfaces(HDEVINFO s, PSP_DEVINFO_DATA i, const GUID* g, DWORD n,
                           PSP_DEVICE_INTERFACE_DATA d)
{
    Untracked u;
    return g_sim.pfnEnumDeviceInterfaces(s, i, g, n, d);
}
BOOL WINAPI interfaceDetail(HDEVINFO s, PSP_DEVICE_INTERFACE_DATA d,
                            PSP_DEVICE_INTERFACE_DETAIL_DATA_A b, DWORD n, PDWORD r,
                            PSP_DEVINFO_DATA i)
{
    Untracked u;
    return g_sim.pfnGetDeviceInterfaceDetail(s, d, b, n, r, i);
}
BOOL WINAPI destroyList(HDEVINFO s)
{
    Untracked u;
    return g_sim.pfnDestroyDeviceInfoList(s);
}
HANDLE WINAPI createFile(LPCSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f,
                         HANDLE t)
{
    Untracked u;
    return g_sim.pfnCreateFile(n, a, s, sa, d, f, t);
}
BOOL WINAPI deviceIoControl(HANDLE h, DWORD c, LPVOID i, DWORD ni, LPVOID o, DWORD no, LPDWORD r,
                            LPOVERLAPPED ov)
{
    Untracked u;
    return g_sim.pfnDeviceIoControl(h, c, i, ni, o, no, r, ov);
}
BOOL WINAPI closeHandle(HANDLE h)
{
    Untracked u;
    return g_sim.pfnCloseHandle(h);
}

const TORMELI_DeviceBackend kUntrackedSim = {classDevs,  enumInterfaces,  interfaceDetail,
                                             destroyList, createFile, deviceIoControl,
                                             closeHandle};

class EnumerationMemoryTest : public SimTest {
protected:
    void SetUp() override
    {
        g_sim = noexp_TORMELI_deviceBackend();
        noexp_TORMELI_setDeviceBackend(&kUntrackedSim);

        // Three listed cards (two with card data) and a refused one between them, so that
        // failures fall on every kind of allocation, including the ones of a skipped card.
        sim::Card& a = machine.addCard();
        a.cardData = std::vector<BYTE>(24, 0xAA);
        machine.addCard().scriptAlways(sim::QUERY_CARD, sim::Outcome::refuse(45));
        machine.addCard();
        machine.addCard().cardData = std::vector<BYTE>(8, 0xBB);
    }

    void expectDevicesAndSetReleased()
    {
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(machine.card(i).openHandles(), 0) << "card " << i << " left open";
        EXPECT_EQ(machine.setup.setsDestroyed, machine.setup.setsCreated);
    }
};

TEST_F(EnumerationMemoryTest, EveryBlockIsFreedOnce)
{
    g_tracker.start(0);
    HTORMELIENUM hList = TORMELI_EnumInit();
    g_tracker.stop();
    ASSERT_NE(hList, nullptr);
    // The list, its array, and for each of the three cards a record and a detail block, two
    // card-data blocks; the refused card's detail block is already freed.
    EXPECT_GE(g_tracker.nLive, 1 + 1 + 3 * 2 + 2) << "allocations held by the list";
    EXPECT_EQ(g_tracker.nStrayFrees, 0);

    g_tracker.start(0);
    EXPECT_EQ(TORMELI_EnumClose(hList), TORMELI_Err_Success);
    g_tracker.stop();
    EXPECT_EQ(g_tracker.nLive, 0) << "allocations of the walk not freed by TORMELI_EnumClose";
    EXPECT_EQ(g_tracker.nStrayFrees, 0) << "frees of blocks not allocated, or freed twice";
    expectDevicesAndSetReleased();
}

TEST_F(EnumerationMemoryTest, AllocationFailureAnywhereReleasesEverything)
{
    long nFailAt = 1;
    for (;; ++nFailAt) {
        SCOPED_TRACE(::testing::Message() << "allocation " << nFailAt << " fails");
        TORMELI_SystemLastError();
        g_tracker.start(nFailAt);
        HTORMELIENUM hList = TORMELI_EnumInit();
        g_tracker.stop();
        if (!g_tracker.bFailed) {
            // The walk needs fewer allocations than this: every one of them has failed once.
            ASSERT_NE(hList, nullptr);
            EXPECT_EQ(TORMELI_EnumClose(hList), TORMELI_Err_Success);
            break;
        }
        EXPECT_EQ(hList, nullptr);
        EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_NoMemory);
        EXPECT_EQ(g_tracker.nLive, 0) << "allocations left behind";
        EXPECT_EQ(g_tracker.nStrayFrees, 0) << "frees of blocks not allocated, or freed twice";
        expectDevicesAndSetReleased();
        if (HasFailure())
            break;
    }
    EXPECT_GE(nFailAt, 1 + 1 + 4 + 3 + 2) << "the sweep met fewer allocations than the walk makes";
    EXPECT_EQ(g_tracker.nLive, 0);
}

}  // namespace
