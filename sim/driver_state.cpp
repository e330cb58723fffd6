/*
 * Answers the driver's bookkeeping requests from plain stored state: configuration words, the DMA
 * timeout, trigger settings and version numbers. Set requests store what they carry, and get
 * requests return it after a zero in reply word 0. The configuration map and the trigger history
 * share a mutex, while the other values are read directly.
 */
#include "driver_state.h"

namespace sim {

DriverState::DriverState(Card& card)
{
    card.setHandler(WRITE_CONF, [this](Request& r) {
        // Offset and value come from input words 1 and 2, and READ_CONF takes its offset from word
        // 1 as well.
        setConf(r.inWord(1), r.inWord(2));
        r.reply(0, 0);
    });
    card.setHandler(READ_CONF, [this](Request& r) {
        r.reply(0, 0);
        r.reply(1, conf(r.inWord(1)));
    });
    card.setHandler(SET_DMA_TIMEOUT, [this](Request& r) {
        dmaTimeout = r.inWord(0);
        r.reply(0, 0);
    });
    card.setHandler(GET_DMA_TIMEOUT, [this](Request& r) {
        r.reply(0, 0);
        r.reply(1, dmaTimeout.load());
    });
    card.setHandler(SET_TRIGGER_STATE, [this](Request& r) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Appends rather than overwrites, so triggerStates returns the requests in arrival
            // order.
            m_triggerStates.push_back({r.inWord(0), r.inWord(1), r.inWord(2)});
        }
        r.reply(0, 0);
    });
    card.setHandler(GET_TRIGGER_STATUS, [this](Request& r) {
        r.reply(0, 0);
        // Each status is loaded separately, so a change made during the request can show up in
        // only some of the three words.
        for (int i = 0; i < 3; ++i)
            r.reply(i + 1, triggerStatus[i].load());
    });
    card.setHandler(GET_DRIVER_VERSION, [this](Request& r) {
        r.reply(0, 0);
        r.reply(1, driverVersionA.load());
        r.reply(2, driverVersionB.load());
    });
    card.setHandler(GET_CARD_VERSION, [this](Request& r) {
        r.reply(0, 0);
        r.reply(1, cardVersionUnread.load());
        r.reply(2, cardVersion.load());
    });
}

void DriverState::setConf(DWORD offset, DWORD value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_conf[offset] = value;
}

DWORD DriverState::conf(DWORD offset) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_conf.find(offset);
    // An offset that was never set reads as 0, and find avoids adding an entry for it.
    return it == m_conf.end() ? 0 : it->second;
}

std::vector<DriverState::TriggerState> DriverState::triggerStates() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_triggerStates;
}

}  // namespace sim
