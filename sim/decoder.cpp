/*
 * Answers the card's I2C read and write requests from a register file, while tests steer it from
 * the side. A write stores its byte and a read returns it, except that registers 30 and 31 get
 * some bits computed from the selected input's signal at the moment of the read. Both handlers
 * append to the access log. Injected failures are scripts on the card, matched by register and,
 * for the "At" variants, by a running count. One mutex guards registers, signals, log and counts,
 * so tests may call in while requests run.
 */
#include "decoder.h"

#include <cstdio>

namespace sim {

namespace {

constexpr BYTE kRegInput = 2;
constexpr BYTE kRegStandard = 30;
constexpr BYTE kRegStatus = 31;
constexpr BYTE kStandardMask = 0x03;
constexpr BYTE kNoSignalBit = 0x40;
constexpr BYTE kField60Bit = 0x20;

}  // namespace

// The handlers and the counting script capture this object, so it must outlive their use by the
// card.
Decoder::Decoder(Card& card) : m_card(card)
{
    card.setHandler(READ_I2C, [this](Request& r) { onRead(r); });
    card.setHandler(WRITE_I2C, [this](Request& r) { onWrite(r); });
    // Counts every I2C request by register before any other script is asked, for failReadAt and
    // failWriteAt. It never claims a request.
    for (DWORD code : {READ_I2C, WRITE_I2C})
        card.scriptWhen(
            code,
            [this, code](const Request& r) {
                tally(code, r.inWord(0));
                return false;
            },
            Outcome::answer(), -1);
}

void Decoder::seed(BYTE reg, BYTE value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_regs[reg] = value;
}

void Decoder::seed(std::initializer_list<std::pair<BYTE, BYTE>> values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [reg, value] : values)
        m_regs[reg] = value;
}

BYTE Decoder::reg(BYTE reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_regs[reg];
}

BYTE Decoder::selectedInput() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    BYTE r2 = m_regs[kRegInput];
    // Bit 3 weighs 2 and bit 0 weighs 1: 0xA7 has bit 3 clear and bit 0 set, giving input 1, while
    // 0x09 gives input 3.
    return BYTE(((r2 >> 3) & 1) * 2 + (r2 & 1));
}

// The index is not checked, so it must lie in 0 to kInputs - 1.
void Decoder::setSignal(int input, Signal signal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signals[input] = signal;
}

void Decoder::setSignalAll(Signal signal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Signal& s : m_signals)
        s = signal;
}

Decoder::Signal Decoder::signal(int input) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signals[input];
}

std::vector<Decoder::Access> Decoder::accesses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

std::vector<Decoder::Access> Decoder::writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Access> result;
    for (const Access& a : m_log)
        if (a.write)
            result.push_back(a);
    return result;
}

// Searches the log from its newest entry. Seeded values are not in the log, and entries dropped by
// clearAccesses no longer count.
int Decoder::lastWrite(BYTE reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it)
        if (it->write && it->reg == reg)
            return it->value;
    return -1;
}

// Leaves the registers and the occurrence counts alone, so failReadAt and failWriteAt keep
// counting from where they were.
void Decoder::clearAccesses()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

void Decoder::failRead(BYTE reg, Outcome outcome, int times)
{
    m_card.scriptWhen(
        READ_I2C, [reg](const Request& r) { return r.inWord(0) == reg; }, std::move(outcome),
        times);
}

void Decoder::failWrite(BYTE reg, Outcome outcome, int times)
{
    m_card.scriptWhen(
        WRITE_I2C, [reg](const Request& r) { return r.inWord(0) == reg; }, std::move(outcome),
        times);
}

void Decoder::failReadAt(BYTE reg, int occurrence, Outcome outcome)
{
    // The counting script has already counted this request: it is number seen - 1.
    m_card.scriptWhen(
        READ_I2C,
        [this, reg, occurrence](const Request& r) {
            // With occurrence 0, the first read has raised the count to 1, and 1 - 1 matches. The
            // mutex is not recursive, so this relies on tally having released it before seen locks
            // it.
            return r.inWord(0) == reg && seen(READ_I2C, reg) - 1 == occurrence;
        },
        std::move(outcome));
}

void Decoder::failWriteAt(BYTE reg, int occurrence, Outcome outcome)
{
    m_card.scriptWhen(
        WRITE_I2C,
        [this, reg, occurrence](const Request& r) {
            return r.inWord(0) == reg && seen(WRITE_I2C, reg) - 1 == occurrence;
        },
        std::move(outcome));
}

void Decoder::failAll(Outcome outcome)
{
    // The first call gets a copy because the outcome is still needed for the second, which may
    // take it by move.
    m_card.scriptAlways(READ_I2C, outcome);
    m_card.scriptAlways(WRITE_I2C, std::move(outcome));
}

void Decoder::tally(DWORD code, DWORD reg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_seen[{code, reg}];
}

int Decoder::seen(DWORD code, DWORD reg) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_seen.find({code, reg});
    return it == m_seen.end() ? 0 : it->second;
}

// The caller must hold m_mutex. The computed bits go into the returned value only, never back into
// m_regs.
BYTE Decoder::readLocked(BYTE reg) const
{
    BYTE value = m_regs[reg];
    if (reg != kRegStandard && reg != kRegStatus)
        return value;
    BYTE r2 = m_regs[kRegInput];
    const Signal& s = m_signals[((r2 >> 3) & 1) * 2 + (r2 & 1)];
    if (reg == kRegStandard)
        return BYTE((value & ~kStandardMask) | (s.standard & kStandardMask));
    // Both modelled bits are cleared first so that stored ones cannot leak through: a stored 0xFF
    // with a present 50 Hz signal reads as 0x9F.
    value = BYTE(value & ~(kNoSignalBit | kField60Bit));
    if (!s.present)
        value |= kNoSignalBit;
    if (s.hz60)
        value |= kField60Bit;
    return value;
}

void Decoder::onRead(Request& r)
{
    DWORD reg = r.inWord(0);
    // Checked before narrowing to BYTE, since register 256 would otherwise wrap to 0 and be
    // answered as a valid access.
    if (reg > 0xFF) {
        char text[80];
        std::snprintf(text, sizeof text, "READ_I2C of register %lu", static_cast<unsigned long>(reg));
        m_card.machine().noteProtocolError(text);
        r.driverFail(1);
        return;
    }
    BYTE value;
    {
        // Reading and logging under one lock keeps the log in the order the registers were
        // accessed. The lock ends before the reply.
        std::lock_guard<std::mutex> lock(m_mutex);
        value = readLocked(BYTE(reg));
        m_log.push_back({BYTE(reg), value, false});
    }
    r.reply(0, 0);
    r.reply(1, value);
}

void Decoder::onWrite(Request& r)
{
    DWORD reg = r.inWord(0);
    DWORD value = r.inWord(1);
    if (reg > 0xFF || value > 0xFF) {
        char text[80];
        std::snprintf(text, sizeof text, "WRITE_I2C of register %lu with value %lu",
                      static_cast<unsigned long>(reg), static_cast<unsigned long>(value));
        m_card.machine().noteProtocolError(text);
        r.driverFail(1);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Registers 30 and 31 accept writes too, but their modelled bits are replaced again on the
        // next read.
        m_regs[reg] = BYTE(value);
        m_log.push_back({BYTE(reg), BYTE(value), true});
    }
    r.reply(0, 0);
}

}  // namespace sim
