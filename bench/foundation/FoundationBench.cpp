// Reading the settings dictionary as the engine does at every icon decision:
// the file is read afresh each time; unchanged bytes are not parsed again.
#include <Foundation/Foundation.h>
#include <TempDevice.h>
#include <morvane/Shared.h>
#include <plat/Device.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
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

void BM_SettingsDictionaryUnchanged(benchmark::State& state) {
    fixture();
    NSString* path = NSString::string(morvane::kSettingsPath).release();
    for (auto _ : state) {
        auto d = NSDictionary::dictionaryWithContentsOfFile(path);
        benchmark::DoNotOptimize(d.get());
    }
}
BENCHMARK(BM_SettingsDictionaryUnchanged);

// A changed file is parsed afresh: the first-parse cost.
void BM_SettingsDictionaryChanged(benchmark::State& state) {
    auto& f = fixture();
    NSString* path = NSString::string(morvane::kSettingsPath).release();
    std::vector<std::string> versions(2);
    {
        auto bytes = plat::device::readFile(path->str());
        versions[0].assign(bytes->begin(), bytes->end());
        versions[1] = versions[0];
        versions[1][versions[1].find("<integer>3</integer>") + 9] = '0';
    }
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            FILE* fp = std::fopen(f.host.c_str(), "wb");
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
