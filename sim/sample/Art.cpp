/*
 * Turns shapes described by intent into cairo drawing for three ink modes, and supplies the colour
 * maths, paths, text and file output around that. A caller lays a path on the context, then calls
 * a paint function such as fill or knock, which picks colour and operator from the Ink's mode and
 * uses the path up. Neon painting ends in glowStroke, which replays one path at several widths.
 * The cairo context is the shared state: path, source, line style and matrix pass through it from
 * call to call, so the order of calls matters.
 */
#include "Art.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace sim::sample::art {

namespace {
constexpr double kPi = 3.14159265358979323846;

// fmod keeps the sign of its input, so a negative remainder gets one turn added: -kPi / 2 becomes
// 1.5 * kPi.
double normAngle(double a) {
    a = std::fmod(a, 2 * kPi);
    return a < 0 ? a + 2 * kPi : a;
}

// True when angle x lies on the clockwise arc from a1 to a2.
bool arcContains(double a1, double a2, double x) { return normAngle(x - a1) <= normAngle(a2 - a1); }

// Mono has just white to draw with, so tones differ there by opacity.
double toneAlpha(Tone t) {
    switch (t) {
        case Tone::Main:
            return 1.0;
        case Tone::Accent:
            return 0.88;
        case Tone::Soft:
            return 0.55;
    }
    return 1.0;
}

const RGB kWhite{1, 1, 1};

}  // namespace

// Neon tube: wide faint halo, tighter glow, saturated core, hot white centre.
void glowStroke(cairo_t* cr, const Ink& ink, const RGB& c, double width) {
    // cairo_stroke clears the path, and the tube is stroked five times, so a copy is kept and
    // appended again before each pass.
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    struct Pass {
        double widthScale, alpha;
    };
    // Widest and faintest first, so the tighter passes land on top. Width 0.026 at glow 1 gives
    // halo widths of 0.143, 0.0884 and 0.052.
    const Pass passes[] = {{5.5, 0.07}, {3.4, 0.12}, {2.0, 0.22}};
    for (const Pass& p : passes) {
        cairo_append_path(cr, path);
        // Glow changes the width mildly but the alpha in full: at glow 0 the halo keeps 0.75 of
        // its width and is fully transparent.
        cairo_set_line_width(cr, width * p.widthScale * (0.75 + 0.25 * ink.glow));
        setColour(cr, c, std::clamp(p.alpha * ink.glow, 0.0, 1.0));
        cairo_stroke(cr);
    }
    // The core and the centre ignore ink.glow, so a tube dimmed to 0 still shows its line.
    cairo_append_path(cr, path);
    cairo_set_line_width(cr, width);
    setColour(cr, c);
    cairo_stroke(cr);
    cairo_append_path(cr, path);
    cairo_set_line_width(cr, width * 0.38);
    setColour(cr, mix(c, kWhite, 0.7), 0.85);
    cairo_stroke(cr);
    cairo_path_destroy(path);
}

namespace {
constexpr double kNeonLine = 0.026;

// The body goes first and keeps the path for the outline. In the other order the body would cover
// the inner half of the tube.
void neonBodyThenOutline(cairo_t* cr, const Ink& ink, const RGB& c) {
    setColour(cr, ink.neonBody);
    cairo_fill_preserve(cr);
    glowStroke(cr, ink, c, kNeonLine);
}
}  // namespace

// Bits above the low 24 are ignored. 0xff9500 gives r 1, g 149 / 255 and b 0.
RGB hex(uint32_t v) { return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0}; }

// Hue is wrapped first, so callers may pass sums past 360 or negative values. c is the spread
// between the strongest and weakest channel, and m lifts all three so that the strongest equals v.
// Hue 120 with s and v at 1 gives c 1, x 0, m 0, which is pure green.
RGB hsv(double h, double s, double v) {
    h = std::fmod(h, 360.0);
    if (h < 0) h += 360.0;
    const double c = v * s;
    const double x = c * (1 - std::fabs(std::fmod(h / 60.0, 2.0) - 1));
    const double m = v - c;
    double r = 0, g = 0, b = 0;
    if (h < 60) {
        r = c;
        g = x;
    } else if (h < 120) {
        r = x;
        g = c;
    } else if (h < 180) {
        g = c;
        b = x;
    } else if (h < 240) {
        g = x;
        b = c;
    } else if (h < 300) {
        r = x;
        b = c;
    } else {
        r = c;
        b = x;
    }
    return {r + m, g + m, b + m};
}

