#include <algorithm>
#include <cmath>

#include "Internal.h"
#include "plat/render/Node.h"

namespace plat::render {

using namespace detail;

namespace {

// Each corner is a quarter superellipse |x|^n + |y|^n = 1 spanning kExtent * radius along
// both edges. With n > 2 the curvature falls to zero where the corner meets the straight
// edge, which gives the continuous look of app icons; the pair below puts the 45-degree
// point where a circular corner of the same radius would have it.
constexpr double kExponent = 3.5;
constexpr double kExtent = 1.6;
constexpr int kSegments = 24;

// Corner around centre (cx, cy); (sx, sy) points from the centre towards the corner.
// Runs from the vertical edge (t = 0) to the horizontal one, or the other way round.
void corner(cairo_t* cr, double cx, double cy, double sx, double sy, double p, bool towardsVertical) {
    const double e = 2 / kExponent;
    for (int i = 0; i <= kSegments; ++i) {
        const int k = towardsVertical ? kSegments - i : i;
        const double t = (M_PI / 2) * k / kSegments;
        const double u = std::pow(std::cos(t), e), v = std::pow(std::sin(t), e);
        cairo_line_to(cr, cx + sx * p * u, cy + sy * p * v);
    }
}

}  // namespace

void continuousRoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
    if (!cr || !std::isfinite(x) || !std::isfinite(y) || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h))
        return;
    const double half = std::min(w, h) / 2;
    const double r = std::isfinite(radius) ? std::clamp(radius, 0.0, half) : 0.0;
    const double p = std::min(kExtent * r, half);
    if (p <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Clockwise from the top edge.
    cairo_new_sub_path(cr);
    cairo_move_to(cr, x + p, y);
    corner(cr, x + w - p, y + p, +1, -1, p, true);
    corner(cr, x + w - p, y + h - p, +1, +1, p, false);
    corner(cr, x + p, y + h - p, -1, +1, p, true);
    corner(cr, x + p, y + p, -1, -1, p, false);
    cairo_close_path(cr);
}

void roundedIconPath(cairo_t* cr, double x, double y, double w, double h) {
    continuousRoundedRectPath(cr, x, y, w, h, 0.225 * std::min(w, h));
}

std::shared_ptr<Bitmap> clipToRoundedRect(const Bitmap& src, int outW, int outH, double radiusFraction) {
    const double frac = std::isfinite(radiusFraction) ? std::clamp(radiusFraction, 0.0, 0.5) : 0.0;
    return Bitmap::draw(outW, outH, [&](cairo_t* cr) {
        SurfacePtr surf = sourceSurface(src);
        if (cairo_surface_status(surf.get()) != CAIRO_STATUS_SUCCESS) return;
        continuousRoundedRectPath(cr, 0, 0, outW, outH, frac * std::min(outW, outH));
        cairo_scale(cr, double(outW) / src.width(), double(outH) / src.height());
        cairo_set_source_surface(cr, surf.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_fill(cr);
    });
}

}  // namespace plat::render
