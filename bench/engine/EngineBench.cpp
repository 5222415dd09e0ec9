// The engine's share of building a home screen of 200 apps with 8 enabled themes
// and 960 per-app choices, against a floor measured in the same run: the existence
// tests and settings-file reads that the rules require for the same screen, as raw
// syscalls on host paths built beforehand.
//
// The engine's share is every iconClass decision and, for each app it takes, the
// view class answer, the icon update and a setFrame: through the hook. The views and
// icons themselves are the platform's and are made outside the timing; the theme
// files are one-frame 2x2 GIFs, so decoding costs next to nothing.
#include <ClassSelection.h>
#include <HookTable.h>
#include <Snapshot.h>

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <GifWriter.h>
#include <SpringBoard/SpringBoard.h>
#include <TempDevice.h>
#include <morvane/Shared.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kApps = 200, kThemes = 8, kAppsPerTheme = 120;

std::string bundle(int app) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "com.bench.app%03d", app);
    return buf;
}
std::string theme(int t) { return std::string("T").append(std::to_string(t)).append(".theme"); }
bool covers(int t, int app) { return (app - t * 10 + kApps) % kApps < kAppsPerTheme; }
long long choice(int t, int app) { return (app + t) % 5 == 0 ? 0 : 3; }

struct Screen {
    TempDevice device;
    const std::filesystem::path& root = device.root;
    std::vector<objc::strong<SBApplicationInfo>> infos;
    std::vector<objc::strong<SBIcon>> icons;  // per app, of the class the engine answers
    std::vector<bool> themed;

    Screen() {
        device.setSystemVersion("13.0");

        plat::gif::RGBAFrame f;
        f.width = f.height = 2;
        f.rgba.assign(16, 255);
        auto gif = plat::gif::encodeGif({f}).value();
        auto settings = NSMutableDictionary::dictionary();
        auto enabled = NSMutableArray::array();
        for (int t = 0; t < kThemes; ++t) {
            enabled->addObject(NSString::string(theme(t)));
            auto perTheme = NSMutableDictionary::dictionary();
            for (int app = 0; app < kApps; ++app) {
                if (!covers(t, app)) continue;
                device.writeBytes(morvane::kThemeRootFirst + theme(t) + "/Icons/" + bundle(app) + ".gif", gif);
                perTheme->setObject(NSNumber::numberWithInteger(choice(t, app)), bundle(app));
            }
            settings->setObject(perTheme, theme(t));
        }
        settings->setObject(enabled, morvane::kEnabledThemesKey);
        settings->setObject(NSNumber::numberWithBool(true), morvane::kMorvaneEnabledKey);
        settings->setObject(NSNumber::numberWithBool(true), morvane::kDarkModeEnabledKey);
        settings->writeToFile(ns::str(morvane::kSettingsPath), true);

        morvane::engine::takeSnapshot();
        morvane::engine::installHookTable();
        for (int app = 0; app < kApps; ++app) {
            auto application = SBApplication::applicationWithBundleIdentifier(NSString::string(bundle(app)),
                                                                              NSString::string(bundle(app)), nullptr);
            SBApplicationInfoRef info = application->info();
            Class cls = objc::send<Class>(static_cast<id>(info.get()), "iconClass"_sel);
            id raw = objc::send<id>(objc::send<id>(cls, "alloc"_sel), "initWithApplication:"_sel,
                                    static_cast<id>(application.get()));
            auto icon = objc::strong<SBIcon>::adopt(static_cast<SBIcon*>(raw));
            themed.push_back(cls == objc_getClass("SBMorvaneApplicationIcon"));
            infos.push_back(info);
            icons.push_back(icon);
        }
    }
};

Screen& screen() {
    static Screen* s = new Screen;
    return *s;
}

void BM_EngineBuild200(benchmark::State& state) {
    Screen& s = screen();
    Class viewClass = objc_getClass("SBMorvaneIconImageView");
    std::vector<objc::strong<SBIconImageView>> views;
    const CGRect frame = CGRectMake(0, 0, 60, 60);
    size_t shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        views.clear();
        for (int app = 0; app < kApps; ++app) {
            auto v = objc::strong<SBIconImageView>::adopt(static_cast<SBIconImageView*>(objc::allocInit(viewClass)));
            v->UIView::setFrame(frame);
            views.push_back(v);
        }
        state.ResumeTiming();
        void* pool = objc_autoreleasePoolPush();
        for (int app = 0; app < kApps; ++app) {
            Class cls = objc::send<Class>(static_cast<id>(s.infos[app].get()), "iconClass"_sel);
            benchmark::DoNotOptimize(cls);
            if (!s.themed[app]) continue;
            id icon = static_cast<id>(s.icons[app].get());
            id view = static_cast<id>(views[app].get());
            benchmark::DoNotOptimize(
                objc::send<Class>(icon, "iconImageViewClassForLocation:"_sel, static_cast<id>(SBIconLocationRoot)));
            objc::send<void>(view, "setAnimatedIcon:withCalendar:"_sel, icon, false);
            objc::send<void>(view, "setFrame:"_sel, frame);
        }
        objc_autoreleasePoolPop(pool);
        state.PauseTiming();
        shown = 0;
        for (auto& v : views)
            if (objc::send<id>(static_cast<id>(v.get()), "briskenAnimatedIconView"_sel)) ++shown;
        state.ResumeTiming();
    }
    state.counters["themed"] = static_cast<double>(shown);
}

