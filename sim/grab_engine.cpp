#include "grab_engine.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "decoder.h"
#include "frames.h"

namespace sim {

namespace {

constexpr DWORD kRegionAlignment = 4096;
// How long START_GRAB waits for its thread to own buffer 1. The library releases both buffers
// before it sends the request, so only a fault (a mutex kept by the sending thread) makes it wait.
constexpr DWORD kTakeBuffer1Ms = 3000;

void stampFrame(BYTE* frame, DWORD size, DWORD number)
{
    std::memset(frame, int(number & 0xFF), size);
    if (size >= 4) {
        std::memcpy(frame, &number, 4);
        std::memcpy(frame + (size & ~DWORD(3)) - 4, &number, 4);
    }
}

}  // namespace

GrabEngine::GrabEngine(Card& card)
    : m_card(card),
      m_stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_credits(CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr)),
      m_ownsBuffer1(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    card.setHandler(START_GRAB, [this](Request& r) { onStart(r); });
    card.setHandler(STOP_GRAB, [this](Request& r) { onStop(r); });
}

GrabEngine::~GrabEngine()
{
    endThread();
    CloseHandle(m_stopEvent);
    CloseHandle(m_credits);
    CloseHandle(m_ownsBuffer1);
}

void GrabEngine::stop()
{
    endThread();
}

std::optional<GrabEngine::Setup> GrabEngine::setup() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_setup;
}

void GrabEngine::setPace(Pace pace)
{
    m_pace = pace;
}

void GrabEngine::allowFrames(int count)
{
    if (count > 0)
        ReleaseSemaphore(m_credits, count, nullptr);
}

void GrabEngine::failNext(DWORD driverCode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots.push_back({SlotKind::Fail, driverCode});
}

void GrabEngine::abandonNext()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots.push_back({SlotKind::Abandon, 0});
}

void GrabEngine::failNextStop(DWORD returnCode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopFailure = returnCode;
}

bool GrabEngine::running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

int GrabEngine::grabsStarted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_grabs;
}

DWORD GrabEngine::framesWritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

DWORD GrabEngine::slotsDone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slotsDone;
}

bool GrabEngine::waitForFrames(DWORD count, DWORD timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_frames >= count; });
}

bool GrabEngine::regionWasZeroAtStart() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_regionZero;
}

DWORD GrabEngine::inspect(const void* frame, DWORD size)
{
    if (!frame || size < 4)
        return 0;
    const BYTE* p = static_cast<const BYTE*>(frame);
    DWORD first = 0, last = 0;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + (size & ~DWORD(3)) - 4, 4);
    if (first == 0 || first != last)
        return 0;
    const BYTE fill = BYTE(first & 0xFF);
    for (DWORD i = 4; i + 4 < (size & ~DWORD(3)); ++i)
        if (p[i] != fill)
            return 0;
    return first;
}

// ------------------------------------------------------------------------------------------
// Requests

// The grab the driver was last prepared for: the handles of the last PREPARE_GRAB and the frame
// size the frame source answered to it. None when the last prepare request was for snapshots.
std::optional<GrabEngine::Setup> GrabEngine::preparedSetup() const
{
    const std::vector<LoggedRequest> log = m_card.log();
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->code == PREPARE_CAMERA)
            return std::nullopt;
        if (it->code != PREPARE_GRAB)
            continue;
        Setup setup;
        setup.buffer1 = reinterpret_cast<HANDLE>(uintptr_t(it->inWord(2)));
        setup.buffer2 = reinterpret_cast<HANDLE>(uintptr_t(it->inWord(3)));
        setup.errorEvent = reinterpret_cast<HANDLE>(uintptr_t(it->inWord(4)));
        setup.frameSize = m_card.component<FrameSource>().lastAnsweredSize();
        return setup;
    }
    return std::nullopt;
}

void GrabEngine::onStart(Request& r)
{
    const std::optional<Setup> prepared = preparedSetup();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) {
        m_card.machine().noteProtocolError("START_GRAB while the driver grabs");
        r.fail(ERROR_BUSY);
        return;
    }
    // Without PREPARE_GRAB the driver knows no buffers to grab into.
    if (!prepared || prepared->frameSize == 0) {
        r.fail(ERROR_INVALID_FUNCTION);
        return;
    }
    const Setup setup = *prepared;
    m_setup = setup;
    const uintptr_t address = reinterpret_cast<uintptr_t>(r.out);
    if (address % kRegionAlignment != 0 || uint64_t(r.outLength) != 2 * uint64_t(setup.frameSize)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "START_GRAB with a region at %p of %lu bytes (frame size %lu)", r.out,
                      static_cast<unsigned long>(r.outLength),
                      static_cast<unsigned long>(setup.frameSize));
        m_card.machine().noteProtocolError(text);
        r.fail(ERROR_INVALID_PARAMETER);
        return;
    }
    m_regionZero = true;
    for (DWORD i = 0; i < r.outLength && m_regionZero; ++i)
        m_regionZero = r.out[i] == 0;

    ResetEvent(m_stopEvent);
    ResetEvent(m_ownsBuffer1);
    m_startFailed = false;
    m_running = true;
    m_frames = 0;
    m_slotsDone = 0;
    ++m_grabs;
    m_thread = std::thread([this, setup, region = r.out] { run(setup, region); });
    lock.unlock();

    // The request completes only once the DMA thread owns buffer 1.
    WaitForSingleObject(m_ownsBuffer1, INFINITE);
    lock.lock();
    if (m_startFailed) {
        lock.unlock();
        endThread();
        m_card.machine().noteProtocolError(
            "START_GRAB: buffer 1's mutex stayed owned by another thread");
        r.fail(ERROR_BUSY);
        return;
    }
    // No reply word: the output is the frame region itself, which the DMA thread now writes.
}