// t is not clamped: 0 gives a, 1 gives b, and values outside that range extrapolate.
RGB mix(const RGB& a, const RGB& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void setColour(cairo_t* cr, const RGB& c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// 32-bit FNV-1a, where the unsigned wrap-around is part of the hash. Generated icons take their
// look from this value, so changing the constants or the order of the two steps would redraw them.
// The unsigned char keeps bytes above 0x7f from being sign-extended.
uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char ch : s) {
        h ^= ch;
        h *= 16777619u;
    }
    return h;
}

// Mono ignores the colour and multiplies alpha by the tone's, so Soft at alpha 0.5 is drawn at
// 0.275. Neon ignores both colour and alpha, and draws Soft like Main.
void fill(cairo_t* cr, const Ink& ink, Tone tone, const RGB& colour, double alpha) {
    switch (ink.mode) {
        case InkMode::Colour:
            setColour(cr, colour, alpha);
            cairo_fill(cr);
            break;
        case InkMode::Mono:
            setColour(cr, kWhite, toneAlpha(tone) * alpha);
            cairo_fill(cr);
            break;
        case InkMode::Neon:
            neonBodyThenOutline(cr, ink, tone == Tone::Accent ? ink.neonAccent : ink.neonMain);
            break;
    }
}

void stroke(cairo_t* cr, const Ink& ink, Tone tone, const RGB& colour, double width, double alpha) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    switch (ink.mode) {
        case InkMode::Colour:
            cairo_set_line_width(cr, width);
            setColour(cr, colour, alpha);
            cairo_stroke(cr);
            break;
        case InkMode::Mono:
            cairo_set_line_width(cr, width);
            setColour(cr, kWhite, toneAlpha(tone) * alpha);
            cairo_stroke(cr);
            break;
        case InkMode::Neon:
            // Broad line art would lose its tube look, so the width is capped at 0.0325: a 0.075
            // stroke shrinks to that, a 0.02 one stays.
            glowStroke(cr, ink, tone == Tone::Accent ? ink.neonAccent : ink.neonMain,
                       std::min(width, kNeonLine * 1.25));
            break;
    }
}

void knock(cairo_t* cr, const Ink& ink, const RGB& colour) {
    switch (ink.mode) {
        case InkMode::Colour:
            setColour(cr, colour);
            cairo_fill(cr);
            break;
        case InkMode::Mono:
            cairo_save(cr);
            // CLEAR erases whatever the path covers, whatever the source. The save and restore
            // bring the old operator back, or later fills would erase too.
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_fill(cr);
            cairo_restore(cr);
            break;
        case InkMode::Neon:
            neonBodyThenOutline(cr, ink, ink.neonAccent);
            break;
    }
}

void knockStroke(cairo_t* cr, const Ink& ink, const RGB& colour, double width) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    switch (ink.mode) {
        case InkMode::Colour:
            cairo_set_line_width(cr, width);
            setColour(cr, colour);
            cairo_stroke(cr);
            break;
        case InkMode::Mono:
            cairo_save(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_set_line_width(cr, width);
            cairo_stroke(cr);
            cairo_restore(cr);
            break;
        case InkMode::Neon:
            // The cap here is kNeonLine itself, a little finer than in stroke, as these are
            // details on top of a shape.
            glowStroke(cr, ink, ink.neonAccent, std::min(width, kNeonLine));
            break;
    }
}

// The radius is limited to half the shorter side, so a large r gives a capsule. The straight edges
// come from cairo, which joins the end of one arc to the start of the next.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 1.5 * kPi);
    cairo_close_path(cr);
}