// The same decisions with nothing but the syscalls they cannot avoid.
// The required work for the same screen, with the existence test and the
// settings read given as functions of a candidate's path (relative to the device).
template <class Exists, class Read>
void runFloor(benchmark::State& state, Exists exists, Read readSettings) {
    struct Candidate {
        std::string path;
        bool enablesIfFound;  // missing choice or 3
    };
    // Per app, per theme in the enabled order (stored last first): the three plain candidates.
    std::vector<std::vector<std::vector<Candidate>>> candidates(kApps);
    for (int app = 0; app < kApps; ++app) {
        for (int t = kThemes - 1; t >= 0; --t) {
            std::vector<Candidate> c;
            bool ok = !covers(t, app) || choice(t, app) == 3;
            for (const char* r : {morvane::kThemeRootFirst, morvane::kThemeRootFirst, morvane::kThemeRootSecond}) {
                std::string path = r;
                path.append(theme(t)).append("/Icons/").append(bundle(app));
                path.append(c.size() == 1 ? ".png" : ".gif");
                c.push_back({path.substr(1), ok});
            }
            candidates[app].push_back(std::move(c));
        }
    }
    for (auto _ : state) {
        for (int app = 0; app < kApps; ++app) {
            // The class decision: every existing candidate costs a settings read.
            bool taken = false;
            for (auto& themeCandidates : candidates[app]) {
                for (auto& c : themeCandidates) {
                    if (!exists(c.path)) continue;
                    readSettings();
                    if ((taken = c.enablesIfFound)) break;
                }
                if (taken) break;
            }
            if (!taken) continue;
            // The icon update: the first theme holding a file, then one settings read.
            bool found = false;
            for (auto& themeCandidates : candidates[app]) {
                for (auto& c : themeCandidates)
                    if ((found = exists(c.path))) break;
                if (found) break;
            }
            readSettings();
        }
    }
}

// Floor 1: plain stat and open/read/close on host paths, as a host without a
// device boundary would do them.
void BM_FloorExistenceAndReads(benchmark::State& state) {
    Screen& s = screen();
    const std::string root = s.root.string() + "/";
    const std::string settings = root + (morvane::kSettingsPath + 1);
    std::vector<char> buffer(size_t(1) << 20);
    std::string host;
    runFloor(
        state,
        [&](const std::string& rel) {
            host.assign(root).append(rel);
            struct stat st;
            return ::stat(host.c_str(), &st) == 0;
        },
        [&] {
            int fd = ::open(settings.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
            ::close(fd);
        });
}

// Floor 2: the same tests as this device makes them, each lookup confined to the
// device folder (openat2 with RESOLVE_IN_ROOT), the cheapest form that keeps
// every path inside the device.
void BM_FloorDeviceExistenceAndReads(benchmark::State& state) {
    Screen& s = screen();
    int rootFd = ::open(s.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string settings = morvane::kSettingsPath + 1;
    std::vector<char> buffer(size_t(1) << 20);
    auto scoped = [&](const std::string& rel, int flags) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        return static_cast<int>(syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how));
    };
    runFloor(
        state,
        [&](const std::string& rel) {
            int fd = scoped(rel, O_PATH);
            if (fd < 0) return false;
            ::close(fd);
            return true;
        },
        [&] {
            int fd = scoped(settings, O_RDONLY);
            if (fd < 0) return;
            benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
            ::close(fd);
        });
    ::close(rootFd);
}

// The image decoding inside the icon updates of the same screen, which the
// engine's share excludes: making the animated image from the file's bytes and
// giving it to the view (the file is read beforehand, the views made beforehand).
void BM_ImageDecodingOfThemedApps(benchmark::State& state) {
    Screen& s = screen();
    std::vector<NSDataRef> data;
    for (int app = 0; app < kApps; ++app) {
        if (!s.themed[app]) continue;
        for (int t = kThemes - 1; t >= 0; --t) {
            if (!covers(t, app)) continue;
            std::string path = std::string(morvane::kThemeRootFirst) + theme(t) + "/Icons/" + bundle(app) + ".gif";
            data.push_back(NSData::dataWithContentsOfFile(ns::str(path)));
            break;
        }
    }
    std::vector<FLAnimatedImageViewRef> views;
    for (auto _ : state) {
        state.PauseTiming();
        views.clear();
        for (size_t i = 0; i < data.size(); ++i) views.push_back(objc::make<FLAnimatedImageView>());
        state.ResumeTiming();
        void* pool = objc_autoreleasePoolPush();
        for (size_t i = 0; i < data.size(); ++i) {
            auto image = FLAnimatedImage::animatedImageWithGIFData(data[i]);
            objc::send<void>(static_cast<id>(views[i].get()), "setAnimatedImage:"_sel, static_cast<id>(image.get()));
        }
        objc_autoreleasePoolPop(pool);
    }
    state.counters["images"] = static_cast<double>(data.size());
}

BENCHMARK(BM_EngineBuild200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageDecodingOfThemedApps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorExistenceAndReads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorDeviceExistenceAndReads)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
