/*
 * Simulates the snapshot transfers of a card. A prepare request settles a frame size by the
 * current size rule and keeps it in m_lastSize; SNAP_FRAME then renders the scene through the
 * decoder registers as they stand at that moment. After CONTINUOUS_SNAP, the next SNAP_FRAME fills
 * the buffer with several frames, spaced by the size of the last prepare, so the prepare has to
 * come first. Settings and counters are shared under m_mutex, which is released while a frame is
 * rendered and while the hook runs.
 */
#include "frames.h"

#include <algorithm>

#include "decoder.h"

namespace sim {

namespace {

// Joins a low byte with the low nibble of the next register; the high nibble is dropped. Registers
// 0xD0 and 0x12 give 0x2D0, which is 720.
DWORD word12(const Decoder& d, BYTE low)
{
    return d.reg(low) | (DWORD(d.reg(BYTE(low + 1)) & 0x0F) << 8);
}

constexpr uint64_t roundUp(uint64_t value, uint64_t unit)
{
    // An exact multiple stays as it is: 1024 in units of 512 stays 1024, while 1000 becomes 1024.
    return (value + unit - 1) / unit * unit;
}

}  // namespace

FrameSource::FrameSource(Card& card) : m_card(card), m_decoder(card.component<Decoder>())
{
    card.setHandler(PREPARE_CAMERA, [this](Request& r) { onPrepare(r); });
    card.setHandler(PREPARE_GRAB, [this](Request& r) { onPrepare(r); });
    card.setHandler(SNAP_FRAME, [this](Request& r) { onSnapFrame(r); });
    card.setHandler(CONTINUOUS_SNAP, [this](Request& r) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_setups.emplace_back(r.inWord(0), r.inWord(1));
        m_continuousArmed = true;
        r.reply(0, 0);
    });
}

FrameSource::Shape FrameSource::shape() const
{
    const Decoder& d = m_decoder;
    Shape s{};
    s.grey = (d.reg(147) & 0x07) == 4;
    s.x = word12(d, 148);
    s.inWidth = word12(d, 150);
    s.y = word12(d, 152);
    s.w = word12(d, 156);
    s.h = word12(d, 158);
    s.v = d.reg(176) | (DWORD(d.reg(177)) << 8);
    s.crFirst = (s.x & 1) != 0;
    const uint64_t odd = s.w & 1;
    s.lineStep = s.grey ? s.w + odd : 2 * uint64_t(s.w) + 2 * odd;
    // The rounding shows when a field is no multiple of 512: luminance with h 240 and w 360 gives
    // 86400 bytes, so the second field starts at 86528. Colour with w 720 gives 345600, already a
    // multiple, and a total size of 691200.
    s.secondField = s.grey ? roundUp(uint64_t(s.h) * s.w, 512) : roundUp(2 * uint64_t(s.h) * s.w, 512);
    s.size = s.secondField + s.h * s.lineStep;
    return s;
}

void FrameSource::setScene(Scene scene)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scene = std::move(scene);
}

void FrameSource::answerDecoderSize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sizeRule = SizeRule::Decoder;
}

void FrameSource::answerFrameSize(DWORD size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sizeRule = SizeRule::Fixed;
    m_fixedSize = size;
}

void FrameSource::answerExactSize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sizeRule = SizeRule::Exact;
}

DWORD FrameSource::lastAnsweredSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSize;
}

void FrameSource::failSnaps(DWORD driverCode, int times, DWORD winError)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < times; ++i)
        m_failures.push_back({driverCode, winError});
}

void FrameSource::onSnap(std::function<void(const Request&)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

int FrameSource::framesWritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_framesWritten;
}

std::vector<std::pair<DWORD, DWORD>> FrameSource::continuousSetups() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_setups;
}

void FrameSource::onPrepare(Request& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_sizeRule) {
    case SizeRule::Decoder:
        m_lastSize = DWORD(std::min<uint64_t>(shape().size, MAXDWORD));
        break;
    case SizeRule::Fixed:
        m_lastSize = m_fixedSize;
        break;
    case SizeRule::Exact:
        // This product is computed in 32 bits and wraps for large requests. A request for 720 by
        // 480 answers 1382400.
        m_lastSize = 4 * request.inWord(0) * request.inWord(1);
        break;
    }
    request.reply(0, 0);
    request.reply(1, m_lastSize);
}

