// The card's grab engine: the driver's continuous DMA into the library's two frame buffers.
//
//   sim::GrabEngine& engine = card.component<sim::GrabEngine>();
//   engine.setPace(sim::GrabEngine::Pace::OnRequest);
//   engine.allowFrames(3);                       // three frame slots, one after the other
//   engine.failNext(29);                         // the next slot is a failed acquisition
//
// PREPARE_GRAB hands the driver the handles of both buffer mutexes and of the error event; they
// are handles of this process, so the engine waits on and signals them directly. The frame
// source answers PREPARE_GRAB with the frame size; the engine takes the handles from the card's
// log of that request and the size from the frame source's answer when START_GRAB arrives (so a
// test must not clear the log between the two). START_GRAB hands
// it one region of twice the frame size, buffer 1 followed by buffer 2. The engine's own DMA
// thread owns buffer 1's mutex before START_GRAB completes, and then, slot after slot:
//   - writes one frame into the buffer it holds (or fails the acquisition),
//   - takes the other buffer's mutex (waiting while the grab worker or a reader holds it),
//   - signals the error event for a failed slot, and releases the buffer it filled,
// so a thread that takes a buffer's mutex always finds a whole new frame there. STOP_GRAB ends
// the thread, which releases every mutex it holds, before it completes; after that nothing
// touches the buffers or the handles.
//
// Frames: every byte holds the low byte of the frame number; the first and the last 32-bit word
// hold the whole number (1 for the first frame of each grab). inspect() reads it back.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "machine.h"

namespace sim {

class GrabEngine : public Component {
public:
    explicit GrabEngine(Card& card);
    ~GrabEngine() override;
    void stop() override;

    // --- what the last START_GRAB grabbed with: PREPARE_GRAB's handles and frame size ---
    struct Setup {
        HANDLE buffer1 = nullptr;
        HANDLE buffer2 = nullptr;
        HANDLE errorEvent = nullptr;
        DWORD frameSize = 0;
    };
    std::optional<Setup> setup() const;

    // --- pacing of the frame slots ---
    enum class Pace {
        FieldRate,      // a frame every two fields of the selected input's signal (default)
        AsFastAsItCan,  // no wait between slots
        OnRequest,      // one slot for each allowFrames; meanwhile the engine keeps its buffer
    };
    void setPace(Pace pace);
    void allowFrames(int count);

    // --- scripted slots, taken in order by the next slots of the running or next grab ---
    // A failed acquisition: the driver's last error becomes `driverCode` and the error event is
    // signalled as the slot's buffer is handed over, without a new frame in it.
    void failNext(DWORD driverCode);
    // The DMA thread ends in the next slot while it owns that slot's buffer mutex, which the next
    // thread to wait for it obtains as abandoned.
    void abandonNext();
    // The next STOP_GRAB stops the engine as usual and then fails with 1359 and this return code.
    // (A scripted outcome for STOP_GRAB would skip the engine and leave it writing.)
    void failNextStop(DWORD returnCode);

    // --- observation ---
    bool running() const;
    int grabsStarted() const;
    DWORD framesWritten() const;   // frames of the current or last grab
    DWORD slotsDone() const;       // slots handed over in the current or last grab
    // Waits until at least `count` frames of the current grab are written. False on time-out.
    bool waitForFrames(DWORD count, DWORD timeoutMs) const;
    // Whether the whole region was zero bytes when the last START_GRAB arrived.
    bool regionWasZeroAtStart() const;
    // The number stamped into a frame, or 0 when the memory does not hold one whole frame.
    static DWORD inspect(const void* frame, DWORD size);

private:
    enum class SlotKind { Frame, Fail, Abandon };
    struct Slot {
        SlotKind kind;
        DWORD code;
    };

    std::optional<Setup> preparedSetup() const;
    void onStart(Request& request);
    void onStop(Request& request);
    void endThread();
    void run(Setup setup, BYTE* region);
    bool waitForSlot();
    DWORD slotIntervalMs() const;
    Slot takeSlot();
    void noteFrame(bool frame);

    Card& m_card;
    HANDLE m_stopEvent;    // manual reset: set while the thread is asked to end
    HANDLE m_credits;      // semaphore: frame slots allowed in OnRequest pace
    HANDLE m_ownsBuffer1;  // manual reset: the thread owns buffer 1 (or has given up)
    std::atomic<Pace> m_pace{Pace::FieldRate};

    mutable std::mutex m_mutex;  // guards what follows
    mutable std::condition_variable m_changed;
    std::optional<Setup> m_setup;
    std::deque<Slot> m_slots;
    std::optional<DWORD> m_stopFailure;
    std::thread m_thread;
    bool m_running = false;
    bool m_startFailed = false;
    bool m_regionZero = false;
    int m_grabs = 0;
    DWORD m_frames = 0;
    DWORD m_slotsDone = 0;
};

}  // namespace sim
