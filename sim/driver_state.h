// The driver's own state behind its simple requests: the card's configuration registers, the DMA
// time-out, the trigger words and trigger status, and the version words.
//
//   auto& driver = card.component<sim::DriverState>();
//   driver.cardVersion = 0x12;
//   driver.setConf(0x40, 7);
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "machine.h"

namespace sim {

class DriverState : public Component {
public:
    explicit DriverState(Card& card);

    // Configuration registers by offset (WRITE_CONF, READ_CONF); an unwritten register reads 0.
    void setConf(DWORD offset, DWORD value);
    DWORD conf(DWORD offset) const;

    // The DMA time-out (SET_DMA_TIMEOUT, GET_DMA_TIMEOUT).
    std::atomic<DWORD> dmaTimeout{1000};

    // Every SET_TRIGGER_STATE input, in order, as its three words.
    struct TriggerState {
        DWORD word1, word2, word3;
    };
    std::vector<TriggerState> triggerStates() const;
    // The three words GET_TRIGGER_STATUS answers after its return code.
    std::atomic<DWORD> triggerStatus[3] = {{0}, {0}, {0}};

    // GET_DRIVER_VERSION answers {0, driverVersionA, driverVersionB}.
    std::atomic<DWORD> driverVersionA{0x00030001};
    std::atomic<DWORD> driverVersionB{0x00000007};
    // GET_CARD_VERSION answers {0, cardVersionUnread, cardVersion}: the library must not read
    // word 1, so it carries a value that shows up at once if it does.
    std::atomic<DWORD> cardVersionUnread{0xBAADF00D};
    std::atomic<DWORD> cardVersion{0x21};

private:
    mutable std::mutex m_mutex;
    std::map<DWORD, DWORD> m_conf;
    std::vector<TriggerState> m_triggerStates;
};

}  // namespace sim
