// Parsing the settings file, which the memo in Foundation spares for unchanged
// bytes (bench/foundation): our codec against libplist, XML and binary.
#include <benchmark/benchmark.h>
#include <morvane/Shared.h>
#include <plist/plist.h>

#include <string>
#include <vector>

#include "plat/plist/Codec.h"

namespace {

using namespace plat::plist;

// enabledThemes, disabledThemes, two switches and 8 themes x 120 apps -> 0 or 3.
Value settings() {
    Dictionary root;
    Array enabled;
    for (int t = 0; t < 8; ++t) enabled.emplace_back("Theme" + std::to_string(t) + ".theme");
    root.set(morvane::kEnabledThemesKey, Value(std::move(enabled)));
    root.set(morvane::kDisabledThemesKey, Value(Array{Value("Retired.theme")}));
    root.set(morvane::kMorvaneEnabledKey, true);
    root.set(morvane::kDarkModeEnabledKey, false);
    for (int t = 0; t < 8; ++t) {
        Dictionary apps;
        // In each theme one app in five gets 3, so 24 of the 120, and t shifts which ones: theme 0
        // marks apps 0, 5, 10 and so on, theme 1 marks 2, 7, 12, as 2 * 7 + 1 = 15.
        for (int i = 0; i < 120; ++i) apps.set("com.vendor.app" + std::to_string(i), (i * 7 + t) % 5 == 0 ? 3 : 0);
        root.set("Theme" + std::to_string(t) + ".theme", Value(std::move(apps)));
    }
    return Value(std::move(root));
}

// Both encodings come from one Value, so the XML and binary benchmarks parse the same content.
struct Fixture {
    std::string xml;
    std::vector<uint8_t> binary;
    Fixture() {
        Value v = settings();
        xml = toXML(v);
        binary = toBinary(v);
    }
};

// Built on the first call, which each benchmark makes ahead of its loop, so generating and
// encoding the settings is not timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FirstParse(benchmark::State& state) {
    const std::string& xml = fixture().xml;
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    for (auto _ : state) {
        auto v = parse(bytes);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_FirstParse);

void BM_LibplistParse(benchmark::State& state) {
    const std::string& xml = fixture().xml;
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_memory(xml.data(), static_cast<uint32_t>(xml.size()), &root);
        benchmark::DoNotOptimize(root);
        // Freed inside the timed loop, just as v is destroyed at the end of each pass in
        // BM_FirstParse, so both sides pay for building and releasing a tree.
        plist_free(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_LibplistParse);

// The same settings stored as bplist00, for comparison with the XML parse.
void BM_FirstParseBinary(benchmark::State& state) {
    const auto& bin = fixture().binary;
    for (auto _ : state) {
        auto v = parse(std::span<const uint8_t>(bin));
        benchmark::DoNotOptimize(v);
    }
    // The rate counts binary bytes, not XML bytes, so compare the two encodings by time per pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bin.size()));
}
BENCHMARK(BM_FirstParseBinary);

}  // namespace

BENCHMARK_MAIN();
