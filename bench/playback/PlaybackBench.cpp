// Playback of two dozen icons on the display clock: how long one loop lasts
// against the GIF's declared duration (after the delay rule), at 60 Hz and
// 120 Hz, and what hidden or windowless icons cost. Time is the virtual
// display clock, so the counters are exact; the wall time is the cost.
#include <FLAnimatedImage/FLAnimatedImage.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/GifWriter.h>
#include <plat/sim/Environment.h>
#include <plat/springboard/HomeScreen.h>
#include <plat/ui/DisplayClock.h>
#include <plat/ui/ImageBudget.h>
#include <plat/ui/Render.h>

#include <benchmark/benchmark.h>

#include <plat/gif/Compositor.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <set>

namespace {

// 12 frames at 7, 9 and 12 centiseconds, one of them 1 cs (raised to 0.1 s).
std::vector<uint8_t> iconGif() {
    std::vector<plat::gif::RGBAFrame> frames;
    const int delays[] = {7, 9, 12, 7, 9, 12, 1, 7, 9, 12, 7, 9};
    for (int i = 0; i < 12; ++i) {
        plat::gif::RGBAFrame f;
        f.width = f.height = 60;
        f.rgba.assign(60 * 60 * 4, 255);
        for (size_t p = 0; p < f.rgba.size(); p += 4) f.rgba[p] = static_cast<uint8_t>(i * 20);
        f.delayCentiseconds = delays[i];
        frames.push_back(std::move(f));
    }
    return plat::gif::encodeGif(frames).value();
}

struct Screen {
    objc::strong<UIWindow> window = objc::make<UIWindow>();
    std::vector<FLAnimatedImageViewRef> views;
    objc::strong<UIView> offscreen = objc::make<UIView>();  // in no window
    FLAnimatedImageRef image;
    double declared = 0;

    Screen() {
        auto data = iconGif();
        image = FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithVector(data));
        for (size_t i = 0; i < image->frameCount(); ++i) declared += plat::animatedgif::coreImageOf(image)->delay(i);
        for (int i = 0; i < 24; ++i) {
            auto v = objc::make<FLAnimatedImageView>();
            v->setFrame(CGRectMake((i % 4) * 90, (i / 4) * 90, 60, 60));
            window->addSubview(v);
            v->setAnimatedImage(image);
            views.push_back(v);
        }
    }
};

// The virtual time one loop takes, averaged over `loops` loops, as a fraction off the declared length.
void loopTiming(benchmark::State& state, double hz) {
    auto& clock = plat::ui::DisplayClock::main();
    clock.setRefreshRate(hz);
    double worst = 0;
    for (auto _ : state) {
        void* pool = objc_autoreleasePoolPush();
        Screen s;
        const int loops = 10;
        // Count the refreshes until every view has wrapped round `loops` times.
        std::vector<unsigned long> last(24, 0), wraps(24, 0);
        std::vector<double> done(24, 0);
        double start = clock.now();
        while (true) {
            clock.tick();
            bool all = true;
            for (int i = 0; i < 24; ++i) {
                unsigned long idx = s.views[i]->currentFrameIndex();
                if (idx < last[i] && ++wraps[i] == loops) done[i] = clock.now() - start;
                last[i] = idx;
                all = all && wraps[i] >= loops;
            }
            if (all) break;
        }
        for (double d : done) worst = std::max(worst, std::fabs(d / loops - s.declared) / s.declared);
        objc_autoreleasePoolPop(pool);
    }
    state.counters["loop_error_pct"] = worst * 100;
    clock.setRefreshRate(60);
}

void BM_LoopTiming24Icons60Hz(benchmark::State& state) { loopTiming(state, 60); }
void BM_LoopTiming24Icons120Hz(benchmark::State& state) { loopTiming(state, 120); }
BENCHMARK(BM_LoopTiming24Icons60Hz)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoopTiming24Icons120Hz)->Unit(benchmark::kMillisecond)->Iterations(3);

// Hidden views and views in no window: ticks cost nothing and decode nothing.
void BM_HiddenAndWindowless24Icons(benchmark::State& state) {
    void* pool = objc_autoreleasePoolPush();
    Screen s;
    for (int i = 0; i < 24; ++i) {
        if (i % 2) s.views[i]->setHidden(true);
        else s.offscreen->addSubview(s.views[i]);
    }
    auto& clock = plat::ui::DisplayClock::main();
    uint64_t before = plat::animatedgif::coreImageOf(s.image)->framesDecoded();
    for (auto _ : state) clock.advance(1.0);
    state.counters["frames_decoded"] =
        static_cast<double>(plat::animatedgif::coreImageOf(s.image)->framesDecoded() - before);
    objc_autoreleasePoolPop(pool);
}
BENCHMARK(BM_HiddenAndWindowless24Icons)->Unit(benchmark::kMicrosecond);

