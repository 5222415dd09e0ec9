// The engine's share of building a home screen, at 200, 1000 and 5000 apps x 8
// enabled themes and at 200 and 1000 apps x 32 themes, against a floor measured in
// the same run: the existence tests, settings-file checks and GIF decoding that
// the rules require for the same screen, as plain host syscalls on paths built
// beforehand.
//
// Each screen is a device of its own: every theme holds real 120 px GIFs (the
// sample's theme art, 12 frames, sixteen distinct files spread over the apps,
// copied and never linked) for three apps in every `themes`, and the settings
// file records a choice for every app in every theme, so it grows with apps x
// themes (700 KB at 1000 x 32). The engine's share is every iconClass decision
// and, for each app it takes, the view class answer, the icon update (which
// reads and decodes the GIF) and a setFrame: through the hook; the views and
// icons are the platform's and are made outside the timing.
//
// The floor makes the same decisions with plain stat(2) for each existence test,
// open, fstat and close of the settings file for each settings read (the engine
// knows an unchanged file by its identity, and so may the floor), and a read of
// the shown GIF decoded as the animated image is made (the GIF core's open:
// index and poster frame). The settings file was written long enough before the
// run that the engine knows it unchanged by its identity.
#include <morvane/engine/ClassSelection.h>
#include <morvane/engine/HookTable.h>
#include <morvane/engine/Snapshot.h>

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <SpringBoard/SpringBoard.h>
#include <morvane/Shared.h>
#include <mvtest/TempDevice.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/foundation/Simulator.h>
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/GifWriter.h>
#include <sim/sample/SampleGen.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string bundle(int app) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "com.bench.app%04d", app);
    return buf;
}
std::string theme(int t) { return std::string("T").append(std::to_string(t)).append(".theme"); }

// Sixteen distinct real icons, made once.
const std::vector<std::vector<uint8_t>>& icons() {
    static auto* all = [] {
        auto* out = new std::vector<std::vector<uint8_t>>;
        for (int i = 0; i < 16; ++i) {
            auto frames = sim::sample::themeIconFrames(i % 2 ? "neon" : "aurora", bundle(i), false, 120);
            out->push_back(plat::gif::encodeGif(frames).value());
        }
        return out;
    }();
    return *all;
}

struct Screen {
    int apps, themes;
    std::unique_ptr<TempDevice> device;
    std::vector<objc::strong<SBApplicationInfo>> infos;
    std::vector<objc::strong<SBIcon>> iconObjects;  // per app, of the class the engine answers
    std::vector<bool> themed;

    bool covers(int t, int app) const { return (app + 7 * t) % themes < 3; }
    long long choice(int t, int app) const { return (app + t) % 5 == 0 ? 0 : 3; }

    std::string root;  // the device's host folder

    // A screen of a device folder made before, by another process (a first build
    // in a fresh process): nothing is written.
    Screen(int a, int t, std::string existing) : apps(a), themes(t), root(std::move(existing)) {}

    Screen(int a, int t) : apps(a), themes(t), device(std::make_unique<TempDevice>()) {
        root = device->root.string();
        device->setSystemVersion("13.0");
        auto settings = NSMutableDictionary::dictionary();
        auto enabled = NSMutableArray::array();
        for (int th = 0; th < themes; ++th) {
            enabled->addObject(NSString::string(theme(th)));
            auto perTheme = NSMutableDictionary::dictionary();
            for (int app = 0; app < apps; ++app) {
                if (covers(th, app))
                    device->writeBytes(morvane::kThemeRootFirst + theme(th) + "/Icons/" + bundle(app) + ".gif",
                                       icons()[(app + th) % icons().size()]);
                perTheme->setObject(NSNumber::numberWithInteger(choice(th, app)), bundle(app));
            }
            settings->setObject(perTheme, theme(th));
        }
        settings->setObject(enabled, morvane::kEnabledThemesKey);
        settings->setObject(NSNumber::numberWithBool(true), morvane::kMorvaneEnabledKey);
        settings->setObject(NSNumber::numberWithBool(true), morvane::kDarkModeEnabledKey);
        settings->writeToFile(ns::str(morvane::kSettingsPath), true);
    }

    // Makes this screen's device the current one and its settings the engine's snapshot.
    void use() {
        plat::sim::Environment env = plat::sim::current();
        env.deviceRoot = root;
        (void)plat::sim::configure(env);
        morvane::engine::takeSnapshot();
        if (!infos.empty()) return;
        for (int app = 0; app < apps; ++app) {
            auto application = SBApplication::applicationWithBundleIdentifier(NSString::string(bundle(app)),
                                                                              NSString::string(bundle(app)), nullptr);
            SBApplicationInfoRef info = application->info();
            Class cls = objc::send<Class>(static_cast<id>(info.get()), "iconClass"_sel);
            id raw = objc::send<id>(objc::send<id>(cls, "alloc"_sel), "initWithApplication:"_sel,
                                    static_cast<id>(application.get()));
            themed.push_back(cls == objc_getClass("SBMorvaneApplicationIcon"));
            infos.push_back(info);
            iconObjects.push_back(objc::strong<SBIcon>::adopt(static_cast<SBIcon*>(raw)));
        }
    }
};

