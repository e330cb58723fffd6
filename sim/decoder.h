// The card's video decoder behind the driver's I2C requests: a 256-byte register file that a test
// seeds, a log of every register access in order, and the two status registers driven by a
// signal model per input.
//
//   sim::Decoder& decoder = card.component<sim::Decoder>();
//   decoder.seed(2, 0xA7);
//   decoder.setSignal(1, {/*present*/ false});
//   decoder.failRead(31, sim::Outcome::fail(ERROR_GEN_FAILURE));
//
// Status registers: reads of register 30 carry the selected input's colour-standard code in bits 0
// and 1, reads of register 31 carry "no signal" in bit 6 and "60 Hz fields" in bit 5; the other
// bits are the register file's. The selected input is taken from register 2 as the library writes
// it: bit 0 is the input number, bit 3 the input kind, so input index = kind * 2 + number (0..3).
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "machine.h"

namespace sim {

class Decoder : public Component {
public:
    explicit Decoder(Card& card);

    // What the decoder detects on one input.
    struct Signal {
        bool present = true;     // clear: bit 6 of register 31 is set
        BYTE standard = 0;       // colour-standard code, bits 0 and 1 of register 30
        bool hz60 = true;        // set: bit 5 of register 31
    };
    static constexpr int kInputs = 4;

    // --- the register file ---
    void seed(BYTE reg, BYTE value);
    void seed(std::initializer_list<std::pair<BYTE, BYTE>> values);
    BYTE reg(BYTE reg) const;   // the register file as it stands (status registers unmodelled)
    BYTE selectedInput() const; // from register 2: kind * 2 + number

    // --- the signal model, changeable at any time from any thread ---
    void setSignal(int input, Signal signal);
    void setSignalAll(Signal signal);  // the same signal on every input
    Signal signal(int input) const;

    // --- the access log: every request that reached the decoder, in order ---
    struct Access {
        BYTE reg;
        BYTE value;   // written, or answered
        bool write;
        bool operator==(const Access& o) const
        {
            return reg == o.reg && value == o.value && write == o.write;
        }
    };
    std::vector<Access> accesses() const;
    std::vector<Access> writes() const;
    // The value of the last write to a register, or -1 when it was never written.
    int lastWrite(BYTE reg) const;
    void clearAccesses();

    // --- failures, one I2C request at a time ---
    // The next `times` reads (writes) of `reg` get `outcome` instead of the decoder's answer. A
    // failed request never reaches the decoder: the register file and the log stay as they were.
    void failRead(BYTE reg, Outcome outcome, int times = 1);
    void failWrite(BYTE reg, Outcome outcome, int times = 1);
    // The read (write) of `reg` whose 0-based index among the decoder's reads (writes) of that
    // register, counted from the card's creation, is `occurrence`. Requests claimed by scriptAt
    // are not counted, and clearScripts on the card stops the counting.
    void failReadAt(BYTE reg, int occurrence, Outcome outcome);
    void failWriteAt(BYTE reg, int occurrence, Outcome outcome);
    // Every I2C request from now on (until the card's clearScripts).
    void failAll(Outcome outcome);

private:
    void onRead(Request& request);
    void onWrite(Request& request);
    BYTE readLocked(BYTE reg) const;
    // Occurrence counts per (code, register) of the requests seen so far; the counting script
    // calls this for every I2C request before any other script is asked.
    void tally(DWORD code, DWORD reg);
    int seen(DWORD code, DWORD reg) const;

    Card& m_card;
    mutable std::mutex m_mutex;
    BYTE m_regs[256] = {};
    Signal m_signals[kInputs];
    std::vector<Access> m_log;
    std::map<std::pair<DWORD, DWORD>, int> m_seen;
};

}  // namespace sim