// ---- two dozen real-sized icons under the home screen's image budget ---------------

constexpr int kIconPx = 180, kIconFrames = 60, kIconDelayCs = 4;

// A 180 px icon of 60 frames, 2.4 s a loop: a dithered gradient that stays, a disc
// that circles and a bar that turns, drawn by the project's writer, which crops
// each frame to what changed. `seed` makes each icon its own file.
std::vector<uint8_t> realIconGif(int seed) {
    std::vector<plat::gif::RGBAFrame> frames;
    const double c = kIconPx / 2.0;
    for (int i = 0; i < kIconFrames; ++i) {
        plat::gif::RGBAFrame f;
        f.width = f.height = kIconPx;
        f.delayCentiseconds = kIconDelayCs;
        f.rgba.resize(size_t(kIconPx) * kIconPx * 4);
        const double a = 2 * std::numbers::pi * i / kIconFrames + seed;
        const double dx = c + 52 * std::cos(a), dy = c + 52 * std::sin(a);
        for (int y = 0; y < kIconPx; ++y)
            for (int x = 0; x < kIconPx; ++x) {
                uint8_t* p = &f.rgba[(size_t(y) * kIconPx + x) * 4];
                const int dither = ((x ^ y) & 3) * 3;
                p[0] = uint8_t(std::min(255, x * 255 / kIconPx + dither));
                p[1] = uint8_t(std::min(255, y * 255 / kIconPx + dither));
                p[2] = uint8_t((seed * 41) & 255);
                p[3] = 255;
                const double rx = x - dx, ry = y - dy;
                if (rx * rx + ry * ry < 22 * 22) p[0] = 255, p[1] = 220, p[2] = 40;
                // The bar: a thin rotating line through the centre.
                const double along = (x - c) * std::cos(-a) + (y - c) * std::sin(-a);
                const double across = -(x - c) * std::sin(-a) + (y - c) * std::cos(-a);
                if (std::fabs(across) < 3 && std::fabs(along) < 30) p[0] = p[1] = p[2] = 250;
            }
        frames.push_back(std::move(f));
    }
    return plat::gif::encodeGif(frames).value();
}

