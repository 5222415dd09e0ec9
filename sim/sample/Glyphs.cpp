// The sample apps' artwork: a Colour-mode backdrop and a glyph per app.
#include <algorithm>
#include <cmath>
#include <functional>

#include "Art.h"

namespace sim::sample::art {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kTau = 2 * kPi;
const RGB kWhite{1, 1, 1};

double deg(double d) { return d * kPi / 180.0; }
// 0..1..0 over one loop, for pulsing that loops seamlessly.
double pulse(double phase, double offset = 0) { return 0.5 - 0.5 * std::cos(kTau * (phase + offset)); }
// Neon and Mono both count as themed. Glyphs move with phase just in these modes, so a Colour icon
// looks the same at any phase.
bool themed(const Ink& ink) { return ink.mode != InkMode::Colour; }

struct Point2 {
    double x, y;
};
enum class Cover { Path, Surface };
// A linear gradient from `a` at `from` to `b` at `to`, filling the current path or
// painting the whole surface.
void linearGradient(cairo_t* cr, Point2 from, Point2 to, const RGB& a, const RGB& b, Cover cover) {
    cairo_pattern_t* p = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
    cairo_pattern_add_color_stop_rgb(p, 0, a.r, a.g, a.b);
    cairo_pattern_add_color_stop_rgb(p, 1, b.r, b.g, b.b);
    // The end points are read in the user coordinates of this moment, so the gradient follows the
    // matrix in force. The context takes its own reference, which lets the pattern be released
    // below.
    cairo_set_source(cr, p);
    if (cover == Cover::Path) cairo_fill(cr);
    else cairo_paint(cr);
    cairo_pattern_destroy(p);
}

// Runs over y 0 to 1, so the context must already be scaled to the unit square. Beyond those ends
// cairo repeats the end colours.
void verticalGradient(cairo_t* cr, uint32_t top, uint32_t bottom) {
    const RGB a = hex(top), b = hex(bottom);
    linearGradient(cr, {0, 0}, {0, 1}, a, b, Cover::Surface);
}

// The app table holds plain function pointers, which cannot carry colours, so each pair of colours
// needs a function of its own.
#define GRADIENT_BG(name, top, bottom) \
    void name(cairo_t* cr) { verticalGradient(cr, top, bottom); }
GRADIENT_BG(bgWhite, 0xffffff, 0xf1f1f4)
GRADIENT_BG(bgClock, 0x2c2c2e, 0x050505)
GRADIENT_BG(bgSafari, 0xffffff, 0xe2e2e8)
GRADIENT_BG(bgGreen, 0x6cf47e, 0x0cbd30)
GRADIENT_BG(bgMail, 0x3fb4ff, 0x135ff0)
GRADIENT_BG(bgCamera, 0xececf0, 0xa6a6ad)
GRADIENT_BG(bgWeather, 0x52b4ff, 0x1a5ad4)
GRADIENT_BG(bgMusic, 0xff6d88, 0xf5203b)
GRADIENT_BG(bgSettings, 0xdadade, 0x8a8a90)
GRADIENT_BG(bgAppStore, 0x1ccdff, 0x0a5ef5)
GRADIENT_BG(bgPodcasts, 0xdb80ff, 0x8630d4)
GRADIENT_BG(bgCalculator, 0x3a3a3c, 0x111113)
GRADIENT_BG(bgTidepool, 0x3bd8c6, 0x0b6a8e)
GRADIENT_BG(bgNightjar, 0x40379e, 0x0b0a2a)
#undef GRADIENT_BG

void bgNotes(cairo_t* cr) {
    verticalGradient(cr, 0xfffefa, 0xf4f2ea);
    // The band ends at 0.27, and glyphNotes sets its perforation at 0.305, just under it. Move the
    // two together.
    cairo_rectangle(cr, 0, 0, 1, 0.27);
    linearGradient(cr, {0, 0}, {0, 0.27}, {1.0, 0.86, 0.33}, {1.0, 0.78, 0.05}, Cover::Path);
}

void bgMaps(cairo_t* cr) {
    setColour(cr, hex(0xf3efe4));
    cairo_paint(cr);
    // Park, water, then the street grid over them.
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, 0.46, 0);
    cairo_curve_to(cr, 0.42, 0.18, 0.3, 0.36, 0, 0.42);
    cairo_close_path(cr);
    setColour(cr, hex(0xaee0a1));
    cairo_fill(cr);
    cairo_move_to(cr, 1, 0.52);
    cairo_curve_to(cr, 0.8, 0.6, 0.7, 0.82, 0.74, 1);
    cairo_line_to(cr, 1, 1);
    cairo_close_path(cr);
    setColour(cr, hex(0x8fcdf6));
    cairo_fill(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    // Each row is x0, y0, x1, y1, from one edge of the square to another.
    const double streets[][4] = {{0, 0.62, 1, 0.5}, {0.22, 1, 0.4, 0}, {0.62, 0, 0.86, 1}};
    for (const auto& s : streets) {
        cairo_move_to(cr, s[0], s[1]);
        cairo_line_to(cr, s[2], s[3]);
        // A wide darker stroke, then a narrower white one on the same path, leaves a rim of (0.075
        // - 0.055) / 2 = 0.01 on both sides. The path must be preserved between them.
        cairo_set_line_width(cr, 0.075);
        setColour(cr, hex(0xdcd6c8));
        cairo_stroke_preserve(cr);
        cairo_set_line_width(cr, 0.055);
        setColour(cr, kWhite);
        cairo_stroke(cr);
    }
    // The main road comes last so that it runs over the streets, with its rim made the same way.
    cairo_move_to(cr, 0, 0.9);
    cairo_curve_to(cr, 0.4, 0.72, 0.6, 0.3, 1, 0.2);
    cairo_set_line_width(cr, 0.09);
    setColour(cr, hex(0xf0b93a));
    cairo_stroke_preserve(cr);
    cairo_set_line_width(cr, 0.065);
    setColour(cr, hex(0xffd65c));
    cairo_stroke(cr);
}

// ---- glyphs ----

void glyphCalendar(cairo_t* cr, const Ink& ink, double phase) {
    if (!themed(ink)) {
        // centredText ignores the matrix and works in device pixels, so unit positions are scaled
        // by hand. This lines up when the unit square starts at the surface's origin.
        const double px = ink.pixelsPerUnit;
        centredText(cr, "Monday", 0.5 * px, 0.2 * px, 0.13 * px, false, hex(0xff3b30));
        centredText(cr, "17", 0.5 * px, 0.6 * px, 0.46 * px, false, hex(0x1c1c1e), -0.02 * px);
        return;
    }
    // Themes leave the card's top band and centre free: the home screen prints
    // the weekday and the day number over it.
    const double x = 0.1, y = 0.1, s = 0.8, r = 0.14;
    // A faint pane with a brighter rim. It sets its own colours, because fill would make the card
    // solid white and hide anything printed on it in white.
    if (ink.mode == InkMode::Mono) {
        roundedRect(cr, x, y, s, s, r);
        setColour(cr, kWhite, 0.16);
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 0.022);
        setColour(cr, kWhite, 0.7);
        cairo_stroke(cr);
    } else {
        roundedRect(cr, x, y, s, s, r);
        setColour(cr, ink.neonBody);
        cairo_fill(cr);
        roundedRect(cr, x, y, s, s, r);
        cairo_set_line_width(cr, 0.02);
        setColour(cr, ink.neonMain, 0.35);
        cairo_stroke(cr);
        // The offset moves by two whole periods of 0.26 over a loop, so phase 1 looks like phase
        // 0. Its negative sign makes the dashes run forward along the path.
        const double dashes[] = {0.17, 0.09};
        const double period = dashes[0] + dashes[1];
        roundedRect(cr, x, y, s, s, r);
        cairo_set_dash(cr, dashes, 2, -phase * 2 * period);
        glowStroke(cr, ink, ink.neonMain, 0.022);
        // The dash pattern is context state and would otherwise break up the brackets below.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    // Corner brackets breathe in turn.
    const double inset = 0.045, len = 0.13;
    // Corners run clockwise from the top left, and dx, dy point from each corner into the card.
    const double cx[] = {x + inset, x + s - inset, x + s - inset, x + inset};
    const double cy[] = {y + inset, y + inset, y + s - inset, y + s - inset};
    const double dx[] = {1, -1, -1, 1}, dy[] = {1, 1, -1, -1};
    for (int i = 0; i < 4; ++i) {
        // Brightness swings between 0.45 and 1, with each corner a quarter loop from the last: at
        // phase 0 the top left is at 0.45 and the bottom right at 1.
        const double a = 0.45 + 0.55 * pulse(phase, i * 0.25);
        cairo_move_to(cr, cx[i], cy[i] + dy[i] * len);
        cairo_line_to(cr, cx[i], cy[i]);
        cairo_line_to(cr, cx[i] + dx[i] * len, cy[i]);
        if (ink.mode == InkMode::Mono) {
            stroke(cr, ink, Tone::Main, kWhite, 0.03, a);
        } else {
            // stroke ignores alpha in Neon, so the pulse goes into the glow of a copied Ink. Mono
            // has no glow and takes it as alpha.
            Ink lit = ink;
            lit.glow = ink.glow * a;
            stroke(cr, lit, Tone::Accent, kWhite, 0.022);
        }
    }
}

// A dial's ring of `ticks` marks around (c, c), each stroked by `mark`: out of
// `perTurn` positions a turn, every `majorEvery`-th is a major one, which is longer.
void dialTicks(cairo_t* cr, double c, int ticks, int perTurn, int majorEvery, const std::function<void(bool)>& mark) {
    for (int i = 0; i < ticks; ++i) {
        const double a = kTau * i / ticks;
        // The tick is first mapped to its place among perTurn positions, so a thinned-out dial
        // keeps the right majors. With 4 ticks of 12, tick 1 is position 3 and major. With 12 of
        // 36, tick 3 is position 9 and major.
        const bool major = (i * perTurn / ticks) % majorEvery == 0;
        const double r0 = major ? 0.29 : 0.32, r1 = 0.355;
        // Angle 0 points up and grows clockwise, hence sine for x and minus cosine for y.
        cairo_move_to(cr, c + r0 * std::sin(a), c - r0 * std::cos(a));
        cairo_line_to(cr, c + r1 * std::sin(a), c - r1 * std::cos(a));
        // mark has to stroke the path at once, or this tick would be drawn again in the style of
        // the next.
        mark(major);
    }
}

void glyphClock(cairo_t* cr, const Ink& ink, double phase) {
    const double c = 0.5;
    circle(cr, c, c, 0.4);
    fill(cr, ink, Tone::Main, kWhite);
    const RGB dark = hex(0x1c1c1e);
    // Neon keeps four ticks, which all turn out major, since glowing lines need more room than
    // flat ones.
    dialTicks(cr, c, ink.mode == InkMode::Neon ? 4 : 12, 12, 3,
              [&](bool major) { knockStroke(cr, ink, major ? dark : hex(0x8e8e93), major ? 0.028 : 0.02); });
    // Draws a hand at an angle clockwise from twelve. The tail reaches past the centre on the
    // opposite side.
    auto hand = [&](double angle, double len, double tail, double w, const RGB& col) {
        cairo_move_to(cr, c - tail * std::sin(angle), c + tail * std::cos(angle));
        cairo_line_to(cr, c + len * std::sin(angle), c - len * std::cos(angle));
        knockStroke(cr, ink, col, w);
    };
    // The hands show 10:09:31. The hour hand is at 10 * 30 + 9 * 0.5 = 304.5 degrees, the minute
    // hand at 9 * 6 = 54, and the still second hand at 31 * 6 = 186.
    hand(deg(304.5), 0.19, 0.0, 0.042, dark);
    hand(deg(54), 0.29, 0.0, 0.036, dark);
    const RGB orange = hex(0xff9500);
    // One full turn per loop, so the last frame leads back into the first.
    const double seconds = themed(ink) ? kTau * phase : deg(186);
    hand(seconds, 0.32, 0.07, ink.mode == InkMode::Mono ? 0.02 : 0.013, orange);
    // The hub comes last to cover the point where the hands meet.
    circle(cr, c, c, 0.03);
    knock(cr, ink, orange);
}

void glyphSafari(cairo_t* cr, const Ink& ink, double phase) {
    const double c = 0.5;
    circle(cr, c, c, 0.39);
    if (ink.mode == InkMode::Colour) {
        // The gradient runs from the top of the disc to its bottom, 0.5 - 0.39 to 0.5 + 0.39. Like
        // fill, it uses up the path.
        linearGradient(cr, {0, 0.11}, {0, 0.89}, {0.16, 0.72, 1.0}, {0.04, 0.36, 0.92}, Cover::Path);
    } else {
        fill(cr, ink, Tone::Main, kWhite);
    }
    dialTicks(cr, c, ink.mode == InkMode::Neon ? 12 : 36, 36, 9,
              [&](bool major) { knockStroke(cr, ink, kWhite, major ? 0.02 : 0.011); });
    // The needle rests at 45 degrees and sways 14 either way. The sine is 0 at both ends of the
    // loop, so there is no jump.
    const double angle = deg(45) + (themed(ink) ? deg(14) * std::sin(kTau * phase) : 0);
    cairo_save(cr);
    cairo_translate(cr, c, c);
    cairo_rotate(cr, angle);
    // The halves of the needle share the base from -0.06 to 0.06, so in Mono the two cuts join
    // into one needle-shaped hole.
    cairo_move_to(cr, 0, -0.3);
    cairo_line_to(cr, 0.06, 0);
    cairo_line_to(cr, -0.06, 0);
    cairo_close_path(cr);
    knock(cr, ink, hex(0xff3b30));
    cairo_move_to(cr, 0, 0.3);
    cairo_line_to(cr, 0.06, 0);
    cairo_line_to(cr, -0.06, 0);
    cairo_close_path(cr);
    knock(cr, ink, kWhite);
    cairo_restore(cr);
}

void bubblePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
    auto pt = [&](double a, double& x, double& y) {
        x = cx + rx * std::cos(deg(a));
        y = cy + ry * std::sin(deg(a));
    };
    double x1, y1, x2, y2;
    // The tail leaves the ellipse between 110 and 132 degrees, which is the lower left as y points
    // down. Both points are worked out by hand, because the tail is drawn after the scaled matrix
    // is gone.
    pt(110, x1, y1);
    pt(132, x2, y2);
    cairo_new_sub_path(cr);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    // Goes the long way round, 338 degrees, and leaves a gap of 22 for the tail.
    cairo_arc(cr, 0, 0, 1, deg(132), deg(110 + 360));
    cairo_restore(cr);
    const double tipX = cx - rx * 0.92, tipY = cy + ry * 1.22;
    // The first curve runs from the arc's end out to the tip, and the second returns to the arc's
    // start. The small offsets are absolute and do not scale with rx and ry.
    cairo_curve_to(cr, x1 - 0.03, y1 + 0.07, tipX + 0.1, tipY + 0.01, tipX, tipY);
    cairo_curve_to(cr, tipX + 0.06, tipY - 0.04, x2 + 0.01, y2 + 0.03, x2, y2);
    cairo_close_path(cr);
}

