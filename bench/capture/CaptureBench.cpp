// The home-screen host run as its own process, measured from outside (the
// kernel's count of its peak resident memory, its wall time):
//
// - A 3 s capture of the sample home screen against one screenshot of it at the
//   same scale, at 1x and at 3x: the capture plays every animated icon for 3 s
//   under the image budget and streams its frames to the file; the screenshot
//   draws the screen once.
// - A home screen of 24 icons, each a real 180 px, 60-frame GIF that ImageMagick
//   dithered from a photo (about 1.5 MB a file, 35 MB together: more than the
//   image budget), all on screen and playing: how many play every frame, what
//   the budget held, and the host's peak resident memory.
// - A 3 s record of that screen at the default settings: its wall time against
//   the 3 s (and the host's peak while it also writes the GIF).
#include <mvtest/HostRun.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Devices made once, removed when the program ends.
struct Devices {
    fs::path dir;
    bool sample = false, large = false;
    Devices() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("mv-capture-bench-" + std::to_string(rd()));
        fs::create_directories(dir);
        sample = mvtest::runHost({MORVANE_SIM, "create", (dir / "d").string(), "--sample"}, 120).status == 0;
        large = sample && makeLarge();
    }
    ~Devices() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string device() const { return (dir / "d").string(); }
    std::string largeDevice() const { return (dir / "large").string(); }

    // The sample device with 24 apps on one page and the dock, every one themed
    // with a large dithered icon of the bench's corpus.
    bool makeLarge() {
        const fs::path icons = fs::path(MV_BENCH_CORPUS_DIR) / "icons";
        std::vector<fs::path> gifs;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(icons, ec))
            if (e.path().extension() == ".gif") gifs.push_back(e.path());
        std::sort(gifs.begin(), gifs.end());
        if (gifs.size() < 24) return false;
        const fs::path d = largeDevice();
        if (mvtest::runHost({MORVANE_SIM, "create", d.string(), "--sample"}, 120).status != 0) return false;
        std::vector<std::string> ids;
        const std::regex key("<key>CFBundleIdentifier</key>\\s*<string>([^<]*)</string>");
        for (auto& e : fs::directory_iterator(d / "Applications")) {
            std::smatch m;
            const std::string text = readText(e.path() / "Info.plist");
            if (std::regex_search(text, m, key)) ids.push_back(m[1]);
        }
        std::sort(ids.begin(), ids.end());
        const fs::path model = fs::directory_iterator(d / "Applications")->path();
        for (int i = 0; ids.size() < 24; ++i) {
            const std::string id = "com.bench.large" + std::to_string(i);
            const fs::path app = d / "Applications" / ("Large" + std::to_string(i) + ".app");
            fs::create_directories(app);
            fs::copy_file(model / "AppIcon.png", app / "AppIcon.png", ec);
            writeText(app / "Info.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>CFBundleIdentifier</key><string>" +
                          id + "</string><key>CFBundleDisplayName</key><string>Large " + std::to_string(i) +
                          "</string><key>CFBundleIconFile</key><string>AppIcon.png</string></dict></plist>\n");
            ids.push_back(id);
        }
        ids.resize(24);
        std::string page, dock, choices;
        for (size_t i = 0; i < ids.size(); ++i) {
            (i < 20 ? page : dock) += "<string>" + ids[i] + "</string>";
            choices += "<key>" + ids[i] + "</key><integer>3</integer>";
            fs::copy_file(gifs[i], d / "var/mobile/Library/Morvane/Large.theme/Icons" / (ids[i] + ".gif"), ec);
            if (ec) {
                fs::create_directories(d / "var/mobile/Library/Morvane/Large.theme/Icons");
                fs::copy_file(gifs[i], d / "var/mobile/Library/Morvane/Large.theme/Icons" / (ids[i] + ".gif"),
                              fs::copy_options::overwrite_existing, ec);
                if (ec) return false;
            }
        }
        writeText(d / "var/mobile/Library/SpringBoard/IconState.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>iconLists</key>"
                  "<array><array>" +
                      page + "</array></array><key>buttonBar</key><array>" + dock + "</array></dict></plist>\n");
        writeText(d / "var/mobile/Library/Preferences/com.quellix.morvane.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>enabledThemes</key><array><string>Large.theme</string></array>"
                  "<key>morvaneEnabled</key><true/><key>darkModeEnabled</key><true/>"
                  "<key>Large.theme</key><dict>" +
                      choices + "</dict></dict></plist>\n");
        return true;
    }
};

