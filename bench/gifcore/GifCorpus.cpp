/*
 * Draws synthetic animations pixel by pixel, encodes them as GIFs and hands them out as named byte
 * buffers or as files in a temporary folder. A generator paints an Image for each frame, takes a
 * copy of it with frame() and returns the list; write() encodes that list and add() turns an
 * encoding error into an exception. make() runs the generators in a fixed order, and
 * TemporaryCorpus stores its entries on disk and deletes them again. Variation comes from hashing
 * coordinates with fixed seeds, not from a clock or random source, so the same scale draws the
 * same frames.
 */
#include "GifCorpus.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace plat::gif::corpus {
namespace {

// Relies on unsigned wraparound, so negative coordinates are fine: they convert modulo 2^32. The
// shifts and the second multiplication spread high bits into the low ones, which unit() uses.
// Changing a constant changes the noise in the whole corpus.
uint32_t hash(int x, int y, int seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}
// Keeps the low 24 bits and divides by 2^24, so the result reaches 0 but stays below 1. hash(0, 0,
// 0) is 0 and gives 0.0.
double unit(int x, int y, int seed) { return (hash(x, y, seed) & 0xFFFFFF) / double(0x1000000); }

// Smooth value noise in 0..1 with a lattice every `cell` pixels, a few octaves.
double fbm(double x, double y, double cell, int seed) {
    // The four octaves weigh 0.5, 0.25, 0.125 and 0.0625, which add up to 0.9375; dividing by norm
    // brings the sum back to the full 0..1 range.
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < 4; ++o, cell /= 2, amp /= 2) {
        const double fx = x / cell, fy = y / cell;
        // floor and not a plain cast, because aurora() passes negative coordinates: -0.5 must fall
        // in cell -1 with a fraction of 0.5, where a cast would give cell 0 and a negative
        // fraction.
        const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
        const double tx = fx - ix, ty = fy - iy;
        // Eases the blend so that its slope is zero at the lattice points and no grid creases
        // show. A fraction of 0.25 becomes 0.0625 * 2.5 = 0.15625.
        const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        const double a = unit(ix, iy, seed + o), b = unit(ix + 1, iy, seed + o);
        const double c = unit(ix, iy + 1, seed + o), d = unit(ix + 1, iy + 1, seed + o);
        sum += amp * ((a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy);
        norm += amp;
    }
    return sum / norm;
}

// Clamps before converting, since an out-of-range double to uint8_t is undefined. Fractions are
// cut off: 254.9 gives 254, -12 gives 0.
uint8_t clamp8(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

// A canvas of 4 bytes per pixel, row by row without padding, which starts fully transparent. set()
// overwrites without blending and ignores points outside, so shapes may hang over the edge.
struct Image {
    int w, h;
    std::vector<uint8_t> rgba;
    Image(int w, int h) : w(w), h(h), rgba(size_t(w) * h * 4, 0) {}
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
    // The right and bottom edges are excluded, and x1 <= x0 or y1 <= y0 draws nothing. Clipping
    // the loop bounds first avoids walking pixels that set() would discard.
    void rect(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) set(x, y, r, g, b, a);
    }
    // Scans a box slightly larger than the disc and lets the distance test decide. With cx = 10
    // and rad = 2.5 it scans columns 7 to 13 and draws 8 to 12 on the middle row.
    void disc(double cx, double cy, double rad, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = int(cy - rad); y <= int(cy + rad) + 1; ++y)
            for (int x = int(cx - rad); x <= int(cx + rad) + 1; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad) set(x, y, r, g, b);
    }
    RGBAFrame frame(int delayCs) const { return RGBAFrame{w, h, rgba, delayCs}; }
};

// Rounds, then holds a floor of 8: 60 at scale 0.1 would be 6 and becomes 8, while 180 becomes 18.
int scaled(int v, double s) { return std::max(8, int(std::lround(v * s))); }

// Photographic-like backdrop: a vertical gradient, soft clouds and film grain.
void photo(Image& im, double shift, int seed, double grain) {
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x) {
            const double t = double(y) / im.h;
            // Only the clouds are sampled at x + shift. The grain below uses the bare pixel
            // position, so in a pan the scene moves while the grain stays put on the screen.
            const double n = fbm(x + shift, y, im.w / 3.0 + 8, seed);
            // Centred on zero and added equally to the three channels, so it changes brightness
            // and not the average: a grain of 24 gives -12 to +12.
            const double g = (unit(x, y, seed + 99) - 0.5) * grain;
            im.set(x, y, clamp8(40 + 150 * t + 90 * n + g), clamp8(70 + 80 * n + 60 * (1 - t) + g),
                   clamp8(160 - 90 * t + 60 * n + g));
        }
}

