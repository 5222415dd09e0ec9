// The settings read at every icon decision: opening and reading the file is
// the floor; a memoized read of the unchanged file should cost about that,
// where a parse (ours or libplist's) costs far more.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/plist/plist.hpp"

namespace {

using namespace plat::plist;

// enabledThemes, disabledThemes, two switches and 8 themes x 120 apps -> 0 or 3.
Value settings() {
    Dictionary root;
    Array enabled;
    for (int t = 0; t < 8; ++t) enabled.emplace_back("Theme" + std::to_string(t) + ".theme");
    root.set("enabledThemes", Value(std::move(enabled)));
    root.set("disabledThemes", Value(Array{Value("Retired.theme")}));
    root.set("morvaneEnabled", true);
    root.set("darkModeEnabled", false);
    for (int t = 0; t < 8; ++t) {
        Dictionary apps;
        // The stored 3s fall on different apps in each theme: for theme 3 they are apps 1, 6, 11
        // and so on, since 1 * 7 + 3 = 10 divides by 5.
        for (int i = 0; i < 120; ++i) apps.set("com.vendor.app" + std::to_string(i), (i * 7 + t) % 5 == 0 ? 3 : 0);
        root.set("Theme" + std::to_string(t) + ".theme", Value(std::move(apps)));
    }
    return Value(std::move(root));
}

// Holds the settings both in memory and on disk: the file and open/read benchmarks use path, the
// parse benchmarks use xml and binary without touching the disk.
struct Fixture {
    std::string dir, path;
    std::string xml;
    std::vector<uint8_t> binary;
    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mv-plist-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so tmpl must be writable and holds the real folder
        // name only after this call; dir is copied from it afterwards.
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        path = dir + "/settings.plist";
        Value v = settings();
        xml = toXML(v);
        binary = toBinary(v);
        // The file holds exactly the bytes of xml, which lets the file benchmarks use xml.size()
        // as the file's length.
        if (!writeFileAtomic(path, xml).ok()) std::abort();
    }
    ~Fixture() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing, which
        // in a destructor would end the process.
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FloorOpenReadClose(benchmark::State& state) {
    const std::string& path = fixture().path;
    // The spare byte keeps the last read from asking for zero bytes: once the whole file is in,
    // one byte of room is left and a return of 0 really means end of file.
    std::vector<uint8_t> buf(fixture().xml.size() + 1);
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("open failed");
            // SkipWithError only marks the run as failed and does not leave the loop, so the break
            // is needed to keep the bad descriptor from being read.
            break;
        }
        size_t got = 0;
        ssize_t r;
        while ((r = ::read(fd, buf.data() + got, buf.size() - got)) > 0) got += static_cast<size_t>(r);
        ::close(fd);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fixture().xml.size()));
}
BENCHMARK(BM_FloorOpenReadClose);

void BM_ReadMemoizedUnchanged(benchmark::State& state) {
    const std::string& path = fixture().path;
    // This untimed read comes first so that the loop measures repeated reads of a file already
    // seen. If it fails, the error is set before the loop and no pass runs.
    if (!readFileMemoized(path).ok()) state.SkipWithError("settings unreadable");
    for (auto _ : state) {
        auto v = readFileMemoized(path);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fixture().xml.size()));
}
BENCHMARK(BM_ReadMemoizedUnchanged);

void BM_FirstParse(benchmark::State& state) {
    const std::string& xml = fixture().xml;
    // A view of the string's bytes, not a copy; it stays valid because the fixture is static and
    // nothing changes xml after construction.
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
        // Each pass gets a tree of its own from libplist, and the caller must free it; doing so
        // here keeps memory flat over many passes and times the release as well.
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bin.size()));
}
BENCHMARK(BM_FirstParseBinary);

}  // namespace

BENCHMARK_MAIN();
