/*
 * Paints a synthetic gradient wallpaper with cairo and saves it as a PNG. The one exported
 * function fills the canvas with a diagonal gradient, adds five soft blobs, lays two translucent
 * ribbons over them and passes the surface to the PNG writer. The helpers draw on the same cairo
 * context with translucent colours, so the order of the calls decides what tints what. Positions
 * are fractions of the picture, which lets one composition fit each accepted size.
 */
#include <algorithm>
#include <cmath>

#include "Art.h"
#include "SampleGen.h"

namespace sim::sample {

namespace {
using art::RGB;

struct Blob {
    double x, y, radius;  // fractions of width, height and the longer side
    uint32_t colour;
    double alpha;
};

// The radius follows the longer side, so a blob stays round on any aspect: 0.7 on a 1000 by 2000
// picture gives 1400 pixels. Outside the circle cairo repeats the last stop, whose alpha is
// b.alpha * exp(-4), about 0.01 for 0.55.
void paintBlob(cairo_t* cr, double w, double h, const Blob& b) {
    const double r = b.radius * std::max(w, h);
    const RGB c = art::hex(b.colour);
    cairo_pattern_t* p = cairo_pattern_create_radial(b.x * w, b.y * h, 0, b.x * w, b.y * h, r);
    // Several stops approximate a gaussian falloff: no visible rim.
    for (int i = 0; i <= 6; ++i) {
        const double t = i / 6.0;
        cairo_pattern_add_color_stop_rgba(p, t, c.r, c.g, c.b, b.alpha * std::exp(-4.0 * t * t));
    }
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
}

// A broad translucent ribbon sweeping across the picture.
void paintRibbon(cairo_t* cr, double w, double h, double y0, double y1, double bend, uint32_t colour, double alpha) {
    const RGB c = art::hex(colour);
    cairo_move_to(cr, 0, y0 * h);
    cairo_curve_to(cr, w * 0.35, (y0 - bend) * h, w * 0.65, (y1 + bend) * h, w, y1 * h);
    cairo_line_to(cr, w, (y1 + 0.18) * h);
    cairo_curve_to(cr, w * 0.65, (y1 + bend + 0.2) * h, w * 0.35, (y0 - bend + 0.22) * h, 0, (y0 + 0.2) * h);
    cairo_close_path(cr);
    // The fade runs straight down from y0 to y1 + 0.2, not along the curve. With 0.42 and 0.3 it
    // reaches zero alpha at half the height.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y0 * h, 0, (y1 + 0.2) * h);
    cairo_pattern_add_color_stop_rgba(p, 0, c.r, c.g, c.b, alpha);
    cairo_pattern_add_color_stop_rgba(p, 1, c.r, c.g, c.b, 0);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}
}  // namespace

bool writeWallpaperPNG(const std::string& hostPath, int widthPx, int heightPx, bool dark) {
    if (widthPx <= 0 || heightPx <= 0 || widthPx > 8192 || heightPx > 8192) return false;
    art::Canvas canvas(widthPx, heightPx);
    if (!canvas.ok()) return false;
    cairo_t* cr = canvas.cr;
    const double w = widthPx, h = heightPx;

    const RGB top = art::hex(dark ? 0x141a3a : 0xfde7dc);
    const RGB bottom = art::hex(dark ? 0x06070f : 0xd9e4ff);
    cairo_pattern_t* base = cairo_pattern_create_linear(0, 0, w * 0.3, h);
    cairo_pattern_add_color_stop_rgb(base, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(base, 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(cr, base);
    cairo_paint(cr);
    cairo_pattern_destroy(base);

    const Blob light[] = {{0.15, 0.12, 0.7, 0xffb39a, 0.55},
                          {0.95, 0.35, 0.65, 0xc9a8ff, 0.5},
                          {0.1, 0.75, 0.6, 0x9fd8ff, 0.5},
                          {0.8, 0.95, 0.55, 0xffd0ea, 0.55},
                          {0.55, 0.5, 0.4, 0xfff3e0, 0.4}};
    const Blob night[] = {{0.1, 0.1, 0.7, 0x3a2a8f, 0.65},
                          {0.95, 0.4, 0.6, 0x0f5b78, 0.55},
                          {0.2, 0.78, 0.6, 0x6a2a7a, 0.5},
                          {0.85, 0.92, 0.5, 0x1b3f8f, 0.6},
                          {0.5, 0.48, 0.35, 0x2b6f8a, 0.25}};
    // Both tables need the same length: the conditional then yields an array, which the range-for
    // can walk, instead of a bare pointer.
    for (const Blob& b : dark ? night : light) paintBlob(cr, w, h, b);
    paintRibbon(cr, w, h, 0.42, 0.3, 0.12, dark ? 0x7d6cff : 0xffffff, dark ? 0.16 : 0.35);
    paintRibbon(cr, w, h, 0.62, 0.58, -0.1, dark ? 0x38c6d9 : 0xffc4b0, dark ? 0.1 : 0.22);
    return canvas.ok() && art::writePNG(canvas.surface, hostPath);
}

}  // namespace sim::sample