// A home-screen-like capture: status bar, a scrolled list of rows with icons and
// text-like marks, a tab bar; flat colours with a few gradients.
void screenUI(Image& im, int scroll, int seed) {
    // Integer division: 1170 gives 3, and widths under 390 give 0, which max lifts to 1 because s
    // is a divisor below.
    const int s = std::max(1, im.w / 390);  // points to pixels
    for (int y = 0; y < im.h; ++y) {
        for (int x = 0; x < im.w; ++x) {
            uint8_t r = 255, g = 255, b = 255;
            if (y < 47 * s) {
                r = uint8_t(30 + x * 60 / im.w), g = uint8_t(30 + y / s), b = 90;
            } else if (y > im.h - 83 * s) {
                r = g = b = 246;
                if (y == im.h - 83 * s) r = g = b = 200;
            } else {
                // Turns a screen line into a list row and a line within it. With s = 3, y = 400
                // and scroll = 42, ly is 301, so row is 1 and in is 121 of 180.
                const int ly = y - 47 * s + scroll, row = ly / (60 * s), in = ly % (60 * s);
                // Fakes text: the first pattern keeps three of five blocks, leaving gaps like
                // those between words, and the second speckles them. Mixing in row makes
                // neighbouring rows differ.
                const bool glyph = in > 20 * s && in < 37 * s && x > 67 * s && x < 300 * s &&
                                   ((x / (3 * s) + row * 7) % 5 < 3) && ((x * 31 + in * 17 + row * 101) % 13 < 8);
                const bool icon = x > 13 * s && x < 53 * s && in > 10 * s && in < 50 * s;
                if (in < s) r = g = b = 210;
                else if (glyph) r = g = b = 20;
                else if (icon)
                    r = uint8_t((row * 40 + seed) & 0xFF), g = uint8_t(120 + in / (2 * s)), b = uint8_t(255 - row * 20);
            }
            im.set(x, y, r, g, b);
        }
    }
}

Result<std::vector<uint8_t>> write(const std::vector<RGBAFrame>& frames, GifWriteOptions o = {}) {
    return encodeGif(frames, o);
}

// Names the entry in the exception, and make() then fails as a whole instead of returning a
// shorter corpus.
void add(std::vector<Entry>& out, std::string name, Result<std::vector<uint8_t>> bytes) {
    if (!bytes) throw std::runtime_error("corpus file " + name + ": " + bytes.error());
    out.push_back({std::move(name), std::move(bytes).value()});
}

std::string px(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// A spinner arc turning on a transparent ground: flat, few colours, small changes.
std::vector<RGBAFrame> spinner(int s, int frames) {
    std::vector<RGBAFrame> out;
    for (int f = 0; f < frames; ++f) {
        Image im(s, s);
        // Frame f of the turn starts here: 24 frames step by 15 degrees, and the last stops one
        // step short of a full circle so that the loop closes without a repeated frame.
        const double a0 = 2 * M_PI * f / frames;
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                const double dx = x - s / 2.0 + 0.5, dy = y - s / 2.0 + 0.5, r = std::hypot(dx, dy) / s;
                double a = std::atan2(dy, dx) - a0;
                // Wraps the angle into one turn, so -1 becomes about 5.28. Without it the arc
                // would break where atan2 jumps from pi to -pi.
                a -= 2 * M_PI * std::floor(a / (2 * M_PI));
                if (r > 0.28 && r < 0.42 && a < 4.5) {
                    const int shade = int(a / 4.5 * 4);  // four flat steps along the tail
                    im.set(x, y, uint8_t(40 + 50 * shade), uint8_t(120 + 30 * shade), 230);
                }
            }
        out.push_back(im.frame(4));
    }
    return out;
}

