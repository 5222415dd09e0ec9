// The settings pages against the work they cannot avoid, measured in the same run:
//
// - the theme list page built over themes in both roots (scan, Info.plists,
//   reconciliation with the stored lists) vs reading the settings, listing both
//   roots and reading every Info.plist with the platform's readers;
// - the icon list page built for a theme of GIFs with a 300-app list from the
//   engine's service in another task (through the device kernel in a third) vs
//   the same app-list request and the Icons folder's listing;
// - one icon-list row shown from a reused cell, which reads the settings file
//   afresh, vs one open, read and close of that file.
#include <UIKit/UITableView.h>
#include <launchd/Kernel.h>
#include <mach/mach.h>
#include <morvane/Shared.h>
#include <morvane/engine/Service.h>
#include <morvane/prefs/PageClasses.h>
#include <mvtest/TempDevice.h>
#include <plat/mach/Simulator.h>
#include <servers/bootstrap.h>

#include <morvane/prefs/AppListClient.h>
#include <mvtest/FakeApplications.h>
#include <mvtest/TestKernel.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

constexpr int kApps = 300;

// ---- the home screen's side: the engine's service over 300 applications -----------------------

std::string bundleOf(int i) { return "com.example.application" + std::to_string(i); }

void installApps() {
    for (int i = 0; i < kApps; ++i) mvtest::addFakeApplication(bundleOf(i), "Application " + std::to_string(i));
}

int serve() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char* fd = getenv(plat::mach::sim::kInheritedFdVariable);
    if (!fd || !plat::mach::sim::attachInherited(atoi(fd))) return 2;
    installApps();
    engine::registerAppListService();
    CFRunLoopRun();
    return 0;
}

// ---- the Settings app's side: a device folder and a kernel ---------------------------------------

struct Device {
    TempDevice files;
    mvtest::TestKernel kernel;  // stopped before the files go
    Device() {
        prefs::registerPageClasses();
        if (!kernel.start("mvbench-pages-", "bench").empty()) std::abort();
        if (!plat::mach::sim::spawn(
                {{mvtest::selfExecutable(), "--serve"}, {}, plat::mach::sim::Privilege::privileged, "SpringBoard"}))
            std::abort();
        mach_port_deallocate(mach_task_self(), mvtest::waitForService(kServiceName));
        buildFiles();
    }

    // Themes "ThemeNNN.theme" half in each root, each with an Info.plist as authors
    // write them; icon themes with GIFs for the first apps and their dark variants.
    static std::string themeName(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "Theme%03d.theme", i);
        return name;
    }
    static std::string themeRoots(int count) { return "/bench/themes" + std::to_string(count); }
    void buildFiles() {
        for (int count : {25, 100, 400}) {
            for (int i = 0; i < count; ++i) {
                const std::string root = i % 2 ? kThemeRootSecond : kThemeRootFirst;
                const std::string folder = root + "Set" + std::to_string(count) + "/" + themeName(i);
                files.write(folder + "/Info.plist",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>displayName</key><string>Theme " +
                                std::to_string(i) +
                                "</string><key>author</key><string>Quellix</string>"
                                "<key>dateFontSize</key><integer>14</integer></dict></plist>\n");
            }
        }
        for (int gifs : {30, 100, 300}) {
            const std::string icons = std::string(kThemeRootFirst) + "Icons" + std::to_string(gifs) + ".theme/Icons/";
            for (int i = 0; i < gifs; ++i) {
                files.write(icons + bundleOf(i) + ".gif", "GIF89a");
                files.write(icons + bundleOf(i) + "-dark.gif", "GIF89a");
            }
        }
    }
};

Device& device() {
    static Device d;
    return d;
}