const std::vector<std::vector<uint8_t>>& realIcons(size_t n) {
    static std::vector<std::vector<uint8_t>> icons;
    while (icons.size() < n) icons.push_back(realIconGif(int(icons.size())));
    return icons;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// Icons playing for three loops at 60 Hz under the home screen's budget, each
// drawn at every refresh as the display pass does; `image(i)` makes icon i's
// image. Counters: decoded bytes the budget held at its peak (posters included),
// this thread's CPU time over the virtual time played (the share of one core the
// players take), the worst loop's length off its declared length, refreshes
// where a view jumped a frame, and icons that showed every frame of their loop.
void playIcons(benchmark::State& state, size_t n, const std::function<FLAnimatedImageRef(size_t)>& image) {
    auto& budget = plat::ui::imageBudget();
    auto& clock = plat::ui::DisplayClock::main();
    clock.setRefreshRate(60);
    budget.setCapacity(plat::image_policy::kHomeScreenBudgetBytes);
    double peakMiB = 0, cpuShare = 0, cpuMs = 0, loopError = 0, skipped = 0, everyFrame = 0;
    for (auto _ : state) {
        void* pool = objc_autoreleasePoolPush();
        auto window = objc::make<UIWindow>();
        std::vector<FLAnimatedImageViewRef> views;
        for (size_t i = 0; i < n; ++i) {
            auto v = objc::make<FLAnimatedImageView>();
            v->setFrame(CGRectMake(double(i % 4) * 90, double(i / 4) * 90, 60, 60));
            window->addSubview(v);
            v->setAnimatedImage(image(i));
            views.push_back(v);
        }
        // The declared loop, after the delay rule, as the GIF core reads it.
        auto core = plat::animatedgif::coreImageOf(views[0]->animatedImage());
        if (!core) {
            state.SkipWithError("an icon does not load");
            break;
        }
        const size_t frames = core->frameCount();
        double declared = 0;
        for (size_t i = 0; i < frames; ++i) declared += core->delay(i);
        const int loops = 3;
        const int refreshes = int(std::lround(loops * declared * 60)) + 2;
        budget.resetPeak();
        std::vector<unsigned long> last(n, 0);
        std::vector<double> firstWrap(n, -1), lastWrap(n, -1);
        std::vector<int> wraps(n, 0);
        std::vector<std::set<unsigned long>> seen(n);
        const double start = clock.now();
        const double cpu0 = threadCpuSeconds();
        for (int r = 0; r < refreshes; ++r) {
            clock.tick();
            for (size_t i = 0; i < n; ++i) {
                (void)plat::ui::drawnContents(views[i]->layer());
                const unsigned long idx = views[i]->currentFrameIndex();
                seen[i].insert(idx);
                if (idx != last[i] && idx != (last[i] + 1) % frames) ++skipped;
                if (idx < last[i]) {
                    const double t = clock.now() - start;
                    if (firstWrap[i] < 0) firstWrap[i] = t;
                    lastWrap[i] = t;
                    ++wraps[i];
                }
                last[i] = idx;
            }
        }
        const double cpu = threadCpuSeconds() - cpu0;
        const double played = clock.now() - start;
        cpuShare = std::max(cpuShare, cpu / played * 100);
        cpuMs = std::max(cpuMs, cpu * 1e3);
        peakMiB = std::max(peakMiB, double(budget.peak()) / (1 << 20));
        everyFrame = 0;
        for (size_t i = 0; i < n; ++i) {
            everyFrame += seen[i].size() == frames;
            if (wraps[i] < 2) {
                loopError = 100;  // a view that did not loop: as wrong as it gets
                continue;
            }
            const double measured = (lastWrap[i] - firstWrap[i]) / (wraps[i] - 1);
            loopError = std::max(loopError, std::fabs(measured - declared) / declared * 100);
        }
        for (auto& v : views) v->removeFromSuperview();
        views.clear();
        window = nullptr;
        objc_autoreleasePoolPop(pool);
    }
    budget.setCapacity(plat::MemoryBudget::kUnbounded);
    state.counters["held_mib"] = peakMiB;
    state.counters["decode_cpu_pct"] = cpuShare;
    state.counters["cpu_ms"] = cpuMs;
    state.counters["loop_error_pct"] = loopError;
    state.counters["frames_skipped"] = skipped;
    state.counters["icons_every_frame"] = everyFrame;
    state.counters["icons_missing_frames"] = double(n) - everyFrame;
}

// N icons of the writer's 180 px art (loops of 2.4 s).
void BM_Playing180pxIcons(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const auto& files = realIcons(n);
    if (plat::gif::AnimatedGif::create(files[0]).value()->frameCount() != size_t(kIconFrames))
        state.SkipWithError("the writer dropped frames");
    playIcons(state, n,
              [&](size_t i) { return FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithVector(files[i])); });
}
BENCHMARK(BM_Playing180pxIcons)->Arg(6)->Arg(12)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond)->Iterations(1);

// 24 icons that ImageMagick dithered from photos (bench/setup.sh makes them: 180
// px, 60 frames of 5 cs, about 1.5 MB a file, more file than the whole budget),
// read from their files as the engine reads them (mapped).
void BM_Playing24LargeDitheredIcons(benchmark::State& state) {
    const std::filesystem::path icons = std::filesystem::path(MV_BENCH_CORPUS_DIR) / "icons";
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(icons, ec))
        if (e.path().extension() == ".gif") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    if (names.size() < 24) {
        state.SkipWithError("no corpus icons (bench/setup.sh makes them)");
        return;
    }
    // The corpus folder as the device, so that its files are read as a device's are.
    plat::sim::Environment env = plat::sim::current();
    const plat::sim::Environment before = env;
    env.deviceRoot = icons.string();
    (void)plat::sim::configure(env);
    playIcons(state, 24, [&](size_t i) {
        return FLAnimatedImage::animatedImageWithGIFData(
            NSData::dataWithContentsOfFile(ns::str("/" + names[i]), NSDataReadingMappedIfSafe));
    });
    (void)plat::sim::configure(before);
}
BENCHMARK(BM_Playing24LargeDitheredIcons)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor: composing the same frames once each, in order, with the GIF core
// alone (one compositor per icon, no player, no budget, nothing kept), for as many
// frame changes as the players above show in three loops.
void BM_FloorComposeShownFrames(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const auto& files = realIcons(n);
    std::vector<std::shared_ptr<const plat::gif::AnimatedGif>> images;
    for (size_t i = 0; i < n; ++i) images.push_back(plat::gif::AnimatedGif::create(files[i]).value());
    for (auto _ : state) {
        for (auto& img : images) {
            plat::gif::Compositor comp(img);
            for (int loop = 0; loop < 3; ++loop)
                for (size_t f = 0; f < img->frameCount(); ++f) benchmark::DoNotOptimize(comp.frame(f));
        }
    }
}
BENCHMARK(BM_FloorComposeShownFrames)->Arg(6)->Arg(12)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
