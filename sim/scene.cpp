/*
 * Builds pictures as small functions that compute a pixel from its column and frame line on
 * demand, so no frame is stored; decodeCoded undoes the packing that coded applies.
 */
#include "scene.h"

namespace sim {

Scene Scene::testPattern()
{
    static constexpr Pixel kBars[8] = {
        {235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
        {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128},
    };
    // Each bar is 90 columns wide: x = 89 gives 712 / 720 = 0, x = 90 gives 1. The mask keeps the
    // index inside the table.
    return Scene([](int x, int, int) { return kBars[(x * 8 / kWidth) & 7]; });
}

Scene Scene::flat(Pixel pixel)
{
    return Scene([pixel](int, int, int) { return pixel; });
}

Scene Scene::rectangle(RECT box, Pixel inside, Pixel border)
{
    return Scene([=](int x, int line, int) {
        bool in = x >= box.left && x < box.right && line >= box.top && line < box.bottom;
        return in ? inside : border;
    });
}

Scene Scene::coded()
{
    return Scene([](int x, int line, int) {
        return Pixel{BYTE(line & 0xFF), BYTE(((line >> 8) & 3) | (((x >> 8) & 3) << 2)),
                     BYTE(x & 0xFF)};
    });
}

Scene::Position Scene::decodeCoded(BYTE y, BYTE cb, BYTE cr)
{
    return {y | ((cb & 3) << 8), cr | (((cb >> 2) & 3) << 8)};
}

}  // namespace sim