// The theme roots for one size: the pages read the fixed roots, so each size's
// themes are moved into them for its run and back afterwards.
struct ThemeSet {
    int count;
    TempDevice& files;
    ThemeSet(int n, TempDevice& f) : count(n), files(f) { swap(true); }
    ~ThemeSet() { swap(false); }
    void swap(bool in) {
        for (const char* root : {kThemeRootFirst, kThemeRootSecond}) {
            fs::path set = files.host(std::string(root) + "Set" + std::to_string(count));
            for (int i = 0; i < count; ++i) {
                fs::path inSet = set / Device::themeName(i), inRoot = fs::path(files.host(root)) / Device::themeName(i);
                std::error_code ec;
                if (in) fs::rename(inSet, inRoot, ec);
                else fs::rename(inRoot, inSet, ec);
            }
        }
    }
    // A third enabled, a third disabled, a third new; and a few stored names gone from disk.
    void storeLists() {
        auto enabled = NSMutableArray::array(), disabled = NSMutableArray::array();
        for (int i = 0; i < count; ++i) {
            if (i % 3 == 0) enabled->addObject(NSString::string(Device::themeName(i)).get());
            if (i % 3 == 1) disabled->addObject(NSString::string(Device::themeName(i)).get());
        }
        for (int i = 0; i < 3; ++i) enabled->addObject(NSString::string("Gone" + std::to_string(i) + ".theme").get());
        auto settings = NSMutableDictionary::dictionary();
        settings->setObject(enabled.get(), kEnabledThemesKey);
        settings->setObject(disabled.get(), kDisabledThemesKey);
        settings->setObject(NSNumber::numberWithBool(true), kMorvaneEnabledKey);
        settings->writeToFile(ns::str(kSettingsPath), true);
    }
};

void BM_ThemeListBuild(benchmark::State& state) {
    Device& d = device();
    ThemeSet set(static_cast<int>(state.range(0)), d.files);
    set.storeLists();
    for (auto _ : state) {
        void* pool = objc_autoreleasePoolPush();
        id page = objc::send<id>(
            objc::send<id>(reinterpret_cast<id>(MorvaneThemeListController::class_()), "alloc"_sel), "init"_sel);
        benchmark::DoNotOptimize(page);
        objc_release(page);
        objc_autoreleasePoolPop(pool);
    }
    state.counters["themes"] = static_cast<double>(state.range(0));
}

// What the page cannot skip: the settings, both listings, every theme's Info.plist
// parsed and kept for the rows (here in a plain vector).
void BM_FloorThemeListReads(benchmark::State& state) {
    Device& d = device();
    ThemeSet set(static_cast<int>(state.range(0)), d.files);
    set.storeLists();
    auto* fm = NSFileManager::defaultManager();
    std::vector<NSDictionaryRef> kept;
    for (auto _ : state) {
        void* pool = objc_autoreleasePoolPush();
        auto settings = NSDictionary::dictionaryWithContentsOfFile(ns::str(kSettingsPath));
        benchmark::DoNotOptimize(settings.get());
        for (const char* root : {"/var/mobile/Library/Morvane", "/var/mobile/Library/Brisken"}) {
            auto names = fm->contentsOfDirectoryAtPath(ns::str(root));
            for (auto& n : *names)
                kept.push_back(NSDictionary::dictionaryWithContentsOfFile(
                    ns::str(std::string(root) + "/" + ns::describe(n.get()) + "/Info.plist")));
        }
        kept.clear();
        objc_autoreleasePoolPop(pool);
    }
    state.counters["themes"] = static_cast<double>(state.range(0));
}

std::string iconTheme(long gifs) { return "Icons" + std::to_string(gifs) + ".theme"; }