// Every screen is made at the first benchmark, then the run waits until the
// settings files have settled, as a device's have long before its home screen
// starts. The folders are removed when the program ends.
std::map<std::pair<int, int>, Screen*>* g_screens = nullptr;

Screen& screen(int apps, int themes) {
    static auto* all = [] {
        auto* m = g_screens = new std::map<std::pair<int, int>, Screen*>;
        for (auto [a, t] :
             {std::pair{200, 8}, std::pair{1000, 8}, std::pair{5000, 8}, std::pair{200, 32}, std::pair{1000, 32}})
            (*m)[{a, t}] = new Screen(a, t);
        morvane::engine::installHookTable();
        std::this_thread::sleep_for(std::chrono::nanoseconds(plat::foundation::kPropertyListSettledAfterNs) +
                                    std::chrono::milliseconds(200));
        std::atexit([] {
            for (auto& [key, s] : *g_screens) {
                std::error_code ec;
                fs::remove_all(s->device->root, ec);
            }
        });
        return m;
    }();
    return *all->at({apps, themes});
}

// Fresh views for every app, made as the home screen makes them (outside the timing).
std::vector<objc::strong<SBIconImageView>> freshViews(const Screen& s) {
    Class viewClass = objc_getClass("SBMorvaneIconImageView");
    std::vector<objc::strong<SBIconImageView>> views;
    for (int app = 0; app < s.apps; ++app) {
        auto v = objc::strong<SBIconImageView>::adopt(static_cast<SBIconImageView*>(objc::allocInit(viewClass)));
        v->UIView::setFrame(CGRectMake(0, 0, 60, 60));
        views.push_back(v);
    }
    return views;
}

// The engine's share of one build: every decision, and every themed icon set.
void engineBuild(const Screen& s, const std::vector<objc::strong<SBIconImageView>>& views) {
    const CGRect frame = CGRectMake(0, 0, 60, 60);
    void* pool = objc_autoreleasePoolPush();
    for (int app = 0; app < s.apps; ++app) {
        Class cls = objc::send<Class>(static_cast<id>(s.infos[app].get()), "iconClass"_sel);
        benchmark::DoNotOptimize(cls);
        if (!s.themed[app]) continue;
        id icon = static_cast<id>(s.iconObjects[app].get());
        id view = static_cast<id>(views[app].get());
        benchmark::DoNotOptimize(
            objc::send<Class>(icon, "iconImageViewClassForLocation:"_sel, static_cast<id>(SBIconLocationRoot)));
        objc::send<void>(view, "setAnimatedIcon:withCalendar:"_sel, icon, false);
        objc::send<void>(view, "setFrame:"_sel, frame);
    }
    objc_autoreleasePoolPop(pool);
}

size_t shownBy(const std::vector<objc::strong<SBIconImageView>>& views) {
    size_t shown = 0;
    for (auto& v : views)
        if (objc::send<id>(static_cast<id>(v.get()), "briskenAnimatedIconView"_sel)) ++shown;
    return shown;
}

void BM_EngineBuild(benchmark::State& state) {
    Screen& s = screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    s.use();
    // One build first, untimed: the process reads the settings file once, as a
    // home screen does at its start (the first build in a fresh process is a
    // benchmark of its own).
    engineBuild(s, freshViews(s));
    size_t shown = 0;
    const uint64_t readsBefore = plat::foundation::propertyListReadCount();
    for (auto _ : state) {
        state.PauseTiming();
        auto views = freshViews(s);
        state.ResumeTiming();
        engineBuild(s, views);
        state.PauseTiming();
        shown = shownBy(views);
        views.clear();  // the players go outside the timing as well
        state.ResumeTiming();
    }
    state.counters["apps"] = s.apps;
    state.counters["themed"] = static_cast<double>(shown);
    // Settings files whose bytes had to be read: none once the file has settled.
    state.counters["settings_reads"] = static_cast<double>(plat::foundation::propertyListReadCount() - readsBefore);
}

// The same decisions with nothing but plain host syscalls and the decoding they cannot avoid.
// The floor's decisions for a whole screen, on paths built beforehand.
class Floor {
public:
    explicit Floor(const Screen& s) : s_(s), settings_(s.root + morvane::kSettingsPath), buffer_(size_t(4) << 20) {
        candidates_.resize(s.apps);
        for (int app = 0; app < s.apps; ++app) {
            for (int t = s.themes - 1; t >= 0; --t) {
                std::vector<Candidate> c;
                bool ok = s.choice(t, app) == 3;
                for (const char* r : {morvane::kThemeRootFirst, morvane::kThemeRootFirst, morvane::kThemeRootSecond}) {
                    std::string path = s.root + r;
                    path.append(theme(t)).append("/Icons/").append(bundle(app));
                    path.append(c.size() == 1 ? ".png" : ".gif");
                    c.push_back({path, ok});
                }
                candidates_[app].push_back(std::move(c));
            }
        }
    }

