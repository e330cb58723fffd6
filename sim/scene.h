// What the camera shows: a picture at the decoder's input resolution, 720 pixels by 480 or 576
// frame lines (60 Hz or 50 Hz fields), as luminance and chroma per pixel. The decoder samples it
// through its window and scaler registers.
//
//   frames.setScene(sim::Scene::rectangle({100, 60, 620, 420}, sim::Scene::kWhite, sim::Scene::kBlack));
//   frames.setScene(sim::Scene::coded());   // every pixel tells its line and column
#pragma once

#include <windows.h>

#include <functional>

namespace sim {

struct Pixel {
    BYTE y, cb, cr;
    bool operator==(const Pixel& o) const { return y == o.y && cb == o.cb && cr == o.cr; }
};

class Scene {
public:
    static constexpr int kWidth = 720;
    static constexpr Pixel kBlack = {16, 128, 128};
    static constexpr Pixel kWhite = {235, 128, 128};

    // The pixel at column x of frame line `line` of a picture of `lines` lines.
    using Generator = std::function<Pixel(int x, int line, int lines)>;
    explicit Scene(Generator generator) : m_generator(std::move(generator)) {}

    Pixel at(int x, int line, int lines) const { return m_generator(x, line, lines); }

    // Eight vertical colour bars (white, yellow, cyan, green, magenta, red, blue, black).
    static Scene testPattern();
    static Scene flat(Pixel pixel);
    // `inside` within [left, right) x [top, bottom) (pixels, frame lines), `border` elsewhere.
    static Scene rectangle(RECT box, Pixel inside, Pixel border);
    // Y = line bits 0-7; Cb = line bits 8-9 in bits 0-1 and column bits 8-9 in bits 2-3;
    // Cr = column bits 0-7. Frame line parity is the field: even lines are the top field.
    static Scene coded();

    struct Position {
        int line;
        int column;
    };
    // The line and column a coded pixel came from (the column of a CbYCrY group's first pixel).
    static Position decodeCoded(BYTE y, BYTE cb, BYTE cr);

private:
    Generator m_generator;
};

}  // namespace sim