void glyphMessages(cairo_t* cr, const Ink& ink, double phase) {
    bubblePath(cr, 0.5, 0.47, 0.35, 0.285);
    fill(cr, ink, Tone::Main, kWhite);
    if (themed(ink)) {
        // Typing dots.
        for (int i = 0; i < 3; ++i) {
            // The negative offset makes each dot rise a sixth of a loop after the one to its left:
            // they peak at phases 0.5, 0.67 and 0.83.
            const double lift = 0.025 * pulse(phase, -i / 6.0);
            circle(cr, 0.36 + i * 0.14, 0.47 - lift, 0.04);
            knock(cr, ink, kWhite);
        }
    }
}

void glyphMail(cairo_t* cr, const Ink& ink, double phase) {
    const double x = 0.17, y = 0.27, w = 0.66, h = 0.46;
    roundedRect(cr, x, y, w, h, 0.06);
    fill(cr, ink, Tone::Main, kWhite);
    // The flap's point dips from y 0.52 to 0.57 and back over a loop.
    const double open = themed(ink) ? 0.05 * pulse(phase) : 0;
    const RGB line = hex(0xb7c6dc);
    cairo_move_to(cr, x + 0.04, y + 0.045);
    cairo_line_to(cr, 0.5, y + 0.25 + open);
    cairo_line_to(cr, x + w - 0.04, y + 0.045);
    knockStroke(cr, ink, line, 0.032);
    if (!themed(ink)) {
        cairo_move_to(cr, x + 0.04, y + h - 0.05);
        cairo_line_to(cr, 0.4, y + 0.22);
        cairo_move_to(cr, x + w - 0.04, y + h - 0.05);
        cairo_line_to(cr, 0.6, y + 0.22);
        knockStroke(cr, ink, mix(line, kWhite, 0.45), 0.02);
    }
}

