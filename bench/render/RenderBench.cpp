// Home-screen render cost, reported as a multiple of a floor measured in the same run:
// painting just the full-screen wallpaper, which any screenshot has to pay for.
// `render_bench --dump=PATH` writes the sample screen as a PNG instead of benchmarking.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plat/render/Node.h"

namespace pr = plat::render;

namespace {

// Frames are laid out in 390 by 844 units and rendered at 3 pixels per unit, so the full screen is
// 1170 by 2532 pixels.
constexpr double kScale = 3;
constexpr double kW = 390, kH = 844;

// The gradient runs corner to corner in pixels, not layout units, because the bitmap is created at
// the scaled size.
std::shared_ptr<pr::Bitmap> wallpaper() {
    return pr::Bitmap::draw(int(kW * kScale), int(kH * kScale), [](cairo_t* cr) {
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, kW * kScale, kH * kScale);
        cairo_pattern_add_color_stop_rgb(g, 0, 0.15, 0.2, 0.45);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.6, 0.25, 0.4);
        cairo_set_source(cr, g);
        cairo_paint(cr);
        // cairo_set_source took its own reference to the pattern, so this drops only the one held
        // here.
        cairo_pattern_destroy(g);
    });
}

// A square app picture as an app bundle would ship it, before the icon shape is applied.
std::shared_ptr<pr::Bitmap> appPicture(int i) {
    return pr::Bitmap::draw(180, 180, [i](cairo_t* cr) {
        // The three sines are shifted by 0, 2 and 4 radians and mapped into 0..1, so neighbouring
        // indices get clearly different colours. Index 0 gives about 0.50, 0.95, 0.12.
        const double hue = i * 0.37;
        cairo_set_source_rgb(cr, 0.5 + 0.5 * std::sin(hue), 0.5 + 0.5 * std::sin(hue + 2),
                             0.5 + 0.5 * std::sin(hue + 4));
        cairo_paint(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
        // The radius cycles through 30, 40, 50 and 60, so even the largest disc stays inside the
        // 180-pixel square.
        cairo_arc(cr, 90, 90, 30 + (i % 4) * 10, 0, 2 * M_PI);
        cairo_fill(cr);
    });
}

// Builds the node tree without rendering it. `icons` must not be empty, since the picture index is
// taken modulo its size.
pr::Node homeScreen(const std::shared_ptr<const pr::Bitmap>& wall,
                    const std::vector<std::shared_ptr<const pr::Bitmap>>& icons) {
    static const char* kNames[] = {"Monday",  "Photos", "Camera",    "Mail",     "Clock",      "Maps",
                                   "Weather", "Notes",  "Reminders", "Stocks",   "Books",      "Podcasts",
                                   "TV",      "Health", "Wallet",    "Settings", "Calculator", "Compass",
                                   "Files",   "Music",  "Contacts",  "Measure",  "Translate",  "Shortcuts"};
    pr::Node root;
    root.frame = {0, 0, kW, kH};
    auto wallNode = std::make_shared<pr::Node>();
    wallNode->frame = root.frame;
    wallNode->contents = wall;
    root.sublayers.push_back(wallNode);

    // `i` picks both picture and name. The picture is centred in the 76-wide cell (8 + 60 + 8),
    // and the label starts 4 units below it.
    auto iconNode = [&](double x, double y, size_t i, bool label) {
        auto cell = std::make_shared<pr::Node>();
        cell->frame = {x, y, 76, 90};
        auto img = std::make_shared<pr::Node>();
        img->frame = {8, 0, 60, 60};
        img->contents = icons[i % icons.size()];
        cell->sublayers.push_back(img);
        if (label) {
            auto text = std::make_shared<pr::Node>();
            text->frame = {0, 64, 76, 16};
            text->text =
                pr::Text{kNames[i % 24], pr::Font{"DejaVu Sans", 11, false}, {1, 1, 1, 1}, pr::TextAlignment::Center};
            text->shadowOpacity = 0.5;
            text->shadowRadius = 1.5;
            text->shadowOffset = {0, 1};
            cell->sublayers.push_back(text);
        }
        return cell;
    };

    for (size_t i = 0; i < 24; ++i) {
        // Four columns, six rows. Index 5 is column 1, row 1, so x = 108 and y = 170; the last row
        // ends at 660, above the dots at 705.
        const double x = 17 + double(i % 4) * 91, y = 70 + double(i / 4) * 100;
        root.sublayers.push_back(iconNode(x, y, i, true));
    }
    auto dock = std::make_shared<pr::Node>();
    dock->frame = {12, 740, 366, 92};
    dock->background = pr::Color{1, 1, 1, 0.3};
    dock->cornerRadius = 30;
    // The dock takes pictures 24 to 27, following the grid's 0 to 23. The last cell ends at 9 +
    // 264 + 76 = 349, inside the 366-wide dock.
    for (size_t i = 0; i < 4; ++i) dock->sublayers.push_back(iconNode(9 + double(i) * 88, 16, 24 + i, false));
    root.sublayers.push_back(dock);

    auto dots = std::make_shared<pr::Node>();
    dots->frame = {175, 705, 40, 8};
    for (int i = 0; i < 3; ++i) {
        auto dot = std::make_shared<pr::Node>();
        // The dots start at 4, 16 and 28, leaving 4 units free at each end of the 40-wide strip,
        // which is itself centred on the screen.
        dot->frame = {4 + i * 12.0, 0, 8, 8};
        dot->cornerRadius = 4;
        dot->background = pr::Color{1, 1, 1, i == 0 ? 1 : 0.4};
        dots->sublayers.push_back(dot);
    }
    root.sublayers.push_back(dots);
    return root;
}

struct Fixture {
    std::shared_ptr<const pr::Bitmap> wall = wallpaper();
    std::vector<std::shared_ptr<const pr::Bitmap>> icons;
    Fixture() {
        // 28 pictures cover 24 grid cells plus 4 dock cells. Clipping them here keeps that cost
        // out of the home-screen timing; BM_IconShape measures it separately.
        for (int i = 0; i < 28; ++i) icons.push_back(pr::clipToRoundedRect(*appPicture(i), 180, 180, 0.225));
    }
    static Fixture& get() {
        static Fixture f;
        return f;
    }
};

// Measured once per process, on the first call, so every benchmark divides by the same number.
// Taking the median of nine runs keeps one slow run from shifting it.
double floorSeconds() {
    static const double s = [] {
        pr::Node root;
        root.frame = {0, 0, kW, kH};
        // Fetching the fixture before the clock starts keeps building the bitmaps out of the first
        // run.
        root.contents = Fixture::get().wall;
        std::vector<double> runs;
        for (int i = 0; i < 9; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(pr::render(root, kScale));
            runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    }();
    return s;
}

template <class F>
void timedLoop(benchmark::State& state, F&& body) {
    // Must come before the loop: the first call renders nine times, which would otherwise count
    // towards the benchmark's own time.
    const double floor = floorSeconds();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Mean seconds per iteration over the floor: 0.5 s in 100 iterations is 5 ms, and with a 2 ms
    // floor that reports 2.5.
    state.counters["x_floor"] = total / double(state.iterations()) / floor;
}

// Renders the same scene as the floor, so x_floor should land near 1; the distance from 1 shows
// how noisy the run is.
void BM_WallpaperOnly(benchmark::State& state) {
    pr::Node root;
    root.frame = {0, 0, kW, kH};
    root.contents = Fixture::get().wall;
    timedLoop(state, [&] { benchmark::DoNotOptimize(pr::render(root, kScale)); });
}
BENCHMARK(BM_WallpaperOnly)->Unit(benchmark::kMillisecond);

void BM_HomeScreen(benchmark::State& state) {
    // The tree is built once, outside the loop, so only rendering it is timed.
    const pr::Node root = homeScreen(Fixture::get().wall, Fixture::get().icons);
    timedLoop(state, [&] { benchmark::DoNotOptimize(pr::render(root, kScale)); });
}
BENCHMARK(BM_HomeScreen)->Unit(benchmark::kMillisecond);

void BM_IconShape(benchmark::State& state) {
    auto pic = appPicture(3);
    timedLoop(state, [&] { benchmark::DoNotOptimize(pr::clipToRoundedRect(*pic, 180, 180, 0.225)); });
}
BENCHMARK(BM_IconShape)->Unit(benchmark::kMicrosecond);

void BM_MeasureLabel(benchmark::State& state) {
    const pr::Font font{"DejaVu Sans", 11, false};
    timedLoop(state, [&] { benchmark::DoNotOptimize(pr::measureText("Reminders", font)); });
}
BENCHMARK(BM_MeasureLabel)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Looked for before the benchmark library sees the arguments; the first match writes the image
    // and exits without running any benchmark. The 7 is the length of "--dump=", so the path
    // starts there.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--dump=", 7) == 0) {
            auto out = pr::render(homeScreen(Fixture::get().wall, Fixture::get().icons), kScale);
            // A null render result counts as a failure, and the check keeps savePNG from being
            // called on it.
            const bool ok = out && out->savePNG(argv[i] + 7);
            std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write", argv[i] + 7);
            return ok ? 0 : 1;
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