void BM_IconListBuild(benchmark::State& state) {
    device();
    NSStringRef theme = NSString::string(iconTheme(state.range(0)));
    for (auto _ : state) {
        void* pool = objc_autoreleasePoolPush();
        id page = objc::send<id>(objc::send<id>(reinterpret_cast<id>(MorvaneIconListController::class_()), "alloc"_sel),
                                 "initWithTheme:"_sel, static_cast<id>(theme.get()));
        if (static_cast<MorvaneIconListController*>(page)->allIdentifiers.size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("rows missing");
        objc_release(page);
        objc_autoreleasePoolPop(pool);
    }
    state.counters["gifs"] = static_cast<double>(state.range(0));
}

// What the page cannot skip: the app-list request (the client procedure, its log
// line included) and the Icons folder's listing.
void BM_FloorIconListReads(benchmark::State& state) {
    device();
    NSStringRef folder = NSString::string(std::string(kThemeRootFirst) + iconTheme(state.range(0)) + "/Icons");
    auto* fm = NSFileManager::defaultManager();
    for (auto _ : state) {
        void* pool = objc_autoreleasePoolPush();
        NSDictionaryRef list = prefs::requestAppList();
        if (!list) state.SkipWithError("no app list");
        auto names = fm->contentsOfDirectoryAtPath(folder);
        benchmark::DoNotOptimize(names.get());
        objc_autoreleasePoolPop(pool);
    }
    state.counters["gifs"] = static_cast<double>(state.range(0));
}

// ---- one row shown ------------------------------------------------------------------------------

// The settings file of a device in use: three themes with a choice for each of 300 apps.
void writeUsedSettings() {
    auto settings = NSMutableDictionary::dictionary();
    auto order = NSMutableArray::array();
    for (int t = 0; t < 3; ++t) {
        auto choices = NSMutableDictionary::dictionary();
        for (int i = 0; i < kApps; ++i) choices->setObject(NSNumber::numberWithInteger(i % 4 ? 3 : 0), bundleOf(i));
        std::string name = t == 0 ? iconTheme(300) : "Other" + std::to_string(t) + ".theme";
        settings->setObject(choices.get(), name);
        order->addObject(NSString::string(name).get());
    }
    settings->setObject(order.get(), kEnabledThemesKey);
    settings->setObject(NSNumber::numberWithBool(true), kMorvaneEnabledKey);
    settings->setObject(NSNumber::numberWithBool(false), kDarkModeEnabledKey);
    settings->writeToFile(ns::str(kSettingsPath), true);
    // A device's settings were written long before a page reads them: past the 2 s in which a
    // fresh file is compared byte for byte (its timestamps may not have moved yet).
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
}

// A table whose reuse queue always holds one cell, as a scrolled table's does.
id reusedCell = nullptr;
id dequeueKept(id, SEL, id) { return reusedCell; }
Class reuseTableClass() {
    static Class c = [] {
        Class cls = objc_allocateClassPair(UITableView::class_(), "BenchReuseTable", 0);
        class_addMethod(cls, sel_registerName("dequeueReusableCellWithIdentifier:"),
                        reinterpret_cast<IMP>(&dequeueKept), "@@:@");
        objc_registerClassPair(cls);
        return cls;
    }();
    return c;
}

void BM_IconRowShow(benchmark::State& state) {
    device();
    writeUsedSettings();
    id page = objc::send<id>(objc::send<id>(reinterpret_cast<id>(MorvaneIconListController::class_()), "alloc"_sel),
                             "initWithTheme:"_sel, static_cast<id>(ns::str(iconTheme(300))));
    reusedCell = objc::send<id>(objc::send<id>(reinterpret_cast<id>(UITableViewCell::class_()), "alloc"_sel),
                                "initWithStyle:reuseIdentifier:"_sel, static_cast<long>(UITableViewCellStyleSubtitle),
                                static_cast<id>(ns::str("cell")));
    id table =
        objc::send<id>(objc::send<id>(reinterpret_cast<id>(reuseTableClass()), "alloc"_sel), "initWithFrame:style:"_sel,
                       CGRectMake(0, 0, 390, 844), static_cast<long>(UITableViewStyleGrouped));
    long row = 0;
    for (auto _ : state) {
        void* pool = objc_autoreleasePoolPush();
        auto path = NSIndexPath::indexPathForRow(row, 0);
        id cell = objc::send<id>(page, "tableView:cellForRowAtIndexPath:"_sel, table, static_cast<id>(path.get()));
        benchmark::DoNotOptimize(cell);
        row = (row + 1) % kApps;
        objc_autoreleasePoolPop(pool);
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(device().files.host(kSettingsPath)));
    objc_release(table);
    objc_release(reusedCell);
    reusedCell = nullptr;
    objc_release(page);
}

// The platform's own read of that file, which a row cannot do without (INFO only).
void BM_SettingsRead(benchmark::State& state) {
    device();
    writeUsedSettings();
    NSString* path = NSString::string(kSettingsPath).release();
    for (auto _ : state) {
        auto d = NSDictionary::dictionaryWithContentsOfFile(path);
        benchmark::DoNotOptimize(d.get());
    }
    objc_release(path);
}

void BM_FloorOpenReadCloseSettings(benchmark::State& state) {
    device();
    writeUsedSettings();
    const std::string host = device().files.host(kSettingsPath);
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        ::close(fd);
        benchmark::DoNotOptimize(n);
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(host));
}

// What a row must do at least: learn that the settings file is the one already
// read, by its identity from an open descriptor (the platform knows a settled,
// unchanged file so, and reads none of it).
void BM_FloorOpenFstatCloseSettings(benchmark::State& state) {
    device();
    writeUsedSettings();
    const std::string host = device().files.host(kSettingsPath);
    for (auto _ : state) {
        int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        benchmark::DoNotOptimize(::fstat(fd, &st));
        ::close(fd);
    }
}

}  // namespace

BENCHMARK(BM_ThemeListBuild)->Arg(0)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorThemeListReads)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IconListBuild)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FloorIconListReads)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IconRowShow);
BENCHMARK(BM_SettingsRead);
BENCHMARK(BM_FloorOpenReadCloseSettings);
BENCHMARK(BM_FloorOpenFstatCloseSettings);

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) return serve();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