void glyphCamera(cairo_t* cr, const Ink& ink, double phase) {
    const RGB body = hex(0x2c2c2e);
    // The hump reaches down to 0.38 and the body starts at 0.32. Drawing the body second lets its
    // Neon fill hide the hump's lower outline.
    roundedRect(cr, 0.35, 0.24, 0.24, 0.14, 0.035);
    fill(cr, ink, Tone::Main, body);
    roundedRect(cr, 0.15, 0.32, 0.7, 0.45, 0.08);
    fill(cr, ink, Tone::Main, body);
    // The ring's inner edge stays at 0.1225 or more, well clear of the lens at 0.055, so in Mono a
    // white band remains between the two cuts.
    const double ring = 0.145 + (themed(ink) ? 0.012 * pulse(phase) : 0);
    circle(cr, 0.5, 0.545, ring);
    knockStroke(cr, ink, hex(0x9a9aa0), 0.045);
    circle(cr, 0.5, 0.545, 0.055);
    knock(cr, ink, hex(0x4a4a50));
    circle(cr, 0.755, 0.415, 0.028);
    knock(cr, ink, hex(0xffd60a));
}

void glyphPhotos(cairo_t* cr, const Ink& ink, double phase) {
    static const uint32_t petals[] = {0xff9f0a, 0xffd60a, 0x9fd945, 0x34c759, 0x30c0d8, 0x3f7df0, 0xa35ce6, 0xff5a8a};
    // A quarter turn carries each petal two places on. A turn of 45 degrees would end with Accent
    // petals where Soft ones began.
    const double spin = themed(ink) ? deg(90) * phase : 0;
    for (int i = 0; i < 8; ++i) {
        // Starts at the top. The same angle places the petal and turns it, so its long axis points
        // outwards. With d equal to the long radius, the petals meet in the centre.
        const double a = spin + deg(45 * i - 90);
        const double d = 0.175;
        ellipse(cr, 0.5 + d * std::cos(a), 0.5 + d * std::sin(a), 0.175, 0.092, a);
        // In Colour the lower alpha lets neighbouring petals mix where they overlap.
        fill(cr, ink, i % 2 ? Tone::Accent : Tone::Soft, hex(petals[i]), themed(ink) ? 1.0 : 0.82);
    }
}