const Devices& devices() {
    static Devices s;
    return s;
}

void BM_CapturePeakVsScreenshot(benchmark::State& state) {
    const Devices& s = devices();
    if (!s.sample) {
        state.SkipWithError("no sample device");
        return;
    }
    const std::string scale = std::to_string(state.range(0));
    double capture = 0, shot = 0;
    for (auto _ : state) {
        auto png = mvtest::runHost(
            {SPRINGBOARD_HOST, "--device", s.device(), "--screenshot", (s.dir / "shot.png").string(), "--scale", scale},
            120);
        auto gif = mvtest::runHost({SPRINGBOARD_HOST, "--device", s.device(), "--record", (s.dir / "rec.gif").string(),
                                    "--seconds", "3", "--scale", scale},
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
BENCHMARK(BM_CapturePeakVsScreenshot)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);

// The 24 large icons playing 4 s of the clock, the layer tree read at every
// refresh as the display reads it: icons that decoded a whole loop (60 frames)
// and more, what the image budget held at its peak, and the host's peak
// resident memory (MB of 10^6 bytes, as the goal states it).
void BM_Home24LargeIcons(benchmark::State& state) {
    const Devices& s = devices();
    if (!s.large) {
        state.SkipWithError("no corpus icons (bench/setup.sh makes them)");
        return;
    }
    double playing = 0, peak = 0, held = 0;
    for (auto _ : state) {
        auto run = mvtest::runHost({SPRINGBOARD_HOST, "--device", s.largeDevice(), "--play", "4", "--json"}, 300);
        if (run.status != 0) {
            state.SkipWithError("the home-screen host failed");
            return;
        }
        const auto report = nlohmann::json::parse(run.out, nullptr, false);
        if (report.is_discarded()) {
            state.SkipWithError("no report from the home-screen host");
            return;
        }
        playing = 0;
        for (const auto& icon : report["icons"]) {
            if (!icon.contains("briskenAnimatedIconView")) continue;
            const auto& a = icon["briskenAnimatedIconView"];
            playing += a.value("shows", "") == "animated" && a.value("framesDecoded", 0) >= 60;
        }
        held = std::max(held, report["imageBudget"].value("peak", 0.0) / (1 << 20));
        peak = std::max(peak, double(run.peakKiB) * 1024 / 1e6);
    }
    state.counters["icons_playing"] = playing;
    state.counters["icons_missing"] = 24 - playing;
    state.counters["held_mib"] = held;
    state.counters["peak_mb"] = peak;
}
BENCHMARK(BM_Home24LargeIcons)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 3 s record of the 24 large icons at the default fps and scale: wall time over
// the 3 s recorded.
void BM_Record3sOf24LargeIcons(benchmark::State& state) {
    const Devices& s = devices();
    if (!s.large) {
        state.SkipWithError("no corpus icons (bench/setup.sh makes them)");
        return;
    }
    double seconds = 0, peak = 0;
    for (auto _ : state) {
        auto run = mvtest::runHost({SPRINGBOARD_HOST, "--device", s.largeDevice(), "--record",
                                    (s.dir / "large.gif").string(), "--seconds", "3"},
                                   300);
        if (run.status != 0) {
            state.SkipWithError("the home-screen host failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        seconds = run.seconds;
        peak = double(run.peakKiB) / 1024;
    }
    state.counters["record_vs_real_time"] = seconds / 3;
    state.counters["peak_mb"] = peak * 1.048576;  // MB of 10^6 bytes, as the goal states it
}
BENCHMARK(BM_Record3sOf24LargeIcons)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
