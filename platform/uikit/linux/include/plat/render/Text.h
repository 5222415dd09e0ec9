#pragma once

#include <string>

#include "plat/render/Geometry.h"

namespace plat::render {

struct Font {
    std::string family = "DejaVu Sans";
    double pointSize = 12;
    bool bold = false;
};

// Single-line layout size in points: advance width and logical line height, exactly as the
// renderer lays the text out. Independent of the output scale (no hinting, 72 dpi).
// Invalid UTF-8 is replaced, not rejected; a non-positive or non-finite size measures {0,0}.
Size measureText(const std::string& utf8, const Font& font);

}  // namespace plat::render
