/*
 * Renders app icons in two animated styles, neon and aurora, as GIF frames, single stills or a
 * sampler sheet. Everything is drawn in a unit square: renderThemeIcon scales the canvas to
 * pixels, looks up the app's artwork and hands its hue and a phase to the renderer of the style,
 * which paints a backdrop first and the glyph over it. Phase runs from 0 towards 1 over a loop,
 * and the motion made here repeats after one whole phase, so the loop closes without a jump. The
 * preview sheet goes its own way but shares the backdrops and the neon ink.
 */
#include <algorithm>
#include <cmath>

#include "Art.h"
#include "SampleGen.h"

namespace sim::sample {

namespace {
using art::RGB;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTau = 2 * kPi;

// Smooth swell with a period of one phase: pulse(0) is 0, pulse(0.25) is 0.5, pulse(0.5) is 1 and
// pulse(1) is 0 again.
double pulse(double phase, double offset = 0) { return 0.5 - 0.5 * std::cos(kTau * (phase + offset)); }

enum class Style { Neon, Aurora };

Style styleFor(const std::string& name) { return name == "aurora" ? Style::Aurora : Style::Neon; }

// The renderers draw this one app's glyph over the full square, unshrunk, and in neon without the
// ring.
bool isCalendar(const std::string& bundleId) { return bundleId == "com.apple.mobilecal"; }

// Draws the glyph shrunk about the centre so it sits inside the theme's frame.
void drawScaledGlyph(cairo_t* cr, const art::AppArt& a, const std::string& bundleId, const art::Ink& ink, double phase,
                     double scale) {
    // Cairo applies the last transform to the coordinates first, so read these upwards: centre to
    // the origin, scale, move back. At a scale of 0.68 the corner (0, 0) lands on 0.5 - 0.34 =
    // 0.16.
    cairo_save(cr);
    cairo_translate(cr, 0.5, 0.5);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -0.5, -0.5);
    art::Ink scaled = ink;
    // A plain number that cairo_scale does not touch, so it must shrink by the same factor: 120
    // becomes 81.6 at 0.68.
    scaled.pixelsPerUnit = ink.pixelsPerUnit * scale;
    art::drawGlyph(cr, a, bundleId, scaled, phase);
    cairo_restore(cr);
}

// Only the glow changes with the phase: from 0.55 to 0.9 in dark mode, from 0.8 to 1.25 in light
// mode. The accent hue lies 190 or 150 degrees away, near the complement of the main one.
art::Ink neonInk(double hue, bool dark, double phase, double pixels) {
    art::Ink ink;
    ink.mode = art::InkMode::Neon;
    ink.pixelsPerUnit = pixels;
    if (dark) {
        ink.neonMain = art::hsv(hue + 15, 0.9, 0.82);
        ink.neonAccent = art::hsv(hue + 190, 0.85, 0.75);
        ink.neonBody = art::hsv(hue, 0.6, 0.035);
        ink.glow = 0.55 + 0.35 * pulse(phase);
    } else {
        ink.neonMain = art::hsv(hue, 0.62, 1.0);
        ink.neonAccent = art::hsv(hue + 150, 0.5, 1.0);
        ink.neonBody = art::hsv(hue, 0.7, 0.13);
        ink.glow = 0.8 + 0.45 * pulse(phase);
    }
    return ink;
}

void neonBackground(cairo_t* cr, double hue, bool dark) {
    const RGB centre = dark ? art::hsv(hue, 0.6, 0.07) : art::hsv(hue, 0.7, 0.2);
    const RGB edge = dark ? art::hsv(hue, 0.4, 0.01) : art::hsv(hue + 20, 0.75, 0.07);
    cairo_pattern_t* p = cairo_pattern_create_radial(0.5, 0.45, 0.05, 0.5, 0.5, 0.75);
    cairo_pattern_add_color_stop_rgb(p, 0, centre.r, centre.g, centre.b);
    cairo_pattern_add_color_stop_rgb(p, 1, edge.r, edge.g, edge.b);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
}

// Segmented ring turning by exactly one segment per loop, so the loop is seamless.
void neonRing(cairo_t* cr, const art::Ink& ink, bool dark, double phase) {
    // Dark: three arcs of 74.4 degrees, one every 120, turning anticlockwise. Light: eight arcs of
    // 31.5 degrees, one every 45, turning clockwise. After a loop each arc stands where its
    // neighbour began.
    const int segments = dark ? 3 : 8;
    const double step = kTau / segments;
    const double span = dark ? step * 0.62 : step * 0.7;
    const double turn = step * phase * (dark ? -1 : 1);
    const double radius = 0.43;
    cairo_new_path(cr);
    cairo_arc(cr, 0.5, 0.5, radius, 0, kTau);
    cairo_set_line_width(cr, 0.012);
    art::setColour(cr, ink.neonAccent, 0.18);
    cairo_stroke(cr);
    for (int i = 0; i < segments; ++i) {
        const double a = turn + i * step - kPi / 2;
        // With a current point left over, cairo_arc would first draw a straight line from it to
        // the start of the arc.
        cairo_new_path(cr);
        cairo_arc(cr, 0.5, 0.5, radius, a, a + span);
        art::glowStroke(cr, ink, ink.neonAccent, 0.02);
    }
}

void renderNeon(cairo_t* cr, const art::AppArt& a, const std::string& bundleId, bool dark, double phase,
                double pixels) {
    neonBackground(cr, a.hue, dark);
    const art::Ink ink = neonInk(a.hue, dark, phase, pixels);
    if (isCalendar(bundleId)) {
        art::drawGlyph(cr, a, bundleId, ink, phase);
        return;
    }
    neonRing(cr, ink, dark, phase);
    // At 0.68 the glyph's square reaches 0.34 from the centre along each axis, inside the ring's
    // radius of 0.43.
    drawScaledGlyph(cr, a, bundleId, ink, phase, 0.68);
}

struct AuroraPalette {
    RGB top, bottom, blobs[3];
};

// In dark mode the first cloud is a fixed green and the third stays violet, since hue / 12 moves
// it only from 268 to 298 as the hue goes from 0 to 360; the second takes the app's own hue. In
// light mode all the colours follow the hue.
AuroraPalette auroraPalette(double hue, bool dark) {
    if (dark)
        return {art::hsv(hue + 10, 0.7, 0.2),
                art::hsv(hue + 40, 0.8, 0.07),
                {art::hsv(158, 0.8, 0.6), art::hsv(hue, 0.7, 0.5), art::hsv(268 + hue / 12, 0.65, 0.6)}};
    // Saturated enough that the white glyph keeps its contrast on every hue.
    return {art::hsv(hue - 20, 0.5, 0.95),
            art::hsv(hue + 30, 0.72, 0.8),
            {art::hsv(hue - 50, 0.62, 0.93), art::hsv(hue + 45, 0.66, 0.9), art::hsv(hue + 110, 0.5, 0.92)}};
}

// Three soft colour clouds orbiting the centre; each completes a whole orbit per loop.
void auroraBackground(cairo_t* cr, double hue, bool dark, double phase) {
    const AuroraPalette pal = auroraPalette(hue, dark);
    cairo_pattern_t* base = cairo_pattern_create_linear(0, 0, 0.4, 1);
    cairo_pattern_add_color_stop_rgb(base, 0, pal.top.r, pal.top.g, pal.top.b);
    cairo_pattern_add_color_stop_rgb(base, 1, pal.bottom.r, pal.bottom.g, pal.bottom.b);
    cairo_set_source(cr, base);
    cairo_paint(cr);
    cairo_pattern_destroy(base);
    for (int i = 0; i < 3; ++i) {
        // The clouds start a third of a turn apart and the middle one runs backwards; a whole turn
        // in either direction ends where it began.
        const double a = kTau * (phase * (i == 1 ? -1 : 1) + i / 3.0);
        const double x = 0.5 + 0.3 * std::cos(a), y = 0.5 + 0.26 * std::sin(a);
        const RGB& c = pal.blobs[i];
        const double alpha = dark ? 0.75 : 0.7;
        cairo_pattern_t* p = cairo_pattern_create_radial(x, y, 0, x, y, 0.62);
        for (int s = 0; s <= 5; ++s) {
            const double t = s / 5.0;
            // Six stops trace a bell curve: in dark mode the opacity falls from 0.75 at the centre
            // to about 0.023 at the rim. Cairo extends the last stop outwards, so that trace of
            // colour also covers the area beyond the rim.
            cairo_pattern_add_color_stop_rgba(p, t, c.r, c.g, c.b, alpha * std::exp(-3.5 * t * t));
        }
        cairo_set_source(cr, p);
        cairo_paint(cr);
        cairo_pattern_destroy(p);
    }
    if (dark) {
        // A faint curtain band sweeping sideways, the aurora's signature. Stacked
        // translucent strokes give it soft edges (no hard line under the icon's text).
        const double sway = 0.08 * std::sin(kTau * phase);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        for (int k = 0; k < 8; ++k) {
            cairo_move_to(cr, -0.1, 0.43 + sway);
            cairo_curve_to(cr, 0.35, 0.23 - sway, 0.65, 0.61 + sway, 1.1, 0.39 - sway);
            // The widths shrink from 0.4 to 0.05 along one curve, so the strokes pile up towards
            // the middle: opacity rises from 0.035 at the edge to 1 - 0.965^8, about 0.25.
            cairo_set_line_width(cr, 0.4 * (1 - k / 8.0));
            cairo_set_source_rgba(cr, 0.55, 1.0, 0.8, 0.035);
            cairo_stroke(cr);
        }
    }
}

void renderAurora(cairo_t* cr, const art::AppArt& a, const std::string& bundleId, bool dark, double phase,
                  double pixels) {
    auroraBackground(cr, a.hue, dark, phase);
    art::Ink ink;
    ink.mode = art::InkMode::Mono;
    ink.pixelsPerUnit = pixels;
    if (isCalendar(bundleId)) art::drawGlyph(cr, a, bundleId, ink, phase);
    else drawScaledGlyph(cr, a, bundleId, ink, phase, 0.7);
}

// Save and restore undo the scale, so themeIconFrames can call this repeatedly on one context
// without the scales multiplying.
void renderThemeIcon(cairo_t* cr, Style style, const std::string& bundleId, bool dark, double phase, int pixels) {
    cairo_save(cr);
    cairo_scale(cr, pixels, pixels);
    const art::AppArt a = art::artFor(bundleId);
    if (style == Style::Aurora) renderAurora(cr, a, bundleId, dark, phase, pixels);
    else renderNeon(cr, a, bundleId, dark, phase, pixels);
    cairo_restore(cr);
}

plat::gif::RGBAFrame toFrame(cairo_surface_t* surface) {
    // Cairo may hold drawing back, so it must be flushed before the pixels are read directly.
    cairo_surface_flush(surface);
    plat::gif::RGBAFrame f;
    f.width = cairo_image_surface_get_width(surface);
    f.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    f.rgba.resize(size_t(f.width) * f.height * 4);
    for (int y = 0; y < f.height; ++y) {
        // Each pixel is read as one native 32-bit word with red in bits 16 to 23, so the shifts
        // below work on any byte order. Rows are stride bytes apart, which need not equal width *
        // 4.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < f.width; ++x) {
            // Frames are painted over an opaque backdrop, so premultiplied equals straight.
            const uint32_t p = row[x];
            uint8_t* out = &f.rgba[(size_t(y) * f.width + x) * 4];
            out[0] = uint8_t(p >> 16);
            out[1] = uint8_t(p >> 8);
            out[2] = uint8_t(p);
            out[3] = 255;
        }
    }
    return f;
}