// An opaque app icon with a ball bouncing across it: flat colours, moving parts.
std::vector<RGBAFrame> bouncingBadge(int s, int frames) {
    std::vector<RGBAFrame> out;
    for (int f = 0; f < frames; ++f) {
        Image im(s, s);
        im.rect(0, 0, s, s, 250, 160, 40);
        im.rect(s / 8, s / 8, s - s / 8, s - s / 8, 255, 200, 80);
        const double t = double(f) / frames;
        // The absolute sine gives two bounces per loop. At s = 120 the ball's centre goes between
        // y = 90 at rest and y = 30 at the top, as y grows downward.
        const double bx = s * (0.25 + 0.5 * t), by = s * (0.75 - 0.5 * std::fabs(std::sin(t * 2 * M_PI)));
        im.disc(bx, by, s * 0.12, 200, 30, 60);
        // The + 1 keeps the bar visible at t = 0. At s = 120 and t = 0.5 it spans columns 30 to
        // 60.
        im.rect(s / 4, int(s * 0.86), s / 4 + int(s / 2 * t) + 1, int(s * 0.9), 40, 40, 40);  // progress bar
        out.push_back(im.frame(5));
    }
    return out;
}

// Soft colour clouds drifting, every pixel changing: dithered full frames.
std::vector<RGBAFrame> aurora(int w, int h, int frames, int seed) {
    std::vector<RGBAFrame> out;
    for (int f = 0; f < frames; ++f) {
        Image im(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Two noise fields drift in opposite horizontal directions at different speeds, so
                // the picture changes shape instead of merely sliding.
                const double n = fbm(x + f * w / 20.0, y - f * h / 40.0, w / 2.0 + 8, seed);
                const double m = fbm(x - f * w / 30.0, y, w / 3.0 + 8, seed + 7);
                // Adding f to the seed redraws the grain for each frame, unlike in photo(), so
                // even flat areas keep changing.
                const double g = (unit(x, y, seed + f) - 0.5) * 18;
                im.set(x, y, clamp8(30 + 200 * n * m + g), clamp8(60 + 190 * n + g), clamp8(90 + 160 * m + g));
            }
        out.push_back(im.frame(6));
    }
    return out;
}

// A still photo with a glint sweeping over part of it: dithered, partial frames.
std::vector<RGBAFrame> glint(int s, int frames, int seed) {
    // Drawn once and copied for each frame, so pixels outside the glint are identical from frame
    // to frame and can be cropped away by the writer.
    Image base(s, s);
    photo(base, 0, seed, 24);
    std::vector<RGBAFrame> out;
    for (int f = 0; f < frames; ++f) {
        Image im = base;
        const double cx = s * (0.1 + 0.8 * f / frames), cy = s * 0.4, rad = s * 0.12;
        for (int y = int(cy - rad); y < int(cy + rad); ++y)
            for (int x = int(cx - rad); x < int(cx + rad); ++x) {
                // The blend below writes to rgba directly, without the bounds check in set(). At s
                // = 180 the first frame starts at column -3, so this test is needed.
                if (x < 0 || y < 0 || x >= s || y >= s) continue;
                const double d = std::hypot(x - cx, y - cy) / rad;
                if (d >= 1) continue;
                uint8_t* p = &im.rgba[(size_t(y) * s + x) * 4];
                // Fades from 120 at the centre to 0 at the rim: half way out, red and green gain
                // 60 and blue 48.
                const double k = (1 - d) * 120;
                p[0] = clamp8(p[0] + k), p[1] = clamp8(p[1] + k), p[2] = clamp8(p[2] + k * 0.8);
            }
        out.push_back(im.frame(5));
    }
    return out;
}

// Dots that blink on and off over a transparent ground: parts appear and vanish,
// so the writer must clear or restore.
std::vector<RGBAFrame> blinker(int s, int frames) {
    std::vector<RGBAFrame> out;
    for (int f = 0; f < frames; ++f) {
        Image im(s, s);
        im.rect(s / 10, s / 10, s - s / 10, s / 4, 90, 90, 200);  // a steady bar
        for (int k = 0; k < 6; ++k) {
            // Hides a dot in one frame of four, staggered by k: frame 0 hides dots 0 and 4, frame
            // 1 hides dot 3.
            if ((f + k) % 4 == 0) continue;
            const double a = 2 * M_PI * k / 6;
            im.disc(s / 2.0 + s * 0.28 * std::cos(a), s * 0.6 + s * 0.25 * std::sin(a), s * 0.07, uint8_t(60 * k), 200,
                    uint8_t(255 - 40 * k));
        }
        if (f % 5 == 2) im.disc(s / 2.0, s * 0.6, s * 0.1, 255, 255, 255);  // a flash in the middle
        out.push_back(im.frame(8));
    }
    return out;
}

