// Pictures against the square the home screen draws an icon in.
#include "lint/Checks.h"
#include "lint/Wording.h"

#include <simcli/Device.h>

#include <plat/springboard/HomeScreen.h>

#include <algorithm>

namespace simcli::theme::lint {

namespace {

// The sample home screen draws an icon at this many pixels: its size in points on
// the sample screen's scale.
constexpr double kDrawnPixels = sb::kIconPoints * kSampleScreenScale;

}  // namespace

void noteIconSize(Context& c, const std::string& file, int width, int height) {
    if (width != height)
        c.add(Level::Warning, "icon-size", file, std::to_string(width) + "x" + std::to_string(height) + ", not square",
              "drawn " + c.contentMode + " the " + number(sb::kIconPoints) + " x " + number(sb::kIconPoints) +
                  " pt square of the icon");
    if (std::min(width, height) < kDrawnPixels) c.small[{width, height}].push_back(file);
}

// Icons smaller than they are drawn, one finding a size.
void checkSmallIcons(Context& c) {
    for (auto& [size, files] : c.small) {
        const auto [width, height] = size;
        const int side = std::min(width, height);
        const double factor = kDrawnPixels / side;
        std::string which = files.size() == 1 ? files[0] : std::string(kIcons);
        std::string what = files.size() == 1 ? "" : plural(files.size(), "icon is", "icons are") + " ";
        c.add(side * 3 >= kDrawnPixels * 2 ? Level::Note : Level::Warning, "icon-size", which,
              what + std::to_string(width) + "x" + std::to_string(height) + ", smaller than the " +
                  number(kDrawnPixels) + " x " + number(kDrawnPixels) + " px an icon is drawn at (" +
                  number(sb::kIconPoints) + " pt on the sample " + number(kSampleScreenScale) + "x screen)",
              "scaled up " + number(factor, 2) + "x, so it looks soft on a " + number(kSampleScreenScale) + "x screen" +
                  (side * 3 >= kDrawnPixels * 2 ? " (sharp at 2x)" : ""));
    }
}

}  // namespace simcli::theme::lint