// Without the new sub-path, cairo_arc would draw a line from the current point to the circle.
void circle(cairo_t* cr, double cx, double cy, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_close_path(cr);
}

// The matrix bends a unit circle into shape while the path is built, and is restored before
// painting so that a stroke keeps an even width. The path survives the restore. Both radii must be
// non-zero, as cairo rejects a scale of 0.
void ellipse(cairo_t* cr, double cx, double cy, double rx, double ry, double angle) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, angle);
    cairo_scale(cr, rx, ry);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_close_path(cr);
    cairo_restore(cr);
}

namespace {
// Upper intersection of two overlapping circles.
void upperIntersection(const Circle& a, const Circle& b, double& px, double& py) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double d = std::hypot(dx, dy);
    // along is the distance from a's centre to the chord through both crossings, and h is half
    // that chord. Two radii of 5 with centres 6 apart give along 3 and h 4. The centres must
    // differ, since d divides.
    const double along = (a.r * a.r - b.r * b.r + d * d) / (2 * d);
    const double h = std::sqrt(std::max(0.0, a.r * a.r - along * along));
    const double mx = a.x + along * dx / d, my = a.y + along * dy / d;
    const double x1 = mx - h * dy / d, y1 = my + h * dx / d;
    const double x2 = mx + h * dy / d, y2 = my - h * dx / d;
    // y grows downwards, so the smaller y is the upper point.
    if (y1 < y2) {
        px = x1;
        py = y1;
    } else {
        px = x2;
        py = y2;
    }
}

// Same construction as upperIntersection, but both points are kept. With b to the right of a,
// p[0], p[1] is the lower one on screen.
void bothIntersections(const Circle& a, const Circle& b, double p[4]) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double d = std::hypot(dx, dy);
    const double along = (a.r * a.r - b.r * b.r + d * d) / (2 * d);
    const double h = std::sqrt(std::max(0.0, a.r * a.r - along * along));
    const double mx = a.x + along * dx / d, my = a.y + along * dy / d;
    p[0] = mx - h * dy / d;
    p[1] = my + h * dx / d;
    p[2] = mx + h * dy / d;
    p[3] = my - h * dx / d;
}
}  // namespace

void cloudPath(cairo_t* cr, const std::vector<Circle>& bumps, double baseY) {
    if (bumps.empty()) return;
    cairo_new_sub_path(cr);
    const Circle& first = bumps.front();
    const double fdy = baseY - first.y;
    // The minus sign picks the left of the two points where the first circle meets the base line.
    // With y 0.62, r 0.12 and base 0.72 the start is about 124 degrees.
    double start = std::atan2(fdy, -std::sqrt(std::max(0.0, first.r * first.r - fdy * fdy)));
    for (size_t i = 0; i < bumps.size(); ++i) {
        const Circle& c = bumps[i];
        double end;
        double nextStart = 0;
        if (i + 1 < bumps.size()) {
            double px, py;
            // The crossing ends this arc and, seen from the next centre, starts the next one, so
            // the arcs meet without a gap.
            upperIntersection(c, bumps[i + 1], px, py);
            end = std::atan2(py - c.y, px - c.x);
            nextStart = std::atan2(py - bumps[i + 1].y, px - bumps[i + 1].x);
        } else {
            const double dy = baseY - c.y;
            end = std::atan2(dy, std::sqrt(std::max(0.0, c.r * c.r - dy * dy)));
        }
        while (end <= start) end += 2 * kPi;
        // Growing angles run clockwise on screen, so the outline goes from the left over the top
        // to the right.
        cairo_arc(cr, c.x, c.y, c.r, start, end);
        start = nextStart;
    }
    // Closing draws the flat base back to the first circle.
    cairo_close_path(cr);
}

