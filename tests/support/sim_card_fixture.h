// A simulated card with a card record made for it, and its decoder and driver state at hand.
#pragma once

#include <ostream>
#include <thread>

#include "decoder.h"
#include "driver/requests.h"
#include "driver_state.h"
#include "support/sim_test.h"
#include "support/test_card.h"

// Lets gtest print a decoder access as "R 2 = 0xa7".
namespace sim {
inline void PrintTo(const Decoder::Access& a, std::ostream* os)
{
    *os << (a.write ? "W " : "R ") << int(a.reg) << " = 0x" << std::hex << int(a.value);
}
}  // namespace sim

class SimCardTest : public SimTest {
protected:
    void SetUp() override { pCard = makeTestCard(simCard); }
    void TearDown() override
    {
        destroyTestCard(pCard);
        SimTest::TearDown();
    }

    // A card whose device is closed, as after a failed open or TORMELI_Done.
    void closeDevice()
    {
        tormeli::closeDevice(pCard->hDevice);
        pCard->hDevice = INVALID_HANDLE_VALUE;
    }

    sim::Card& simCard = machine.addCard();
    sim::Decoder& decoder = simCard.component<sim::Decoder>();
    sim::DriverState& driver = simCard.component<sim::DriverState>();
    TORMELI_Card* pCard = nullptr;
};

// Holds a mutex on a thread of its own from construction to destruction, with handshakes on both
// ends, so that a test can see what a call does while another thread holds the card lock.
class OtherThreadHolds {
public:
    explicit OtherThreadHolds(HANDLE hMutex)
        : m_taken(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_done(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
          m_thread([this, hMutex] {
              WaitForSingleObject(hMutex, INFINITE);
              SetEvent(m_taken);
              WaitForSingleObject(m_done, INFINITE);
              ReleaseMutex(hMutex);
          })
    {
        WaitForSingleObject(m_taken, INFINITE);
    }
    ~OtherThreadHolds()
    {
        SetEvent(m_done);
        m_thread.join();
        CloseHandle(m_taken);
        CloseHandle(m_done);
    }

private:
    HANDLE m_taken;
    HANDLE m_done;
    std::thread m_thread;
};