    // Every shown icon's image is held until the pass ends, as the screen holds
    // what it shows.
    void build() {
        std::vector<std::shared_ptr<const plat::gif::AnimatedGif>> shown;
        for (int app = 0; app < s_.apps; ++app) {
            // The class decision: every existing candidate costs a settings check.
            bool taken = false;
            for (auto& themeCandidates : candidates_[app]) {
                for (auto& c : themeCandidates) {
                    if (!exists(c.path)) continue;
                    benchmark::DoNotOptimize(identify(settings_));
                    if ((taken = c.enablesIfFound)) break;
                }
                if (taken) break;
            }
            if (!taken) continue;
            // The icon update: the first theme holding a file, one settings check, and the
            // file shown when the app's choice there is 3.
            const Candidate* found = nullptr;
            for (auto& themeCandidates : candidates_[app]) {
                for (auto& c : themeCandidates)
                    if (exists(c.path)) {
                        found = &c;
                        break;
                    }
                if (found) break;
            }
            benchmark::DoNotOptimize(identify(settings_));
            if (!found || !found->enablesIfFound) continue;
            size_t n = readInto(found->path);
            auto gif = plat::gif::AnimatedGif::create(std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + long(n)));
            if (gif) shown.push_back(*gif);
        }
        benchmark::DoNotOptimize(shown.data());
    }

private:
    struct Candidate {
        std::string path;     // host path
        bool enablesIfFound;  // the app's choice in the theme is 3
    };
    static bool exists(const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    }
    // What tells an unchanged settings file: its identity, from an open descriptor.
    static bool identify(const std::string& p) {
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        const bool ok = ::fstat(fd, &st) == 0;
        ::close(fd);
        return ok;
    }
    size_t readInto(const std::string& p) {
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
        ::close(fd);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

    const Screen& s_;
    std::string settings_;
    std::vector<uint8_t> buffer_;
    // Per app, per theme in the enabled order (stored last first): the three plain candidates.
    std::vector<std::vector<std::vector<Candidate>>> candidates_;
};

// The same decisions with nothing but plain host syscalls and the decoding they cannot avoid.
void BM_FloorHostStatsAndReads(benchmark::State& state) {
    Screen& s = screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Floor floor(s);
    for (auto _ : state) floor.build();
    state.counters["apps"] = s.apps;
}

// The first build in a fresh process, as at every respring: this program run
// again on the device folder made here (settled long since), timing the first
// build alone (`--first-build`), or the floor's first pass (`--first-floor`).
double firstInFreshProcess(const char* mode, const Screen& s) {
    char self[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return -1;
    self[len] = 0;
    const std::string cmd =
        std::string(self) + " " + mode + " " + s.root + " " + std::to_string(s.apps) + " " + std::to_string(s.themes);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    double ns = -1;
    if (std::fscanf(p, "%lf", &ns) != 1) ns = -1;
    return ::pclose(p) == 0 ? ns : -1;
}

void firstBuild(benchmark::State& state, const char* mode) {
    Screen& s = screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        const double ns = firstInFreshProcess(mode, s);
        if (ns < 0) {
            state.SkipWithError("the fresh process failed");
            return;
        }
        state.SetIterationTime(ns / 1e9);
    }
}
void BM_EngineFirstBuild(benchmark::State& state) { firstBuild(state, "--first-build"); }
void BM_FloorFirstBuild(benchmark::State& state) { firstBuild(state, "--first-floor"); }

// In the fresh process: the screen's objects made, then one build timed.
int runFirst(const std::string& mode, const std::string& root, int apps, int themes) {
    Screen s(apps, themes, root);
    double ns = 0;
    if (mode == "--first-build") {
        morvane::engine::installHookTable();
        s.use();
        auto views = freshViews(s);
        const auto start = std::chrono::steady_clock::now();
        engineBuild(s, views);
        ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (shownBy(views) == 0) return 1;
    } else {
        Floor floor(s);
        const auto start = std::chrono::steady_clock::now();
        floor.build();
        ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("%.0f\n", ns);
    return 0;
}

#define MV_ENGINE_SIZES ->Args({200, 8})->Args({1000, 8})->Args({5000, 8})->Args({200, 32})->Args({1000, 32})
BENCHMARK(BM_EngineBuild) MV_ENGINE_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorHostStatsAndReads) MV_ENGINE_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineFirstBuild)->Args({1000, 8})->UseManualTime()->Iterations(7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorFirstBuild)->Args({1000, 8})->UseManualTime()->Iterations(7)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]).rfind("--first-", 0) == 0)
        return runFirst(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