void GrabEngine::onStop(Request& r)
{
    endThread();
    std::optional<DWORD> failure;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failure.swap(m_stopFailure);
    }
    if (failure)
        r.driverFail(*failure);
    else
        r.reply(0, 0);
}

void GrabEngine::endThread()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        thread.swap(m_thread);
    }
    if (!thread.joinable())
        return;
    SetEvent(m_stopEvent);
    thread.join();
    // Slots allowed for this grab do not carry over to the next one.
    while (WaitForSingleObject(m_credits, 0) == WAIT_OBJECT_0) {
    }
}

// ------------------------------------------------------------------------------------------
// The DMA thread

DWORD GrabEngine::slotIntervalMs() const
{
    const Decoder& decoder = m_card.component<Decoder>();
    const bool hz60 = decoder.signal(decoder.selectedInput()).hz60;
    // A frame is two fields: 2 x 1000 / 60 or 2 x 1000 / 50 ms.
    return hz60 ? 33 : 40;
}

bool GrabEngine::waitForSlot()
{
    switch (m_pace.load()) {
    case Pace::AsFastAsItCan:
        return WaitForSingleObject(m_stopEvent, 0) != WAIT_OBJECT_0;
    case Pace::FieldRate:
        return WaitForSingleObject(m_stopEvent, slotIntervalMs()) != WAIT_OBJECT_0;
    case Pace::OnRequest: {
        HANDLE waits[2] = {m_stopEvent, m_credits};
        // Re-read the pace now and then, so that a test can leave OnRequest while a slot waits.
        for (;;) {
            DWORD w = WaitForMultipleObjects(2, waits, FALSE, 50);
            if (w == WAIT_OBJECT_0)
                return false;
            if (w == WAIT_OBJECT_0 + 1)
                return true;
            if (m_pace.load() != Pace::OnRequest)
                return WaitForSingleObject(m_stopEvent, 0) != WAIT_OBJECT_0;
        }
    }
    }
    return false;
}

GrabEngine::Slot GrabEngine::takeSlot()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_slots.empty())
        return {SlotKind::Frame, 0};
    Slot slot = m_slots.front();
    m_slots.pop_front();
    return slot;
}

void GrabEngine::noteFrame(bool frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frame)
        ++m_frames;
    ++m_slotsDone;
    m_changed.notify_all();
}

void GrabEngine::run(Setup setup, BYTE* region)
{
    const HANDLE mutexes[2] = {setup.buffer1, setup.buffer2};
    bool held[2] = {false, false};
    Machine& machine = m_card.machine();

    // Takes buffer k's mutex, unless the engine is stopped first. An abandoned mutex is owned as
    // well. A failed wait means the library closed a handle that the driver still uses.
    auto take = [&](int k, DWORD timeoutMs) {
        HANDLE waits[2] = {m_stopEvent, mutexes[k]};
        DWORD w = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
        if (w == WAIT_OBJECT_0 + 1 || w == WAIT_ABANDONED_0 + 1) {
            held[k] = true;
            return true;
        }
        if (w == WAIT_FAILED)
            machine.noteProtocolError("a buffer mutex was closed while the driver grabs");
        return false;
    };
    auto release = [&](int k) {
        if (held[k] && !ReleaseMutex(mutexes[k]))
            machine.noteProtocolError("the grab engine could not release a buffer mutex");
        held[k] = false;
    };

    const bool owns = take(0, kTakeBuffer1Ms);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_startFailed = !owns;
        if (!owns)
            m_running = false;
    }
    SetEvent(m_ownsBuffer1);
    if (!owns)
        return;

    DWORD number = 0;
    int k = 0;
    while (waitForSlot()) {
        const Slot slot = takeSlot();
        if (slot.kind == SlotKind::Abandon) {
            // The thread ends owning buffer k, and only that one.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = false;
            m_changed.notify_all();
            return;
        }
        if (slot.kind == SlotKind::Frame)
            stampFrame(region + k * size_t(setup.frameSize), setup.frameSize, ++number);
        else
            m_card.driverLastError = slot.code;
        if (!take(1 - k, INFINITE))
            break;
        // Signalled while the engine holds both buffers: the next buffer the worker obtains is
        // the failed slot's, and it sees the error there.
        if (slot.kind == SlotKind::Fail && !SetEvent(setup.errorEvent))
            machine.noteProtocolError("the error event was closed while the driver grabs");
        release(k);
        k = 1 - k;
        noteFrame(slot.kind == SlotKind::Frame);
    }
    release(0);
    release(1);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_changed.notify_all();
}

}  // namespace sim