void pinPath(cairo_t* cr, double cx, double cy, double r) {
    cairo_new_sub_path(cr);
    // The arc covers 260 degrees over the top and leaves 100 open below, where straight sides run
    // to a tip two radii under the centre.
    cairo_arc(cr, cx, cy, r, deg(140), deg(400));
    cairo_line_to(cr, cx, cy + r * 2.0);
    cairo_close_path(cr);
}

void glyphMaps(cairo_t* cr, const Ink& ink, double phase) {
    // The route ends at y 0.54, the tip of the resting pin: 0.3 + 2 * 0.12. Both branches below
    // stroke this same path.
    cairo_move_to(cr, 0.2, 0.8);
    cairo_curve_to(cr, 0.34, 0.58, 0.6, 0.8, 0.64, 0.54);
    if (themed(ink)) {
        const double dashes[] = {0.06, 0.05};
        // Two whole dash periods per loop, so the dashes run towards the pin and the loop closes
        // cleanly.
        cairo_set_dash(cr, dashes, 2, -phase * 2 * (dashes[0] + dashes[1]));
        stroke(cr, ink, Tone::Soft, kWhite, 0.04);
        cairo_set_dash(cr, nullptr, 0, 0);
    } else {
        stroke(cr, ink, Tone::Main, hex(0x0a84ff), 0.05);
    }
    // Pin and hole must use the same bob, or the hole would drift inside the pin.
    const double bob = themed(ink) ? 0.025 * pulse(phase) : 0;
    pinPath(cr, 0.64, 0.3 - bob, 0.12);
    fill(cr, ink, Tone::Accent, hex(0xff3b30));
    circle(cr, 0.64, 0.3 - bob, 0.045);
    knock(cr, ink, kWhite);
    circle(cr, 0.2, 0.8, 0.03);
    fill(cr, ink, Tone::Main, hex(0x0a84ff));
}

void glyphWeather(cairo_t* cr, const Ink& ink, double phase) {
    const double sx = 0.38, sy = 0.36;
    if (themed(ink)) {
        for (int i = 0; i < 8; ++i) {
            // Over a loop each ray turns by 45 degrees, the spacing between rays, and so lands
            // where its neighbour began.
            const double a = deg(45 * i) + deg(45) * phase;
            cairo_move_to(cr, sx + 0.215 * std::cos(a), sy + 0.215 * std::sin(a));
            cairo_line_to(cr, sx + 0.27 * std::cos(a), sy + 0.27 * std::sin(a));
            stroke(cr, ink, Tone::Accent, kWhite, 0.03);
        }
    }
    // The sun is drawn before the cloud, which then overlaps its lower right.
    circle(cr, sx, sy, 0.16);
    if (ink.mode == InkMode::Colour) {
        linearGradient(cr, {0, sy - 0.16}, {0, sy + 0.16}, {1.0, 0.9, 0.3}, {1.0, 0.72, 0.04}, Cover::Path);
    } else {
        fill(cr, ink, Tone::Accent, kWhite);
    }
    const double drift = themed(ink) ? 0.02 * std::sin(kTau * phase) : 0;
    // Bumps must be listed from left to right, since cloudPath joins each to the next. The first
    // and last reach below the base at 0.72, as its two ends are taken from them. The middle one
    // stops at 0.685, which does no harm. One drift moves them together.
    cloudPath(cr, {{0.33 + drift, 0.62, 0.12}, {0.52 + drift, 0.52, 0.165}, {0.71 + drift, 0.61, 0.12}}, 0.72);
    fill(cr, ink, Tone::Main, kWhite);
}

void glyphNotes(cairo_t* cr, const Ink& ink, double phase) {
    // In Colour the backdrop already supplies paper and band, so just the rules and holes are
    // added. Themes have no such backdrop, and the code further down draws a sheet of its own.
    if (!themed(ink)) {
        const RGB rule = hex(0xd9d7d0);
        for (double y : {0.45, 0.585, 0.72}) {
            cairo_move_to(cr, 0.12, y);
            cairo_line_to(cr, 0.88, y);
            stroke(cr, ink, Tone::Soft, rule, 0.018);
        }
        // Perforation under the yellow band.
        for (int i = 0; i < 11; ++i) {
            // Eleven holes run from 0.09 to 0.09 + 10 * 0.082 = 0.91, which leaves equal margins.
            circle(cr, 0.09 + i * 0.082, 0.305, 0.011);
            fill(cr, ink, Tone::Soft, hex(0xcfcbc0));
        }
        return;
    }
    roundedRect(cr, 0.2, 0.16, 0.6, 0.68, 0.08);
    fill(cr, ink, Tone::Main, kWhite);
    cairo_move_to(cr, 0.2, 0.32);
    cairo_line_to(cr, 0.8, 0.32);
    knockStroke(cr, ink, kWhite, 0.026);
    const double ys[] = {0.45, 0.57, 0.69};
    for (int i = 0; i < 3; ++i) {
        // The last line grows from 0.12 to 0.4 and shrinks again, as if being written.
        const double len = i < 2 ? 0.4 : 0.12 + 0.28 * pulse(phase);
        cairo_move_to(cr, 0.3, ys[i]);
        cairo_line_to(cr, 0.3 + len, ys[i]);
        knockStroke(cr, ink, kWhite, 0.034);
    }
}

