// Shared drawing vocabulary of the sample artwork. Glyphs are drawn in a unit
// square (0..1 on both axes) and describe their parts by intent, so the same
// glyph renders as a coloured app icon, a neon sign or a white silhouette.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim::sample::art {

struct RGB {
    double r = 0, g = 0, b = 0;
};
RGB hex(uint32_t rrggbb);
RGB hsv(double hueDegrees, double s, double v);
RGB mix(const RGB& a, const RGB& b, double t);
void setColour(cairo_t* cr, const RGB& c, double alpha = 1.0);

uint32_t fnv1a(const std::string& s);

enum class InkMode { Colour, Neon, Mono };

// Tones stand in for colours outside Colour mode.
enum class Tone { Main, Soft, Accent };

struct Ink {
    InkMode mode = InkMode::Colour;
    RGB neonMain, neonAccent;  // Neon only
    RGB neonBody;              // Neon: fill behind outlines so overlapping parts occlude
    double glow = 1.0;         // Neon: glow strength, animated by themes
    double pixelsPerUnit = 120;
};

// Each consumes the current path.
// fill: a main shape. Neon draws it as a glowing outline over a dark body.
void fill(cairo_t* cr, const Ink& ink, Tone tone, const RGB& colour, double alpha = 1.0);
// stroke: a line-art shape of the given width (unit coordinates).
void stroke(cairo_t* cr, const Ink& ink, Tone tone, const RGB& colour, double width, double alpha = 1.0);
// knock/knockStroke: a detail on top of a main shape. Mono punches it out so
// a white silhouette keeps its inner detail; Colour paints it in `colour`.
void knock(cairo_t* cr, const Ink& ink, const RGB& colour);
void knockStroke(cairo_t* cr, const Ink& ink, const RGB& colour, double width);
// A neon tube along the current path (keeps the path's dash pattern).
void glowStroke(cairo_t* cr, const Ink& ink, const RGB& colour, double width);

// Path helpers (unit coordinates).
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r);
void circle(cairo_t* cr, double cx, double cy, double r);
void ellipse(cairo_t* cr, double cx, double cy, double rx, double ry, double angle = 0);
struct Circle {
    double x, y, r;
};
// Outline of the union of left-to-right overlapping circles standing on a flat base.
void cloudPath(cairo_t* cr, const std::vector<Circle>& bumps, double baseY);
// Crescent: `outer` minus `bite` (which must overlap it).
void crescentPath(cairo_t* cr, const Circle& outer, const Circle& bite);

using GlyphFn = void (*)(cairo_t* cr, const Ink& ink, double phase);
using BackgroundFn = void (*)(cairo_t* cr);

struct AppArt {
    const char* bundleId;
    const char* displayName;
    BackgroundFn background;  // Colour-mode backdrop over the unit square
    GlyphFn glyph;
    double hue;  // drives the theme palettes
};

const std::vector<AppArt>& appTable();
// Known app, or a generated entry for any other id (stable per id).
AppArt artFor(const std::string& bundleId);
// Glyph of a generated icon; `seed` comes from the bundle id.
void generatedGlyph(cairo_t* cr, const Ink& ink, uint32_t seed);
void generatedBackground(cairo_t* cr, uint32_t seed);

// Draws `glyph` (through an isolated group, so knocks only cut the glyph).
void drawGlyph(cairo_t* cr, const AppArt& art, const std::string& bundleId, const Ink& ink, double phase);

// Text centred on (cx, cy) in device pixels, DejaVu Sans.
void centredText(cairo_t* cr, const std::string& text, double cx, double cy, double pixelSize, bool bold,
                 const RGB& colour, double letterSpacingPx = 0);

// Surface helpers.
struct Canvas {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    Canvas(int w, int h);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    bool ok() const;
};
bool writePNG(cairo_surface_t* surface, const std::string& hostPath);
bool writeBytes(const std::vector<uint8_t>& bytes, const std::string& hostPath);

}  // namespace sim::sample::art
