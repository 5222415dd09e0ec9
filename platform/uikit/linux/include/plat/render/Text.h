#pragma once

#include <string>

#include "plat/render/Geometry.h"

namespace plat::render {

// The family name that stands for the device's system font: drawn in the nearest
// open face, with the faces that draw the scripts and emoji it lacks, and spaced
// as the system spaces its own face at each size.
inline constexpr const char* kSystemFontFamily = ".AppleSystemUIFont";

struct Font {
    std::string family = "DejaVu Sans";
    double pointSize = 12;
    bool bold = false;
    int weight = 0;  // 100 to 900 (600 semibold); 0 takes regular or bold by `bold`
};

// The extra space the system font puts after each character at a size, in points.
double systemFontTracking(double pointSize);

// Single-line layout size in points: advance width and logical line height, exactly as the
// renderer lays the text out. Independent of the output scale (no hinting, 72 dpi).
// Invalid UTF-8 is replaced, not rejected; a non-positive or non-finite size measures {0,0}.
Size measureText(const std::string& utf8, const Font& font);

}  // namespace plat::render