void glyphReminders(cairo_t* cr, const Ink& ink, double phase) {
    static const uint32_t dots[] = {0x0a84ff, 0xff3b30, 0xff9f0a};
    for (int i = 0; i < 3; ++i) {
        const double y = 0.29 + i * 0.21;
        if (ink.mode == InkMode::Colour) {
            // Three discs stacked from large to small make a dot inside a ring: coloured to 0.07,
            // white to 0.045, coloured again to 0.03. The order matters, as each covers the middle
            // of the last.
            circle(cr, 0.25, y, 0.07);
            fill(cr, ink, Tone::Main, hex(dots[i]));
            circle(cr, 0.25, y, 0.045);
            knock(cr, ink, kWhite);
            circle(cr, 0.25, y, 0.03);
            knock(cr, ink, hex(dots[i]));
        } else {
            Ink lit = ink;
            // Rows light up one after another, a third of a loop apart. The strength is passed
            // twice, as glow for Neon and as alpha for Mono, because fill heeds one of them in
            // each mode.
            const double a = 0.55 + 0.45 * pulse(phase, -i / 3.0);
            lit.glow = ink.glow * a;
            circle(cr, 0.25, y, 0.07);
            fill(cr, lit, Tone::Accent, kWhite, a);
        }
        cairo_move_to(cr, 0.42, y);
        cairo_line_to(cr, 0.82, y);
        stroke(cr, ink, Tone::Soft, hex(0xd1d1d6), 0.032);
    }
}

void glyphMusic(cairo_t* cr, const Ink& ink, double phase) {
    const double bob = themed(ink) ? 0.02 * std::sin(kTau * phase) : 0;
    cairo_save(cr);
    cairo_translate(cr, 0, bob);
    // Both stems and the beam form one outline, along the outer edge first and back along the
    // inner one, which leaves stems 0.04 wide.
    cairo_move_to(cr, 0.355, 0.7);
    cairo_line_to(cr, 0.355, 0.31);
    cairo_line_to(cr, 0.725, 0.22);
    cairo_line_to(cr, 0.725, 0.64);
    cairo_line_to(cr, 0.685, 0.64);
    cairo_line_to(cr, 0.685, 0.305);
    cairo_line_to(cr, 0.395, 0.375);
    cairo_line_to(cr, 0.395, 0.7);
    cairo_close_path(cr);
    fill(cr, ink, Tone::Main, kWhite);
    // The heads overlap the feet of the stems and are filled after them, so in Neon their bodies
    // hide the stems' ends.
    ellipse(cr, 0.305, 0.7, 0.095, 0.07, deg(-22));
    fill(cr, ink, Tone::Main, kWhite);
    ellipse(cr, 0.635, 0.64, 0.095, 0.07, deg(-22));
    fill(cr, ink, Tone::Main, kWhite);
    cairo_restore(cr);
}

void gearPath(cairo_t* cr, double cx, double cy, double outer, double root, int teeth, double rotation) {
    const double step = kTau / teeth;
    cairo_new_sub_path(cr);
    for (int i = 0; i < teeth; ++i) {
        const double a = rotation + i * step;
        // One tooth is a root arc, a tip arc and a root arc. cairo joins them with straight lines,
        // which become the sloping flanks. With 12 teeth the step is 30 degrees and the tip spans
        // 10.2. The last root arc ends where the next tooth's begins.
        cairo_arc(cr, cx, cy, root, a - step / 2, a - step * 0.26);
        cairo_arc(cr, cx, cy, outer, a - step * 0.17, a + step * 0.17);
        cairo_arc(cr, cx, cy, root, a + step * 0.26, a + step / 2);
    }
    cairo_close_path(cr);
}

void glyphSettings(cairo_t* cr, const Ink& ink, double phase) {
    const int teeth = 12;
    // Turns by exactly one tooth per loop, after which the gear looks as it did at the start.
    const double rot = themed(ink) ? kTau / teeth * phase : 0;
    gearPath(cr, 0.5, 0.5, 0.39, 0.32, teeth, rot);
    fill(cr, ink, Tone::Main, hex(0x4a4a4f));
    circle(cr, 0.5, 0.5, 0.255);
    knockStroke(cr, ink, hex(0x7c7c82), 0.02);
    circle(cr, 0.5, 0.5, 0.135);
    knockStroke(cr, ink, hex(0xd1d1d6), 0.075);
}

void glyphAppStore(cairo_t* cr, const Ink& ink, double phase) {
    const double w = 0.075;
    cairo_move_to(cr, 0.565, 0.23);
    cairo_line_to(cr, 0.3, 0.72);
    stroke(cr, ink, Tone::Main, kWhite, w);
    cairo_move_to(cr, 0.435, 0.23);
    cairo_line_to(cr, 0.7, 0.72);
    stroke(cr, ink, Tone::Main, kWhite, w);
    // The bar breathes about its middle between 60 and 100 percent. At 0.6 it runs from 0.344 to
    // 0.656.
    const double bar = themed(ink) ? 0.6 + 0.4 * pulse(phase) : 1.0;
    cairo_move_to(cr, 0.5 - 0.26 * bar, 0.585);
    cairo_line_to(cr, 0.5 + 0.26 * bar, 0.585);
    stroke(cr, ink, Tone::Accent, kWhite, w);
}