// Phase 0 is also the first frame of themeIconFrames; for neon it is the dimmest point of the
// glow.
bool renderStill(Style style, const std::string& bundleId, bool dark, const std::string& hostPath, int pixels) {
    if (pixels <= 0 || pixels > 4096) return false;
    art::Canvas canvas(pixels, pixels);
    if (!canvas.ok()) return false;
    renderThemeIcon(canvas.cr, style, bundleId, dark, 0.0, pixels);
    return canvas.ok() && art::writePNG(canvas.surface, hostPath);
}
}  // namespace

// styleFor does not read this list, so a new style has to be added in both places.
const std::vector<std::string>& themeStyles() {
    static const std::vector<std::string> styles = {"neon", "aurora"};
    return styles;
}

std::vector<plat::gif::RGBAFrame> themeIconFrames(const std::string& themeStyle, const std::string& bundleId, bool dark,
                                                  int pixels, int frameCount) {
    std::vector<plat::gif::RGBAFrame> frames;
    // A size or count out of range gives an empty list, as a failed canvas does; writeThemeGIF
    // takes that as failure.
    if (pixels <= 0 || pixels > 4096 || frameCount <= 0 || frameCount > 240) return frames;
    const Style style = styleFor(themeStyle);
    art::Canvas canvas(pixels, pixels);
    if (!canvas.ok()) return frames;
    for (int i = 0; i < frameCount; ++i) {
        // One canvas serves all the frames, so each starts by wiping the last. The restore also
        // drops the CLEAR operator, which would otherwise make the drawing erase instead of paint.
        cairo_save(canvas.cr);
        cairo_set_operator(canvas.cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(canvas.cr);
        cairo_restore(canvas.cr);
        // The phase stops short of 1: with 12 frames the last is 11/12. A frame at 1 would repeat
        // the backdrop and ring of frame 0 and make the loop stutter.
        renderThemeIcon(canvas.cr, style, bundleId, dark, double(i) / frameCount, pixels);
        frames.push_back(toFrame(canvas.surface));
        // About a second and a quarter per loop whatever the frame count.
        frames.back().delayCentiseconds = std::max(2, 120 / frameCount);
    }
    return frames;
}

bool writeThemeStillPNG(const std::string& themeStyle, const std::string& bundleId, bool dark,
                        const std::string& hostPath, int pixels) {
    return renderStill(styleFor(themeStyle), bundleId, dark, hostPath, pixels);
}

bool writeThemePreviewPNG(const std::string& themeStyle, const std::string& hostPath, int pixels) {
    if (pixels <= 0 || pixels > 4096) return false;
    const Style style = styleFor(themeStyle);
    art::Canvas canvas(pixels, pixels);
    if (!canvas.ok()) return false;
    cairo_t* cr = canvas.cr;
    cairo_scale(cr, pixels, pixels);
    const double hue = style == Style::Neon ? 300 : 200;
    if (style == Style::Neon) neonBackground(cr, hue, false);
    else auroraBackground(cr, hue, false, 0.0);
    // Four of the theme's icons, as a sampler.
    const char* ids[] = {"com.apple.MobileSMS", "com.apple.Music", "com.apple.weather", "com.apple.mobileslideshow"};
    for (int i = 0; i < 4; ++i) {
        const art::AppArt a = art::artFor(ids[i]);
        // The remainder picks the column and the quotient the row: i = 3 gives (0.72, 0.72), the
        // lower right.
        const double cx = 0.28 + 0.44 * (i % 2), cy = 0.28 + 0.44 * (i / 2);
        // Phase 0.5 is the peak of pulse, so the neon icons appear at their strongest glow, 1.25.
        art::Ink ink = style == Style::Neon ? neonInk(a.hue, false, 0.5, pixels) : art::Ink{};
        if (style == Style::Aurora) {
            ink.mode = art::InkMode::Mono;
            art::roundedRect(cr, cx - 0.19, cy - 0.19, 0.38, 0.38, 0.09);
            art::setColour(cr, {1, 1, 1}, 0.16);
            cairo_fill(cr);
        }
        cairo_save(cr);
        // Centres a square 0.4 wide on (cx, cy). The ink's resolution is set to match: 48 pixels
        // per unit on a 120-pixel sheet.
        cairo_translate(cr, cx - 0.5 * 0.4, cy - 0.5 * 0.4);
        cairo_scale(cr, 0.4, 0.4);
        ink.pixelsPerUnit = pixels * 0.4;
        art::drawGlyph(cr, a, ids[i], ink, 0.0);
        cairo_restore(cr);
    }
    return canvas.ok() && art::writePNG(canvas.surface, hostPath);
}

}  // namespace sim::sample
