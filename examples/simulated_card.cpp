// The simulated card: a machine with one card whose camera shows colour bars and a grey ramp
// framed by a white line, inside a black border, so that automatic cropping has a picture to find.
#include "simulated_card.h"

#include "frames.h"
#include "machine.h"
#include "scene.h"

namespace {

// The picture inside the border, in input pixels and frame lines (60 Hz fields: 480 lines).
constexpr RECT kPicture = {88, 48, 616, 432};
constexpr int kOutline = 6;

sim::Pixel testPicture(int x, int line)
{
    // Yellow, cyan, green, magenta, red, blue.
    static constexpr sim::Pixel kBars[6] = {
        {210, 16, 146}, {170, 166, 16}, {145, 54, 34}, {106, 202, 222}, {81, 90, 240}, {41, 240, 110},
    };
    const int left = kPicture.left + kOutline, right = kPicture.right - kOutline;
    const int top = kPicture.top + kOutline, bottom = kPicture.bottom - kOutline;
    if (x < left || x >= right || line < top || line >= bottom)
        return sim::Scene::kWhite;  // the outline
    const int column = (x - left) * 6 / (right - left);
    if (line < top + (bottom - top) * 2 / 3)
        return kBars[column];
    const int ramp = 16 + (x - left) * (235 - 16) / (right - left);
    return sim::Pixel{BYTE(ramp), 128, 128};
}

}  // namespace

extern "C" int installSimulatedCard(void)
{
    // Lives for the rest of the process, as a card stays plugged in.
    static sim::Machine* machine = new sim::Machine();
    sim::Card& card = machine->addCard();
    card.component<sim::FrameSource>().setScene(sim::Scene([](int x, int line, int lines) {
        // The same picture at 50 Hz, its lines scaled to the taller frame.
        const int scaled = line * 480 / lines;
        const bool inside = x >= kPicture.left && x < kPicture.right &&
                            scaled >= kPicture.top && scaled < kPicture.bottom;
        return inside ? testPicture(x, scaled) : sim::Scene::kBlack;
    }));
    return 1;
}