// A cartoon sticker: flat figure on transparency whose arm and eyes move.
std::vector<RGBAFrame> sticker(int s, int frames) {
    std::vector<RGBAFrame> out;
    for (int f = 0; f < frames; ++f) {
        Image im(s, s);
        im.disc(s * 0.5, s * 0.55, s * 0.3, 120, 200, 90);
        im.disc(s * 0.5, s * 0.3, s * 0.18, 140, 220, 110);
        // Shuts the eyes on frames 0 and 12 by flattening them: at s = 480 an eye shrinks from 29
        // rows to 5.
        const double blink = f % 12 == 0 ? 0.2 : 1.0;
        for (int e : {-1, 1})
            for (int y = -int(s * 0.03 * blink); y <= int(s * 0.03 * blink); ++y)
                for (int x = -int(s * 0.03); x <= int(s * 0.03); ++x)
                    im.set(int(s * (0.5 + e * 0.07)) + x, int(s * 0.28) + y, 20, 20, 20);
        // One whole sine per loop, so the arm swings 0.6 radians either way and meets its start
        // again. It is drawn below as overlapping discs one pixel apart.
        const double arm = 0.6 * std::sin(2 * M_PI * f / frames);
        for (int k = 0; k < int(s * 0.25); ++k)
            im.disc(s * 0.78 + k * std::cos(arm - 0.8), s * 0.5 + k * std::sin(arm - 0.8), s * 0.025, 100, 170, 70);
        out.push_back(im.frame(7));
    }
    return out;
}

// A camera panning over a photographic scene: every pixel moves, dithered.
std::vector<RGBAFrame> pan(int w, int h, int frames, int seed) {
    std::vector<RGBAFrame> out;
    for (int f = 0; f < frames; ++f) {
        Image im(w, h);
        photo(im, f * w / 25.0, seed, 30);
        out.push_back(im.frame(4));
    }
    return out;
}

std::vector<RGBAFrame> scrollCapture(int w, int h, int frames) {
    std::vector<RGBAFrame> out;
    for (int f = 0; f < frames; ++f) {
        Image im(w, h);
        // Multiplies before dividing, so rounding does not build up: at h = 2532, frame 5 is
        // scrolled by 211 pixels, not 5 * 42 = 210.
        screenUI(im, f * h / 60, 0);
        out.push_back(im.frame(3));
    }
    return out;
}

// A still screen where only a spinner and a clock change: tiny frames on a huge canvas.
std::vector<RGBAFrame> spinnerCapture(int w, int h, int frames) {
    Image base(w, h);
    screenUI(base, 0, 3);
    std::vector<RGBAFrame> out;
    const int s = std::max(8, w / 12);
    // Made with the same frame count as the capture, so index f is valid in both and the spinner
    // turns once per loop.
    const std::vector<RGBAFrame> spin = spinner(s, frames);
    for (int f = 0; f < frames; ++f) {
        Image im = base;
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                const uint8_t* p = &spin[size_t(f)].rgba[(size_t(y) * s + x) * 4];
                // Skips the spinner's transparent pixels so the screen shows through; the rest are
                // written opaque, which is set()'s default.
                if (p[3]) im.set(w / 2 - s / 2 + x, h / 2 - s / 2 + y, p[0], p[1], p[2]);
            }
        const int digits = f / 10;  // the clock ticks now and then
        im.rect(w / 20, h / 100, w / 20 + (digits + 2) * w / 60, h / 60, 240, 240, 240);
        out.push_back(im.frame(3));
    }
    return out;
}

// Icons jiggling over a photo wallpaper, as when the home screen is edited.
std::vector<RGBAFrame> jiggleCapture(int w, int h, int frames) {
    Image wall(w, h);
    photo(wall, 0, 11, 20);
    std::vector<RGBAFrame> out;
    const int cols = 4, rows = 6, icon = w / 6;
    for (int f = 0; f < frames; ++f) {
        Image im = wall;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // Horizontal offsets repeat every 3 frames and vertical ones every 2, with r and c
                // shifting the phase between icons. The minimum of 1 keeps icons moving on small
                // canvases, where w / 300 is 0.
                const int dx = ((f + r + c) % 3 - 1) * std::max(1, w / 300), dy = ((f + c) % 2) * std::max(1, w / 400);
                const int x0 = w / 16 + c * w / 4 + dx, y0 = h / 12 + r * h / 9 + dy;
                // The colour sums stay within a byte for 4 columns and 6 rows, with red at most
                // 220 and green at most 230; a larger grid could wrap them.
                im.rect(x0, y0, x0 + icon, y0 + icon, uint8_t(60 * c + 40), uint8_t(40 * r + 30),
                        uint8_t(200 - 30 * c));
                im.rect(x0 + icon / 4, y0 + icon / 4, x0 + 3 * icon / 4, y0 + 3 * icon / 4, 250, 250, 250);
            }
        out.push_back(im.frame(5));
    }
    return out;
}

}  // namespace