void heartPath(cairo_t* cr) {
    cairo_new_sub_path(cr);
    // Starts at the bottom tip, climbs the left side to the notch at 0.32 and comes down the
    // right. The control points mirror each other about x 0.5, so a change on one side needs its
    // twin.
    cairo_move_to(cr, 0.5, 0.8);
    cairo_curve_to(cr, 0.3, 0.66, 0.13, 0.52, 0.15, 0.36);
    cairo_curve_to(cr, 0.17, 0.2, 0.4, 0.15, 0.5, 0.32);
    cairo_curve_to(cr, 0.6, 0.15, 0.83, 0.2, 0.85, 0.36);
    cairo_curve_to(cr, 0.87, 0.52, 0.7, 0.66, 0.5, 0.8);
    cairo_close_path(cr);
}

void glyphHealth(cairo_t* cr, const Ink& ink, double phase) {
    cairo_save(cr);
    if (themed(ink)) {
        // Two beats per loop, then rest.
        const double t = std::fmod(phase * 2, 1.0);
        // Half a sine wave fills the first 35 percent of each half loop. It is 0 at both ends, so
        // the heart swells to 1.08 and settles without a jump.
        const double beat = t < 0.35 ? std::sin(kPi * t / 0.35) : 0;
        const double s = 1.0 + 0.08 * beat;
        // Moving to the centre and back keeps the point (0.5, 0.5) fixed. A bare scale would push
        // the heart away from the origin.
        cairo_translate(cr, 0.5, 0.5);
        cairo_scale(cr, s, s);
        cairo_translate(cr, -0.5, -0.5);
    }
    heartPath(cr);
    if (ink.mode == InkMode::Colour) {
        linearGradient(cr, {0, 0.2}, {0, 0.8}, {1.0, 0.42, 0.55}, {1.0, 0.17, 0.33}, Cover::Path);
    } else {
        fill(cr, ink, Tone::Main, kWhite);
    }
    cairo_restore(cr);
}

void glyphPodcasts(cairo_t* cr, const Ink& ink, double phase) {
    const double cx = 0.5, cy = 0.44;
    const double radii[] = {0.3, 0.205};
    for (int i = 0; i < 2; ++i) {
        cairo_new_sub_path(cr);
        // The arcs stay open for 100 degrees at the bottom, where the stand goes.
        cairo_arc(cr, cx, cy, radii[i], deg(140), deg(400));
        // The offsets put the outer ring's highest alpha at phase 0 and the inner ring's at 0.25.
        const double a = themed(ink) ? 0.35 + 0.65 * pulse(phase, 0.5 - i * 0.25) : 1.0;
        stroke(cr, ink, Tone::Main, kWhite, 0.052, a);
    }
    circle(cr, cx, cy, 0.08);
    fill(cr, ink, Tone::Accent, kWhite);
    roundedRect(cr, cx - 0.047, 0.56, 0.094, 0.24, 0.047);
    fill(cr, ink, Tone::Accent, kWhite);
}

void glyphCalculator(cairo_t* cr, const Ink& ink, double phase) {
    const double pos[] = {0.17, 0.53}, size = 0.3;
    // Lights one key per quarter of the loop. The min keeps phase 1 on key 3, and -1 matches no
    // key, so Colour lights none.
    const int lit = themed(ink) ? std::min(3, int(phase * 4)) : -1;
    for (int i = 0; i < 4; ++i) {
        // The remainder gives the column and the quotient the row: plus and minus above, times and
        // equals below. Keys of 0.3 at 0.17 and 0.53 leave a gap of 0.06.
        const double x = pos[i % 2], y = pos[i / 2];
        const bool equals = i == 3;
        // A copy is changed so that the stronger glow stays with this key and its sign.
        Ink k = ink;
        if (i == lit) k.glow = ink.glow * 1.7;
        roundedRect(cr, x, y, size, size, 0.075);
        const RGB face = equals ? hex(0xff9f0a) : (i == lit ? hex(0x8e8e93) : hex(0x636366));
        fill(cr, k, equals ? Tone::Accent : Tone::Main, face, themed(ink) && i != lit ? 0.8 : 1.0);
        const double cx = x + size / 2, cy = y + size / 2, a = 0.07;
        switch (i) {
            case 0:
                cairo_move_to(cr, cx - a, cy);
                cairo_line_to(cr, cx + a, cy);
                cairo_move_to(cr, cx, cy - a);
                cairo_line_to(cr, cx, cy + a);
                break;
            case 1:
                cairo_move_to(cr, cx - a, cy);
                cairo_line_to(cr, cx + a, cy);
                break;
            case 2:
                // The factor 0.75 keeps the diagonal arms about 0.074 long, close to the plus
                // sign's 0.07.
                cairo_move_to(cr, cx - a * 0.75, cy - a * 0.75);
                cairo_line_to(cr, cx + a * 0.75, cy + a * 0.75);
                cairo_move_to(cr, cx + a * 0.75, cy - a * 0.75);
                cairo_line_to(cr, cx - a * 0.75, cy + a * 0.75);
                break;
            default:
                cairo_move_to(cr, cx - a, cy - 0.03);
                cairo_line_to(cr, cx + a, cy - 0.03);
                cairo_move_to(cr, cx - a, cy + 0.03);
                cairo_line_to(cr, cx + a, cy + 0.03);
                break;
        }
        // Strokes the sign that the switch left as the current path. A new case must leave one
        // too.
        knockStroke(cr, k, kWhite, 0.032);
    }
}