void FrameSource::renderFrame(BYTE* out, uint64_t length) const
{
    const Shape s = shape();
    const Decoder::Signal signal = m_decoder.signal(m_decoder.selectedInput());
    const int inputLines = signal.hz60 ? 480 : 576;
    Scene scene = Scene::flat(Scene::kBlack);
    // The lock covers just the copy of the scene. Callers must not hold m_mutex here, because a
    // std::mutex cannot be locked twice by one thread.
    if (signal.present) {
        std::lock_guard<std::mutex> lock(m_mutex);
        scene = m_scene;
    }

    auto put = [&](uint64_t offset, BYTE value) {
        if (offset < length)
            out[offset] = value;
    };
    auto sample = [&](int64_t x, int64_t line) {
        if (x < 0 || x >= Scene::kWidth || line < 0 || line >= inputLines)
            return Scene::kBlack;
        return scene.at(int(x), int(line), inputLines);
    };
    const uint64_t pixels = s.w + (s.w & 1);  // whole groups: the odd line's last pair
    for (int field = 0; field < 2; ++field) {
        const uint64_t base = field == 0 ? 0 : s.secondField;
        const int parity = field == 0 ? 1 : 0;  // offset 0: odd frame lines
        for (uint64_t j = 0; j < s.h; ++j) {
            const int64_t fieldLine = int64_t(s.y) - 21 + int64_t(j * s.v / 1024);
            const int64_t line = 2 * fieldLine + parity;
            const uint64_t lineStart = base + j * s.lineStep;
            if (lineStart >= length)
                break;
            for (uint64_t i = 0; i < pixels; ++i) {
                const int64_t x = int64_t(s.x) - 2 + int64_t(i * s.inWidth / (s.w ? s.w : 1));
                const Pixel p = sample(x, line);
                if (s.grey) {
                    put(lineStart + i, p.y);
                } else if (i % 2 == 0) {
                    // Two pixels share four bytes and the chroma of the even one. Pixel 2 starts
                    // its group at byte 4, and pixel 3 puts only its luminance, at byte 7.
                    const uint64_t g = lineStart + 2 * i;
                    put(g, s.crFirst ? p.cr : p.cb);
                    put(g + 1, p.y);
                    put(g + 2, s.crFirst ? p.cb : p.cr);
                } else {
                    put(lineStart + 2 * i + 1, p.y);
                }
            }
        }
    }
}

void FrameSource::onSnapFrame(Request& request)
{
    std::optional<Failure> failure;
    bool continuous = false;
    DWORD frameSize = 0;
    std::function<void(const Request&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failures.empty()) {
            failure = m_failures.front();
            m_failures.erase(m_failures.begin());
        }
        // The flag is used up here even when this request is about to fail, so a retry after a
        // scripted failure writes a single frame.
        continuous = std::exchange(m_continuousArmed, false);
        frameSize = m_lastSize;
        // The hook is copied so that it can run without the lock and may itself call methods of
        // this class that take it.
        hook = m_hook;
    }
    int written = 0;
    if (!failure) {
        if (continuous) {
            // Slots of the page-rounded frame size; the last frame is cut at the buffer's end.
            SYSTEM_INFO info;
            GetSystemInfo(&info);
            // The minimum of 1 keeps the slot from being zero, which would make the loop below
            // endless. With 4096-byte pages, a frame of 691200 bytes takes a slot of 692224.
            const uint64_t slot = roundUp(std::max<DWORD>(frameSize, 1), info.dwPageSize);
            for (uint64_t at = 0; at < request.outLength; at += slot, ++written)
                renderFrame(request.out + at,
                            std::min<uint64_t>(frameSize, request.outLength - at));
        } else {
            renderFrame(request.out, request.outLength);
            written = 1;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_framesWritten += written;
    }
    if (hook)
        hook(request);
    if (failure) {
        m_card.driverLastError = failure->driverCode;
        request.fail(failure->winError);
    }
}

}  // namespace sim
