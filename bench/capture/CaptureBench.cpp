// A 3 s capture of the sample home screen against one screenshot of it: the peak
// resident memory of the home-screen host (its own process, counted by the
// kernel) for `--record OUT.gif --seconds 3` over that for `--screenshot OUT.png`,
// both at the tools' default scales, run back to back in each repetition. The
// capture plays every animated icon for 3 s under the image budget and streams
// its frames to the file; the screenshot draws the screen once at its full scale.
#include <HostRun.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

// The sample device, made once, removed when the program ends.
struct Sample {
    fs::path dir;
    Sample() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("mv-capture-bench-" + std::to_string(rd()));
        fs::create_directories(dir);
        auto made = testsupport::runHost({MORVANE_SIM, "create", (dir / "d").string(), "--sample"}, 120);
        if (made.status != 0) dir.clear();
    }
    ~Sample() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    std::string device() const { return (dir / "d").string(); }
};

const Sample& sample() {
    static Sample s;
    return s;
}

void BM_CapturePeakVsScreenshot(benchmark::State& state) {
    const Sample& s = sample();
    if (s.dir.empty()) {
        state.SkipWithError("no sample device");
        return;
    }
    double capture = 0, shot = 0;
    for (auto _ : state) {
        auto png = testsupport::runHost(
            {SPRINGBOARD_HOST, "--device", s.device(), "--screenshot", (s.dir / "shot.png").string()}, 120);
        auto gif = testsupport::runHost(
            {SPRINGBOARD_HOST, "--device", s.device(), "--record", (s.dir / "rec.gif").string(), "--seconds", "3"},
            300);
        if (png.status != 0 || gif.status != 0) {
            state.SkipWithError("the home-screen host failed");
            return;
        }
        shot = double(png.peakKiB) / 1024;
        capture = double(gif.peakKiB) / 1024;
    }
    state.counters["screenshot_mib"] = shot;
    state.counters["capture_mib"] = capture;
    state.counters["peak_ratio"] = shot > 0 ? capture / shot : 0;
}
BENCHMARK(BM_CapturePeakVsScreenshot)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