// Handset: a band bent around the cheek whose ends thicken inwards into the
// ear and mouth pieces.
void handsetPath(cairo_t* cr) {
    // The bend's centre lies to the upper right, and the angles 72 to 198 sweep through the lower
    // left, where the back of the handset is.
    const double cx = 0.64, cy = 0.36, outer = 0.4;
    const double a0 = deg(72), a1 = deg(198);
    const int n = 60;
    auto padDepth = [&](double t) {
        // e falls from 1 at either end to 0 once t is 0.24 away from it, and the smoothstep rounds
        // off the change. The band is 0.17 deep at the ends, 0.1275 at t 0.12 and 0.085 in the
        // middle.
        const double e = std::max(0.0, 1.0 - std::min(t, 1 - t) / 0.24);
        return 0.085 + 0.085 * e * e * (3 - 2 * e);
    };
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, outer, a0, a1);
    // The inner edge is walked backwards, from a1 to a0, so that the outline closes without
    // crossing itself. Sixty steps of 2.1 degrees look smooth.
    for (int i = n; i >= 0; --i) {
        const double t = double(i) / n;
        const double a = a0 + (a1 - a0) * t;
        const double r = outer - padDepth(t);
        cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
    }
    cairo_close_path(cr);
}

void glyphPhone(cairo_t* cr, const Ink& ink, double phase) {
    cairo_save(cr);
    if (themed(ink)) {
        // A ring: quick wiggle in the first part of the loop.
        const double t = std::fmod(phase * 2, 1.0);
        // Three swings fill the first 40 percent of each half loop while the last factor fades
        // them to 0. The handset is therefore still when the rest begins.
        const double wiggle = t < 0.4 ? std::sin(kTau * 3 * t / 0.4) * (1 - t / 0.4) : 0;
        cairo_translate(cr, 0.5, 0.5);
        cairo_rotate(cr, deg(7) * wiggle);
        cairo_translate(cr, -0.5, -0.5);
    }
    handsetPath(cr);
    fill(cr, ink, Tone::Main, kWhite);
    cairo_restore(cr);
}

void wavePath(cairo_t* cr, double x0, double x1, double base, double amp, double freq, double shift, double bottom) {
    const int n = 40;
    cairo_new_sub_path(cr);
    for (int i = 0; i <= n; ++i) {
        const double x = x0 + (x1 - x0) * i / n;
        // The first line_to acts as a move, since the new sub-path has no current point. The wave
        // depends on x and not on i, so calls with different ends but equal settings trace the
        // same curve.
        cairo_line_to(cr, x, base + amp * std::sin(kTau * (x * freq + shift)));
    }
    // A bottom of 0 leaves an open line for stroking, and a positive one closes the shape down to
    // that height for filling.
    if (bottom > 0) {
        cairo_line_to(cr, x1, bottom);
        cairo_line_to(cr, x0, bottom);
        cairo_close_path(cr);
    }
}

void glyphTidepool(cairo_t* cr, const Ink& ink, double phase) {
    circle(cr, 0.68, 0.3, 0.115);
    fill(cr, ink, Tone::Accent, hex(0xffb38a));
    if (!themed(ink)) {
        // The translucent rear wave goes first, and the solid front one covers its lower part.
        wavePath(cr, 0, 1, 0.56, 0.04, 1.5, 0.1, 1.0);
        fill(cr, ink, Tone::Soft, hex(0x9af3e6), 0.6);
        wavePath(cr, 0, 1, 0.69, 0.045, 1.2, 0.6, 1.0);
        fill(cr, ink, Tone::Main, hex(0x0b5b82));
        // Traces the crest of the front wave with the same settings, so these must change
        // together. It overshoots the square by 0.05 on both sides to keep the round line ends out
        // of sight.
        wavePath(cr, -0.05, 1.05, 0.69, 0.045, 1.2, 0.6, 0);
        stroke(cr, ink, Tone::Main, hex(0xe9fffb), 0.035);
        return;
    }
    // Travelling waves: the shift advances one full wavelength per loop.
    wavePath(cr, 0.16, 0.84, 0.55, 0.035, 2.0, phase, 0);
    stroke(cr, ink, Tone::Soft, kWhite, 0.04);
    // The minus sign sends this wave to the right while the two around it move left. The constants
    // 0.3 and 0.6 keep the crests from lining up.
    wavePath(cr, 0.16, 0.84, 0.67, 0.035, 2.0, -phase + 0.3, 0);
    stroke(cr, ink, Tone::Main, kWhite, 0.045);
    wavePath(cr, 0.2, 0.8, 0.79, 0.025, 2.0, phase + 0.6, 0);
    stroke(cr, ink, Tone::Soft, kWhite, 0.035);
}

void sparklePath(cairo_t* cr, double x, double y, double r) {
    cairo_new_sub_path(cr);
    cairo_move_to(cr, x, y - r);
    // Both control points sit at one spot near the centre, 0.15 of r out, which pulls the sides
    // inwards and leaves four sharp points.
    cairo_curve_to(cr, x + r * 0.15, y - r * 0.15, x + r * 0.15, y - r * 0.15, x + r, y);
    cairo_curve_to(cr, x + r * 0.15, y + r * 0.15, x + r * 0.15, y + r * 0.15, x, y + r);
    cairo_curve_to(cr, x - r * 0.15, y + r * 0.15, x - r * 0.15, y + r * 0.15, x - r, y);
    cairo_curve_to(cr, x - r * 0.15, y - r * 0.15, x - r * 0.15, y - r * 0.15, x, y - r);
    cairo_close_path(cr);
}

void glyphNightjar(cairo_t* cr, const Ink& ink, double phase) {
    // The centres are about 0.18 apart, more than the difference of the radii, 0.04, and less than
    // their sum, 0.5. So the circles do cross, as crescentPath requires.
    crescentPath(cr, {0.45, 0.52, 0.27}, {0.6, 0.42, 0.23});
    if (ink.mode == InkMode::Colour) {
        linearGradient(cr, {0, 0.25}, {0, 0.8}, {1.0, 0.93, 0.62}, {1.0, 0.76, 0.36}, Cover::Path);
    } else {
        fill(cr, ink, Tone::Main, kWhite);
    }
    const double stars[][3] = {{0.73, 0.3, 0.075}, {0.78, 0.62, 0.05}, {0.6, 0.17, 0.04}};
    for (int i = 0; i < 3; ++i) {
        // Stars shrink to 0.55 of their size and grow back, a third of a loop apart.
        const double s = themed(ink) ? 0.55 + 0.45 * pulse(phase, i / 3.0) : 1.0;
        sparklePath(cr, stars[i][0], stars[i][1], stars[i][2] * s);
        fill(cr, ink, Tone::Accent, hex(0xfff6d8));
    }
}

}  // namespace