// Entry names carry the scaled size, and the benchmarks look one up by a prefix with its
// full-scale width of 1170, so names and order are relied on elsewhere.
std::vector<Entry> make(double scale) {
    std::vector<Entry> out;
    const auto S = [&](int v) { return scaled(v, scale); };
    // Keeps the full count down to scale 0.5, then shrinks it to no fewer than 3: at 0.1, 20
    // frames become 4 and 8 become 3.
    const auto N = [&](int n) { return std::max(3, int(std::lround(n * std::min(1.0, scale * 2)))); };
    // Small icons, 60 to 180 px.
    add(out, "icon-flat-spinner-transparent-" + px(S(60), S(60)), write(spinner(S(60), 24)));
    // This entry and the next encode identical frames with different writer options, so a
    // difference between them comes from the encoding and not the picture.
    add(out, "icon-flat-badge-global-" + px(S(120), S(120)), write(bouncingBadge(S(120), 30), {.globalPalette = true}));
    add(out, "icon-flat-badge-fullframe-" + px(S(120), S(120)),
        write(bouncingBadge(S(120), 30), {.cropToChanges = false}));
    add(out, "icon-dithered-aurora-fullframe-" + px(S(120), S(120)), write(aurora(S(120), S(120), 24, 3)));
    add(out, "icon-dithered-glint-" + px(S(180), S(180)), write(glint(S(180), 30, 5)));
    add(out, "icon-flat-blinker-interlaced-" + px(S(180), S(180)), write(blinker(S(180), 20), {.interlaced = true}));
    // Mid-size.
    add(out, "sticker-flat-transparent-" + px(S(480), S(480)), write(sticker(S(480), 24)));
    add(out, "clip-dithered-pan-" + px(S(480), S(270)), write(pan(S(480), S(270), N(20), 17)));
    // Full-screen captures of a phone.
    const int W = S(1170), H = S(2532);
    add(out, "capture-flat-scroll-" + px(W, H), write(scrollCapture(W, H, N(8))));
    add(out, "capture-flat-spinner-" + px(W, H), write(spinnerCapture(W, H, N(30))));
    add(out, "capture-dithered-jiggle-" + px(W, H), write(jiggleCapture(W, H, N(8))));
    add(out, "capture-flat-scroll-fullframe-global-" + px(W, H),
        write(scrollCapture(W, H, N(6)), {.cropToChanges = false, .globalPalette = true}));
    return out;
}

std::vector<uint8_t> growthFile(int size) {
    // Frame count and seed are fixed, and the glint's radius is a share of the side, so the
    // changing fraction of the picture stays about the same at any size.
    std::vector<RGBAFrame> frames = glint(size, 12, 23);
    auto bytes = encodeGif(frames);
    if (!bytes) throw std::runtime_error("growth file: " + bytes.error());
    return std::move(bytes).value();
}

// A file that cannot be opened gives an empty vector, not an exception. Binary mode keeps the
// bytes untranslated.
std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TemporaryCorpus::TemporaryCorpus(double scale) {
    // mkdtemp needs the six trailing X characters and a writable buffer: it replaces them in
    // place, so folder_ is set from pattern only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "mv-gifcorpus-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
    try {
        for (const Entry& e : make(scale)) {
            files_.push_back(folder_ / (e.name + ".gif"));
            std::ofstream outFile(files_.back(), std::ios::binary);
            outFile.write(reinterpret_cast<const char*>(e.bytes.data()), std::streamsize(e.bytes.size()));
            if (!outFile) throw std::runtime_error("cannot write " + files_.back().string());
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the folder has to be removed
        // here. The error_code form keeps a failed removal from replacing the exception being
        // rethrown.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        throw;
    }
}

TemporaryCorpus::~TemporaryCorpus() {
    // Removal errors are swallowed, as throwing from a destructor would end the program; a folder
    // that cannot be deleted is left behind.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

}  // namespace plat::gif::corpus
