// The contact sheet of `theme preview`: its measures and colours, its lines of
// text, the cards of apps laid out in rows, and what a view on it shows.
#pragma once

#include <UIKit/UIKit.h>
#include <plat/render/Bitmap.h>
#include <plat/springboard/HomeScreen.h>

#include <SpringBoard/SpringBoard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simcli::theme::sheet {

// The sheet's measures, in points.
inline constexpr double kMargin = 28;
inline constexpr double kTile = 76;  // the square an icon sits on
inline constexpr double kIconInset = (kTile - sb::kIconPoints) / 2;
inline constexpr double kSlot = 88;     // one icon's column
inline constexpr double kCardGap = 18;  // between two apps
inline constexpr double kMaxRowWidth = 8 * kSlot + 3 * kCardGap;
inline constexpr double kHeader = 74;
inline constexpr double kRowHeight = kTile + 70;
inline constexpr double kFooter = 40;
// A sheet larger than this many pixels a side is drawn at a lower scale.
inline constexpr double kMaxPixelsASide = 16000;
// An animated sheet's frames are kept to this many pixels.
inline constexpr double kMaxGifFramePixels = 4.5e6;

struct Palette {
    UIColorRef background, primary, secondary, warning, lightTile, darkTile;
};
Palette paletteFor(bool dark);

// A line of text in `frame`, shrunk (to 7 pt at least) and then cut in the middle
// until it fits the width.
void addText(UIView* parent, std::string text, CGRect frame, double size, bool bold, UIColor* colour,
             NSString* alignment = kCAAlignmentCenter);

// "0.4 s", "1.25 s".
std::string seconds(double v);

// What one icon view shows, for the lines beneath it.
struct Shown {
    enum { Animated, Still, Nothing, OverBudget } what = Nothing;
    size_t frames = 0;
    double loop = 0;  // one loop, by the player's delays
    unsigned long loopCount = 0;
};
Shown shownOnSheet(SBIconImageView* view);

// One app's place: a column a picture, the sheet's own appearance first.
struct Card {
    std::string bundleId, name;
    std::vector<bool> appearances;  // dark?, the sheet's own first
    double x = 0, y = 0;
    double width() const { return static_cast<double>(appearances.size()) * kSlot; }
};
// Cards in rows, left to right; the sheet's content width.
double layOut(std::vector<Card>& cards);

// "Wednesday 2025-12-24", on the device's clock.
std::string todayText();

// The sheet's pixels as the GIF writer takes them.
std::vector<uint8_t> rgbaOf(const plat::render::Bitmap& bmp);

}  // namespace simcli::theme::sheet