void generatedBackground(cairo_t* cr, uint32_t seed) {
    // artFor derives its hue in the same way, so the backdrop agrees with the theme palette when
    // the seed is the id's hash.
    const double hue = seed % 360;
    // The sum may pass 360, and hsv wraps it: 350 + 28 becomes 18.
    const RGB top = hsv(hue, 0.55, 0.97), bottom = hsv(hue + 28, 0.78, 0.78);
    linearGradient(cr, {0, 0}, {0.3, 1}, top, bottom, Cover::Surface);
}

void generatedGlyph(cairo_t* cr, const Ink& ink, uint32_t seed) {
    // Half a turn from the backdrop's hue, so the accent stands out from it.
    const RGB accent = hsv((seed % 360) + 180, 0.35, 1.0);
    // Changing the shift, the divisor or the order of the cases would give existing ids another
    // shape.
    switch ((seed >> 9) % 5) {
        case 0:
            circle(cr, 0.5, 0.5, 0.3);
            stroke(cr, ink, Tone::Main, kWhite, 0.07);
            circle(cr, 0.5, 0.5, 0.11);
            fill(cr, ink, Tone::Accent, accent);
            break;
        case 1:
            cairo_move_to(cr, 0.5, 0.16);
            cairo_line_to(cr, 0.84, 0.5);
            cairo_line_to(cr, 0.5, 0.84);
            cairo_line_to(cr, 0.16, 0.5);
            cairo_close_path(cr);
            fill(cr, ink, Tone::Main, kWhite);
            circle(cr, 0.5, 0.5, 0.1);
            knock(cr, ink, accent);
            break;
        case 2:
            cairo_move_to(cr, 0.5, 0.2);
            cairo_line_to(cr, 0.82, 0.76);
            cairo_line_to(cr, 0.18, 0.76);
            cairo_close_path(cr);
            fill(cr, ink, Tone::Main, kWhite);
            break;
        case 3:
            for (int i = 0; i < 3; ++i) {
                // Each bar reads two bits of its own from the seed, starting at bits 12, 15 and
                // 18. Values 0 to 3 give heights from 0.26 to 0.4, so 2 gives about 0.353. The y
                // below is 0.78 - h, so the bars share one foot line.
                const double h = 0.26 + 0.14 * ((seed >> (12 + i * 3)) % 4) / 3.0;
                roundedRect(cr, 0.22 + i * 0.2, 0.78 - h, 0.14, h, 0.05);
                fill(cr, ink, i == 2 ? Tone::Accent : Tone::Main, i == 2 ? accent : kWhite);
            }
            break;
        default:
            for (int i = 0; i < 4; ++i) {
                // The remainder and the quotient of i lay out a grid of two by two, and the last
                // dot takes the accent.
                circle(cr, 0.35 + 0.3 * (i % 2), 0.35 + 0.3 * (i / 2), 0.11);
                fill(cr, ink, i == 3 ? Tone::Accent : Tone::Main, i == 3 ? accent : kWhite);
            }
            break;
    }
}

const std::vector<AppArt>& appTable() {
    // Built once, on the first call, and kept until the program ends, so references into it stay
    // valid. The names are string literals, which lets copies of an entry share the pointers.
    static const std::vector<AppArt> table = {
        {"com.apple.mobilecal", "Calendar", bgWhite, glyphCalendar, 0},
        {"com.apple.mobiletimer", "Clock", bgClock, glyphClock, 28},
        {"com.apple.mobilesafari", "Safari", bgSafari, glyphSafari, 200},
        {"com.apple.MobileSMS", "Messages", bgGreen, glyphMessages, 128},
        {"com.apple.mobilemail", "Mail", bgMail, glyphMail, 222},
        {"com.apple.camera", "Camera", bgCamera, glyphCamera, 265},
        {"com.apple.mobileslideshow", "Photos", bgWhite, glyphPhotos, 45},
        {"com.apple.Maps", "Maps", bgMaps, glyphMaps, 158},
        {"com.apple.weather", "Weather", bgWeather, glyphWeather, 190},
        {"com.apple.mobilenotes", "Notes", bgNotes, glyphNotes, 50},
        {"com.apple.reminders", "Reminders", bgWhite, glyphReminders, 12},
        {"com.apple.Music", "Music", bgMusic, glyphMusic, 345},
        {"com.apple.Preferences", "Settings", bgSettings, glyphSettings, 235},
        {"com.apple.AppStore", "App Store", bgAppStore, glyphAppStore, 208},
        {"com.apple.Health", "Health", bgWhite, glyphHealth, 335},
        {"com.apple.podcasts", "Podcasts", bgPodcasts, glyphPodcasts, 285},
        {"com.apple.calculator", "Calculator", bgCalculator, glyphCalculator, 35},
        {"com.apple.mobilephone", "Phone", bgGreen, glyphPhone, 140},
        {"com.quarry.tidepool", "Tidepool", bgTidepool, glyphTidepool, 172},
        {"net.lanterns.nightjar", "Nightjar", bgNightjar, glyphNightjar, 252},
    };
    return table;
}

AppArt artFor(const std::string& bundleId) {
    // The match is exact, including case.
    for (const AppArt& a : appTable())
        if (bundleId == a.bundleId) return a;
    // Names, backdrop and glyph are null here, so callers must test them before use, as drawGlyph
    // does for the glyph. The hue is a whole number from 0 to 359.
    return {nullptr, nullptr, nullptr, nullptr, double(fnv1a(bundleId) % 360)};
}

}  // namespace sim::sample::art
