// Playback of two dozen icons on the display clock: how long one loop lasts
// against the GIF's declared duration (after the delay rule), at 60 Hz and
// 120 Hz, and what hidden or windowless icons cost. Time is the virtual
// display clock, so the counters are exact; the wall time is the cost.
#include <AnimatedGif.h>
#include <FLAnimatedImage/FLAnimatedImage.h>
#include <GifWriter.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/ui/DisplayClock.h>

#include <benchmark/benchmark.h>

#include <cmath>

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

}  // namespace

BENCHMARK_MAIN();
