// Reading the settings dictionary as the engine does at every icon decision:
// the file is opened afresh each time; an unchanged file (known by the identity
// of the open file, once it has settled) is neither read nor parsed again, and
// a changed one is read, compared and parsed.
#include <Foundation/Foundation.h>
#include <morvane/Shared.h>
#include <mvtest/TempDevice.h>
#include <plat/device/FileSystem.h>
#include <plat/foundation/Simulator.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

struct Fixture {
    TempDevice device;
    std::string host;
    Fixture() {
        auto d = NSMutableDictionary::dictionary();
        auto themes = NSMutableArray::array();
        for (int t = 0; t < 8; ++t) themes->addObject(ns::str("Theme" + std::to_string(t) + ".theme"));
        d->setObject(themes, morvane::kEnabledThemesKey);
        d->setObject(NSArray::array(), morvane::kDisabledThemesKey);
        d->setObject(NSNumber::numberWithBool(true), morvane::kMorvaneEnabledKey);
        d->setObject(NSNumber::numberWithBool(false), morvane::kDarkModeEnabledKey);
        for (int t = 0; t < 8; ++t) {
            auto choices = NSMutableDictionary::dictionary();
            for (int a = 0; a < 120; ++a)
                choices->setObject(NSNumber::numberWithInteger(a % 4 ? 3 : 0), "com.vendor.app" + std::to_string(a));
            d->setObject(choices, "Theme" + std::to_string(t) + ".theme");
        }
        d->writeToFile(ns::str(morvane::kSettingsPath), true);
        host = device.host(morvane::kSettingsPath);
        // A device's settings file was written long before it is read at an icon
        // decision: the run starts once the file's identity can be trusted.
        std::this_thread::sleep_for(std::chrono::nanoseconds(plat::foundation::kPropertyListSettledAfterNs) +
                                    std::chrono::milliseconds(200));
    }
};
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The floor: what any reader must do, open, read and close the file.
void BM_FloorOpenReadClose(benchmark::State& state) {
    auto& f = fixture();
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        int fd = ::open(f.host.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = ::read(fd, buf.data(), buf.size());
        ::close(fd);
        benchmark::DoNotOptimize(n);
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(f.host));
}
BENCHMARK(BM_FloorOpenReadClose);

// The floor of an unchanged file: what must be done to learn that it is the same
// file as before, one open, one fstat of the open file, one close.
void BM_FloorOpenFstatClose(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        int fd = ::open(f.host.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        benchmark::DoNotOptimize(::fstat(fd, &st));
        ::close(fd);
    }
}
BENCHMARK(BM_FloorOpenFstatClose);

void BM_SettingsDictionaryUnchanged(benchmark::State& state) {
    fixture();
    NSString* path = NSString::string(morvane::kSettingsPath).release();
    for (auto _ : state) {
        auto d = NSDictionary::dictionaryWithContentsOfFile(path);
        benchmark::DoNotOptimize(d.get());
    }
}
BENCHMARK(BM_SettingsDictionaryUnchanged);

// A changed file is read, compared and parsed afresh: the first-parse cost. It
// is a copy of the settings beside them, rewritten in place at every read (same
// size, one byte changed), so the settled file the other benchmarks read stays so.
void BM_SettingsDictionaryChanged(benchmark::State& state) {
    auto& f = fixture();
    const std::string changed = "/var/mobile/Library/Preferences/changed.plist";
    NSString* path = NSString::string(changed).release();
    const std::string host = f.device.host(changed);
    std::vector<std::string> versions(2);
    {
        auto bytes = plat::device::readFile(morvane::kSettingsPath);
        versions[0].assign(bytes->begin(), bytes->end());
        versions[1] = versions[0];
        versions[1][versions[1].find("<integer>3</integer>") + 9] = '0';
    }
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            FILE* fp = std::fopen(host.c_str(), "wb");
            std::fwrite(versions[i % 2].data(), 1, versions[i % 2].size(), fp);
            std::fclose(fp);
        }
        ++i;
        state.ResumeTiming();
        auto d = NSDictionary::dictionaryWithContentsOfFile(path);
        benchmark::DoNotOptimize(d.get());
    }
}
BENCHMARK(BM_SettingsDictionaryChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