void crescentPath(cairo_t* cr, const Circle& a, const Circle& b) {
    double p[4];
    bothIntersections(a, b, p);
    const double phi = std::atan2(b.y - a.y, b.x - a.x);
    // Pointing from b towards a, this direction picks the right arc on both circles: the far edge
    // of a, and the edge of b that cuts into a.
    const double away = phi + kPi;
    const double t1 = std::atan2(p[1] - a.y, p[0] - a.x);
    const double t2 = std::atan2(p[3] - a.y, p[2] - a.x);
    cairo_new_sub_path(cr);
    // Goes from the first crossing to the second by whichever way passes the far point. With t1 at
    // 60, t2 at 300 and away at 180 degrees, the clockwise sweep of 240 holds 180 and is taken.
    if (arcContains(t1, t2, away)) cairo_arc(cr, a.x, a.y, a.r, t1, t1 + normAngle(t2 - t1));
    else cairo_arc_negative(cr, a.x, a.y, a.r, t1, t1 - normAngle(t1 - t2));
    // Back along b, from the second crossing to the first, which completes the outline.
    const double s2 = std::atan2(p[3] - b.y, p[2] - b.x);
    const double s1 = std::atan2(p[1] - b.y, p[0] - b.x);
    if (arcContains(s2, s1, away)) cairo_arc(cr, b.x, b.y, b.r, s2, s2 + normAngle(s1 - s2));
    else cairo_arc_negative(cr, b.x, b.y, b.r, s2, s2 - normAngle(s2 - s1));
    cairo_close_path(cr);
}

void drawGlyph(cairo_t* cr, const AppArt& art, const std::string& bundleId, const Ink& ink, double phase) {
    cairo_save(cr);
    cairo_push_group(cr);
    // artFor leaves the glyph null for an id outside its table. The hash then picks the shape, so
    // one id keeps one look.
    if (art.glyph) art.glyph(cr, ink, phase);
    else generatedGlyph(cr, ink, fnv1a(bundleId));
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_restore(cr);
}

void centredText(cairo_t* cr, const std::string& text, double cx, double cy, double pixelSize, bool bold,
                 const RGB& colour, double letterSpacingPx) {
    cairo_save(cr);
    // Drops the caller's scale and translation, so positions count from the surface's origin.
    cairo_identity_matrix(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // Unhinted metrics keep glyph placement independent of the pixel size.
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), opts);
    cairo_font_options_destroy(opts);
    // The layout must be told that its context's font options changed, or it may use cached
    // measurements.
    pango_layout_context_changed(layout);

    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(desc, pixelSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    // Spacing is in Pango units, 1024 to the pixel, and truncated: -2.4 becomes -2457. The list
    // owns the attribute, and the layout holds its own reference to the list.
    if (letterSpacingPx != 0) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(int(letterSpacingPx * PANGO_SCALE)));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, text.c_str(), -1);
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    const double x = ink.x / double(PANGO_SCALE), y = ink.y / double(PANGO_SCALE);
    const double w = ink.width / double(PANGO_SCALE), h = ink.height / double(PANGO_SCALE);
    // Centres the visible marks, not the line box. With ink.x 2, width 20 and cx 50 the layout
    // starts at 38, and the marks run from 40 to 60.
    cairo_move_to(cr, cx - x - w / 2, cy - y - h / 2);
    setColour(cr, colour);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

// cairo returns an object in an error state and not null when it fails, so callers check ok()
// afterwards.
Canvas::Canvas(int w, int h) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(surface);
}

Canvas::~Canvas() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
}

bool Canvas::ok() const {
    return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

namespace {
// The error_code overload turns a failure into false, not an exception. An existing folder is no
// error, and a bare file name has no parent to create.
bool ensureParent(const std::string& hostPath) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(hostPath).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    return !ec;
}
}  // namespace

bool writePNG(cairo_surface_t* surface, const std::string& hostPath) {
    if (!ensureParent(hostPath)) return false;
    cairo_surface_flush(surface);
    return cairo_surface_write_to_png(surface, hostPath.c_str()) == CAIRO_STATUS_SUCCESS;
}

bool writeBytes(const std::vector<uint8_t>& bytes, const std::string& hostPath) {
    // Empty data is refused before the file is opened, so an existing file is not truncated.
    if (bytes.empty() || !ensureParent(hostPath)) return false;
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace sim::sample::art
