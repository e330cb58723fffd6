// The card's DMA engine for snapshots: it answers the driver's prepare requests with a frame size
// and writes frames that the decoder shapes from a scene.
//
//   sim::FrameSource& frames = card.component<sim::FrameSource>();
//   frames.setScene(sim::Scene::coded());
//   frames.answerFrameSize(0x80000000);      // the next prepare requests answer this size
//   frames.failSnaps(21);                    // the next SNAP_FRAME fails; GET_LAST_ERROR says 21
//
// A frame as the decoder delivers it, from the registers at the moment of the transfer: the
// format (bits 0-2 of register 147: 4 is luminance only, else CbYCrY), w (156/157) pixels and h
// (158/159) lines per field, sampled from the window that X (148/149, less 2), the input width
// (150/151), Y (152/153, less 21 field lines) and the vertical increment v (176/177, 1024 = 1:1)
// cut out of the scene. Both fields are written: the field of odd frame lines from offset 0, the
// field of even frame lines (the picture's top line) from offset F. Each line takes P bytes
// (2w, or w in luminance, plus one pixel's bytes when w is odd); F = ceil(2h x w / 512) x 512 in
// colour and ceil(h x w / 512) x 512 in luminance. A colour group is Cb Y0 Cr Y1, or Cr Y0 Cb Y1
// when X is odd. With no signal on the selected input the frame is black.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "machine.h"
#include "scene.h"

namespace sim {

class Decoder;

class FrameSource : public Component {
public:
    explicit FrameSource(Card& card);

    // The frame the decoder's registers describe now.
    struct Shape {
        bool grey;
        bool crFirst;        // chroma order of a colour group: Cr Y0 Cb Y1
        DWORD x, inWidth, y, v;
        DWORD w, h;          // pixels per line, lines per field
        uint64_t lineStep;   // P
        uint64_t secondField;  // F
        uint64_t size;       // F + h x P: both fields
    };
    Shape shape() const;

    void setScene(Scene scene);

    // --- the frame size the prepare requests answer ---
    void answerDecoderSize();          // the shape's size (the default)
    void answerFrameSize(DWORD size);  // this size, from now on
    void answerExactSize();            // 4 x width x line count of each request (32-bit)
    DWORD lastAnsweredSize() const;

    // --- transfers ---
    // The next `times` SNAP_FRAME requests fail with `winError` and write nothing; the driver's
    // last error (GET_LAST_ERROR) becomes `driverCode`.
    void failSnaps(DWORD driverCode, int times = 1, DWORD winError = ERROR_INTERNAL_ERROR);
    // Called inside every SNAP_FRAME, after the frame is written (before a failure is reported).
    void onSnap(std::function<void(const Request&)> hook);
    int framesWritten() const;

    // The two words of every CONTINUOUS_SNAP, in order. Each one makes the next SNAP_FRAME fill
    // the caller's buffer with frames in slots of the page-rounded frame size, clipped to its
    // length.
    std::vector<std::pair<DWORD, DWORD>> continuousSetups() const;

    // Writes one frame as SNAP_FRAME does, never past `length` bytes. For the grab engine too.
    void renderFrame(BYTE* out, uint64_t length) const;

private:
    void onPrepare(Request& request);
    void onSnapFrame(Request& request);

    Card& m_card;
    Decoder& m_decoder;
    mutable std::mutex m_mutex;
    Scene m_scene = Scene::testPattern();
    enum class SizeRule { Decoder, Fixed, Exact } m_sizeRule = SizeRule::Decoder;
    DWORD m_fixedSize = 0;
    DWORD m_lastSize = 0;
    struct Failure {
        DWORD driverCode, winError;
    };
    std::vector<Failure> m_failures;
    std::function<void(const Request&)> m_hook;
    std::vector<std::pair<DWORD, DWORD>> m_setups;
    bool m_continuousArmed = false;
    int m_framesWritten = 0;
};

}  // namespace sim
