#pragma once

namespace plat::render {

// Components 0..1, straight (not premultiplied) alpha.
struct Color {
    double r = 0, g = 0, b = 0, a = 0;
};

struct Point {
    double x = 0, y = 0;
};

struct Size {
    double w = 0, h = 0;
};

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
};

}  // namespace plat::render
