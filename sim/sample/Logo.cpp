// The settings bundle's artwork: the banner logo and the Settings app's row icon.
#include "Art.h"
#include "SampleGen.h"

#include <cmath>

namespace sim::sample {

namespace {

using namespace art;

// The mark: a rounded tile in the banner's blue with a white "M" whose middle
// stroke is a filmstrip of three frames, an icon that moves.
void drawMark(cairo_t* cr, double x, double y, double size) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, size, size);
    roundedRect(cr, 0, 0, 1, 1, 0.225);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 1, 1);
    cairo_pattern_add_color_stop_rgb(fill, 0, 71 / 255.0, 177 / 255.0, 228 / 255.0);
    cairo_pattern_add_color_stop_rgb(fill, 1, 5 / 255.0, 86 / 255.0, 83 / 255.0);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);

    // A soft highlight along the top edge, as on a home-screen icon.
    roundedRect(cr, 0.04, 0.03, 0.92, 0.45, 0.2);
    cairo_pattern_t* shine = cairo_pattern_create_linear(0, 0, 0, 0.5);
    cairo_pattern_add_color_stop_rgba(shine, 0, 1, 1, 1, 0.28);
    cairo_pattern_add_color_stop_rgba(shine, 1, 1, 1, 1, 0);
    cairo_set_source(cr, shine);
    cairo_fill(cr);
    cairo_pattern_destroy(shine);

    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 0.095);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, 0.24, 0.74);
    cairo_line_to(cr, 0.24, 0.28);
    cairo_line_to(cr, 0.5, 0.58);
    cairo_line_to(cr, 0.76, 0.28);
    cairo_line_to(cr, 0.76, 0.74);
    cairo_stroke(cr);

    // Three frames under the "M", fading in as an animation does.
    for (int i = 0; i < 3; ++i) {
        roundedRect(cr, 0.31 + i * 0.135, 0.8, 0.1, 0.075, 0.02);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.45 + 0.25 * i);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

}  // namespace

bool writeBundleLogoPNG(const std::string& hostPath) {
    // 3 pixels a point for a 130-point banner on the device's screen.
    const int w = 1170, h = 390;
    Canvas canvas(w, h);
    if (!canvas.ok()) return false;
    cairo_t* cr = canvas.cr;
    const double mark = 270;
    const double markX = 90, markY = (h - mark) / 2;
    // A shadow under the tile lifts it off the gradient.
    for (int i = 6; i >= 1; --i) {
        cairo_save(cr);
        cairo_translate(cr, markX - i * 1.5, markY + 6 - i * 1.5 + 8);
        cairo_scale(cr, mark + i * 3, mark + i * 3);
        roundedRect(cr, 0, 0, 1, 1, 0.225);
        cairo_restore(cr);
        cairo_set_source_rgba(cr, 0, 0.15, 0.2, 0.03);
        cairo_fill(cr);
    }
    drawMark(cr, markX, markY, mark);
    const RGB ink = hex(0x053835);
    const double textX = markX + mark + 50;
    const double wordWidth = w - textX - 70;
    centredText(cr, "Morvane", textX + wordWidth / 2, h * 0.44, 124, true, ink, -1);
    centredText(cr, "ANIMATED ICONS  \xC2\xB7  QUELLIX", textX + wordWidth / 2, h * 0.71, 31, false, hex(0x0B5E7A), 5);
    return writePNG(canvas.surface, hostPath);
}

bool writeBundleIconPNG(const std::string& hostPath, int pixels) {
    Canvas canvas(pixels, pixels);
    if (!canvas.ok()) return false;
    drawMark(canvas.cr, 0, 0, pixels);
    return writePNG(canvas.surface, hostPath);
}

}  // namespace sim::sample
