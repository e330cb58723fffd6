// Both frame buffers held by the calling thread, for work that must not run under a snapshot, a
// reader or the driver: clearing the buffers, or releasing them when the frame size changes.
#pragma once

#include <optional>

#include "driver/card_lock.h"

namespace tormeli {

// Takes buffer 1's mutex, then buffer 2's, each with a wait of at most 1000 ms, and stops at the
// first that fails. code() is 0 when both are held and neither has readers; 8 when a mutex was
// not free within its wait or a buffer has readers (also a reader on this thread, which the
// re-entrant wait lets through); 255 when a wait failed. What was taken is released, buffer 1
// first, by release() or at the end of the scope; a reader's own hold stays in place.
class BothBuffersHold {
public:
    explicit BothBuffersHold(TORMELI_Card* pCard);
    ~BothBuffersHold() { release(); }
    BothBuffersHold(const BothBuffersHold&) = delete;
    BothBuffersHold& operator=(const BothBuffersHold&) = delete;

    int code() const { return m_nCode; }
    void release();

private:
    MutexHold m_hold1;
    std::optional<MutexHold> m_hold2;
    int m_nCode = 0;
};

}  // namespace tormeli
