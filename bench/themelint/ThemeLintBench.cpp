// theme lint on themes of 30, 100 and 300 GIFs against a floor measured in the
// same run: reading every GIF of the theme and decoding every one of its frames
// once with the GIF core (which outruns giflib), the least a lint that looks at
// every frame must do. The lint does that and everything else: the scratch device
// (a copy of the sample device), its home screen built in each appearance under the
// image budget, every icon loaded there or alone, the engine's lookups and
// enablement checks for every app, the probes, the calendar overlay on seven days,
// the findings.
//
// The GIFs are the sample art at 180 px (the size an icon is drawn at), 12 frames,
// plain and dark variants, twenty distinct files spread over the theme's names.
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/Compositor.h>
#include <plat/gif/GifWriter.h>
#include <sim/sample/SampleGen.h>
#include <simcli/SampleDevice.h>
#include <simcli/ThemeLint.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

namespace fs = std::filesystem;

namespace {

struct Theme {
    fs::path parent, folder;
    std::vector<fs::path> gifs;
    double composedPixels = 0;  // canvas pixels of every frame of every GIF
    ~Theme() {
        std::error_code ec;
        fs::remove_all(parent, ec);
    }
};

const std::vector<std::vector<uint8_t>>& distinctGifs() {
    static const auto gifs = [] {
        std::vector<std::vector<uint8_t>> out;
        const auto& apps = sim::sample::sampleApps();
        for (int i = 0; i < 20; ++i) {
            auto frames = sim::sample::themeIconFrames(i % 2 ? "aurora" : "neon",
                                                       apps[size_t(i) % apps.size()].bundleId, i % 4 >= 2, 180, 12);
            out.push_back(plat::gif::encodeGif(frames).value());
        }
        return out;
    }();
    return gifs;
}

const Theme& theme(int count) {
    static std::map<int, std::unique_ptr<Theme>> made;
    auto& t = made[count];
    if (t) return *t;
    t = std::make_unique<Theme>();
    // The sample device the lint judges on is made once, before anything is timed.
    if (!simcli::theme::sampleDevice()) return *t;
    std::random_device rd;
    t->parent = fs::temp_directory_path() / ("mv-lintbench-" + std::to_string(rd()));
    t->folder = t->parent / "Bench.theme";
    fs::create_directories(t->folder / "Icons");
    std::ofstream(t->folder / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>displayName</key><string>Bench</string>"
           "<key>dateY</key><string>height/5.5</string><key>dateFontSize</key><string>10</string>"
           "<key>dateColor</key><string>#FF4FD8</string><key>dayY</key><string>height/3.3</string>"
           "<key>dayFontSize</key><string>width/2.4</string></dict></plist>\n";
    const auto& gifs = distinctGifs();
    for (int i = 0; i < count; ++i) {
        char name[64];
        if (i == 0) std::snprintf(name, sizeof name, "com.apple.mobilecal.gif");
        else std::snprintf(name, sizeof name, "com.bench.app%04d%s.gif", i / 2, i % 2 ? "-dark" : "");
        fs::path p = t->folder / "Icons" / name;
        const auto& bytes = gifs[size_t(i) % gifs.size()];
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        t->gifs.push_back(p);
        auto gif = plat::gif::AnimatedGif::create(bytes).value();
        t->composedPixels += double(gif->width()) * gif->height() * double(gif->frameCount());
    }
    return *t;
}

std::vector<uint8_t> readAll(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> out(static_cast<size_t>(fs::file_size(p)));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return out;
}

void BM_FloorDecodeEveryFrame(benchmark::State& state) {
    const Theme& t = theme(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const fs::path& p : t.gifs) {
            auto gif = plat::gif::AnimatedGif::create(readAll(p)).value();
            plat::gif::Compositor c(gif);
            c.seedWithPoster();
            for (size_t i = gif->posterIndex() + 1; i < gif->frameCount(); ++i) benchmark::DoNotOptimize(c.frame(i));
        }
    }
    state.counters["drawn_px"] = t.composedPixels;
}

void BM_LintTheme(benchmark::State& state) {
    const Theme& t = theme(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto report = simcli::theme::lintTheme({t.folder});
        if (!report || report->gifs != t.gifs.size()) state.SkipWithError("the lint did not decode every GIF");
        benchmark::DoNotOptimize(report);
    }
    state.counters["drawn_px"] = t.composedPixels;
}

BENCHMARK(BM_FloorDecodeEveryFrame)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LintTheme)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
