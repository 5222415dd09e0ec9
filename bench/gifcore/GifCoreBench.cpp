// GIF decoding and composition against giflib's streaming decoder composing into
// one canvas, file by file, and the same animation at growing sizes. Files come
// in groups, named in each benchmark (BM_GifCore/GROUP/FILE):
//   generated    the project's own corpus, written to a temporary folder and read back
//   third-party  encoded at bench time by ImageMagick and gifsicle (bench/corpus)
//   debian       GIFs as Debian packages ship them (bench/corpus)
// Every frame of every file is checked against giflib's before anything is timed.
//
// `bench_gifcore --cold FILE gifcore|giflib` decodes FILE once in this fresh
// process and prints the nanoseconds it took: a cold allocator and cold caches,
// as a home screen's first look at a file has them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <plat/gif/AnimatedGif.h>
#include <plat/gif/Compositor.h>
#include <plat/gif/Player.h>
#include "GifCorpus.h"
#include "GiflibCanvas.h"
#include "sim/sample/SampleGen.h"

namespace plat::gif {
namespace {

struct File {
    std::string name;
    std::vector<uint8_t> bytes;
    std::shared_ptr<const SharedBytes> shared;  // the same bytes as a data object holds them
    size_t frames = 0, canvasPixels = 0, drawnPixels = 0;
};

File describe(std::string name, std::vector<uint8_t> bytes) {
    File f{std::move(name), std::move(bytes), nullptr};
    f.shared = SharedBytes::copyOf(f.bytes);
    auto img = AnimatedGif::create(f.bytes);
    if (!img) throw std::runtime_error(f.name + ": " + img.error());
    f.frames = (*img)->frameCount();
    f.canvasPixels = size_t((*img)->width()) * size_t((*img)->height());
    for (size_t i = 0; i < f.frames; ++i)
        f.drawnPixels += size_t((*img)->frameInfo(i).width) * (*img)->frameInfo(i).height;
    return f;
}

// Holds the one shared list. main must finish filling it before registerAll takes addresses of its
// elements, because a later push_back could reallocate the vector and leave those pointers
// dangling.
std::vector<File>& corpusFiles() {
    static std::vector<File> files;
    return files;
}
std::vector<File>& growthFiles() {
    static std::vector<File> files;
    return files;
}

// Ours: open the file and compose every frame in order, each handed on and let go.
// The file's bytes are shared with the image as a data object's are (the engine
// hands over its mapping or copy): read in place, as giflib reads them.
size_t gifcoreDecodeShared(const std::shared_ptr<const SharedBytes>& bytes) {
    auto opened = AnimatedGif::create(bytes);
    if (!opened) return 0;
    const std::shared_ptr<const AnimatedGif>& img = *opened;
    const size_t mid = size_t(img->width()) * size_t(img->height()) / 2;
    Compositor c(img);
    c.seedWithPoster();  // create() has composed the poster already
    size_t checksum = img->posterFrame()->data()[mid];
    for (size_t i = img->posterIndex() + 1; i < img->frameCount(); ++i)
        if (auto f = c.frame(i)) checksum += f->data()[mid];
    return checksum;
}

size_t gifcoreDecodeAll(const std::vector<uint8_t>& bytes) { return gifcoreDecodeShared(SharedBytes::copyOf(bytes)); }

// As a player showing each frame: the frame on screen is held while the next is
// composed, so every step starts from a copy of the canvas.
size_t gifcoreDecodeAllHeld(const std::vector<uint8_t>& bytes) {
    auto opened = AnimatedGif::create(bytes);
    if (!opened) return 0;
    const std::shared_ptr<const AnimatedGif>& img = *opened;
    const size_t mid = size_t(img->width()) * size_t(img->height()) / 2;
    Compositor c(img);
    c.seedWithPoster();
    // Plays the part of the screen: the old frame is released when the next one replaces it, after
    // c.frame(i) has returned. The pixel is read before the pointer is moved from.
    std::shared_ptr<const Frame> shown = img->posterFrame();
    size_t checksum = shown->data()[mid];
    for (size_t i = img->posterIndex() + 1; i < img->frameCount(); ++i)
        if (auto f = c.frame(i)) checksum += f->data()[mid], shown = std::move(f);
    return checksum;
}

// The canvas is local, so its allocation is timed in every call, as the setup of the other
// decoders is. compose's return value is dropped: a file that giflib refuses gives a checksum of
// 0.
size_t giflibDecodeAll(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> canvas;
    size_t checksum = 0;
    giflib::compose(bytes.data(), bytes.size(), canvas,
                    [&](const std::vector<uint32_t>& c, int, int) { checksum += c[c.size() / 2]; });
    return checksum;
}

void fileCounters(benchmark::State& state, const File* f);

template <size_t (*Decode)(const std::vector<uint8_t>&)>
void decodeFile(benchmark::State& state, const File* f) {
    for (auto _ : state) benchmark::DoNotOptimize(Decode(f->bytes));
    fileCounters(state, f);
}
void decodeFileShared(benchmark::State& state, const File* f) {
    for (auto _ : state) benchmark::DoNotOptimize(gifcoreDecodeShared(f->shared));
    fileCounters(state, f);
}
void fileCounters(benchmark::State& state, const File* f) {
    state.counters["frames"] = double(f->frames);
    state.counters["canvas_px"] = double(f->canvasPixels);
    state.counters["drawn_px"] = double(f->drawnPixels);
    state.counters["file_bytes"] = double(f->bytes.size());
}

// One iteration is a pass over the whole list, sample icons included, so the reported time is for
// the set and not for a file. Growth files are kept out of it.
template <size_t (*Decode)(const std::vector<uint8_t>&)>
void decodeCorpus(benchmark::State& state) {
    for (auto _ : state)
        for (const File& f : corpusFiles()) benchmark::DoNotOptimize(Decode(f.bytes));
}

// Matches at position 0 only and returns the first hit in corpus order. The width in
// "capture-flat-scroll-1170" matters: without it the prefix would also fit the
// "capture-flat-scroll-fullframe-global" entry. Renaming or resizing that entry means changing the
// callers.
const File& fileNamed(const std::string& prefix) {
    for (const File& f : corpusFiles())
        if (f.name.rfind(prefix, 0) == 0) return f;
    throw std::runtime_error("no corpus file " + prefix);
}

void BM_FirstFrame(benchmark::State& state) {
    const File& screen = fileNamed("generated/capture-flat-scroll-1170");
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> copy = screen.bytes;
        state.ResumeTiming();
        auto img = AnimatedGif::create(std::move(copy));
        benchmark::DoNotOptimize((*img)->posterFrame()->data());
    }
}

void BM_DecodeOneFrame(benchmark::State& state) {
    auto img = *AnimatedGif::create(fileNamed("generated/capture-flat-scroll-1170").bytes);
    for (auto _ : state) {
        Compositor comp(img);
        benchmark::DoNotOptimize(comp.frame(0)->data());
    }
}

void BM_Play24Icons(benchmark::State& state) {
    std::vector<std::shared_ptr<const AnimatedGif>> images;
    for (const File& f : corpusFiles())
        if (f.name.rfind("generated/icon-", 0) == 0) images.push_back(*AnimatedGif::create(f.bytes));
    size_t bytesPerIcon = 0;
    for (auto _ : state) {
        std::vector<Player> players(24);
        for (size_t i = 0; i < players.size(); ++i) players[i].setImage(images[i % images.size()]);
        for (int t = 0; t < 60; ++t)  // one second at 60 Hz
            for (Player& p : players) p.tick(1.0 / 60, true);
        size_t total = 0;
        for (const Player& p : players) total += p.bytesCached() + p.cache()->scratchBytes();
        bytesPerIcon = total / players.size();
    }
    state.counters["player_bytes_per_icon"] = double(bytesPerIcon);
}

// Memory, not speed: what one player of a full-screen capture holds while playing.
void BM_PlayScreenCapture(benchmark::State& state) {
    const File& screen = fileNamed("generated/capture-flat-scroll-1170");
    auto img = *AnimatedGif::create(screen.bytes);
    size_t held = 0, peak = 0;
    for (auto _ : state) {
        Player p;
        p.setImage(img);
        for (int t = 0; t < 48; ++t) {
            p.tick(1.0 / 60, true);
            peak = std::max(peak, p.bytesCached() + p.cache()->scratchBytes());
        }
        held = p.bytesCached() + p.cache()->scratchBytes();
    }
    state.counters["player_bytes"] = double(held);
    state.counters["player_peak_bytes"] = double(peak);
    state.counters["image_bytes"] = double(img->memoryCost());
    state.counters["file_bytes"] = double(screen.bytes.size());
}

void registerAll() {
    for (const File& f : corpusFiles()) {
        benchmark::RegisterBenchmark(("BM_GifCore/" + f.name).c_str(), decodeFileShared, &f)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1);
        benchmark::RegisterBenchmark(("BM_Giflib/" + f.name).c_str(), decodeFile<giflibDecodeAll>, &f)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1);
    }
    for (const File& f : growthFiles()) {
        benchmark::RegisterBenchmark(("BM_GifCoreGrowth/" + f.name).c_str(), decodeFileShared, &f)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1);
        benchmark::RegisterBenchmark(("BM_GiflibGrowth/" + f.name).c_str(), decodeFile<giflibDecodeAll>, &f)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1);
    }
    benchmark::RegisterBenchmark("BM_GifCoreCorpus", decodeCorpus<gifcoreDecodeAll>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_GiflibCorpus", decodeCorpus<giflibDecodeAll>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_GifCoreCorpusHeld", decodeCorpus<gifcoreDecodeAllHeld>)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FirstFrame", BM_FirstFrame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeOneFrame", BM_DecodeOneFrame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Play24Icons", BM_Play24Icons)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PlayScreenCapture", BM_PlayScreenCapture)->Unit(benchmark::kMillisecond);
}

// Frames of `bytes` whose pixels differ from giflib's, or that one side lacks.
size_t framesDifferingFromGiflib(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint32_t>> theirs;
    std::vector<uint32_t> canvas;
    giflib::compose(bytes.data(), bytes.size(), canvas,
                    [&](const std::vector<uint32_t>& c, int, int) { theirs.push_back(c); });
    auto opened = AnimatedGif::create(bytes);
    if (!opened) return theirs.size() + 1;
    const auto& img = *opened;
    Compositor c(img);
    size_t differing = 0, k = 0;
    for (size_t i = 0; i < img->frameCount(); ++i) {
        auto f = c.frame(i);
        if (!f) continue;
        if (k >= theirs.size() || std::memcmp(f->data(), theirs[k].data(), f->byteSize()) != 0) ++differing;
        ++k;
    }
    return differing + (theirs.size() > k ? theirs.size() - k : 0);
}

int cold(const char* path, const std::string& decoder) {
    const auto bytes = corpus::readFile(path);
    const auto start = std::chrono::steady_clock::now();
    const size_t sum = decoder == "giflib" ? giflibDecodeAll(bytes) : gifcoreDecodeAll(bytes);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    benchmark::DoNotOptimize(sum);
    std::printf("%lld\n", static_cast<long long>(ns.count()));
    return 0;
}

}  // namespace
}  // namespace plat::gif

int main(int argc, char** argv) {
    using namespace plat::gif;
    if (argc == 4 && std::string(argv[1]) == "--cold") return cold(argv[2], argv[3]);
    try {
        // Written out and read back as files; the folder goes with this scope.
        corpus::TemporaryCorpus temp;
        for (const auto& path : temp.files())
            corpusFiles().push_back(describe("generated/" + path.stem().string(), corpus::readFile(path)));
        // Two of the sample themes' icons, as the sample device ships them.
        const auto& apps = sim::sample::sampleApps();
        for (const auto& [style, app] : {std::pair{"neon", apps.at(0)}, std::pair{"aurora", apps.at(1)}}) {
            auto bytes = encodeGif(sim::sample::themeIconFrames(style, app.bundleId, false, 120));
            if (!bytes) throw std::runtime_error(bytes.error());
            corpusFiles().push_back(describe(
                "generated/sample-" + std::string(style) + "-" + app.displayName + "-120x120", *std::move(bytes)));
        }
        for (int size : {64, 128, 256, 512, 1024})
            growthFiles().push_back(describe(std::to_string(size) + "px", corpus::growthFile(size)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot make the corpus: %s\n", e.what());
        return 1;
    }
    // Files the project did not write, when the bench's setup has made them.
    const char* extra = std::getenv("MV_BENCH_CORPUS");
    const std::filesystem::path root = extra ? extra : MV_BENCH_CORPUS_DIR;
    for (const char* group : {"third-party", "debian"}) {
        std::error_code ec;
        std::vector<std::filesystem::path> paths;
        for (auto& e : std::filesystem::directory_iterator(root / group, ec))
            if (e.path().extension() == ".gif") paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        for (const auto& path : paths) {
            try {
                corpusFiles().push_back(
                    describe(std::string(group) + "/" + path.stem().string(), corpus::readFile(path)));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "skipped %s\n", e.what());
            }
        }
    }
    size_t differing = 0;
    for (const File& f : corpusFiles()) {
        const size_t d = framesDifferingFromGiflib(f.bytes);
        if (d) std::fprintf(stderr, "%s: %zu frames differ from giflib's\n", f.name.c_str(), d);
        differing += d;
    }
    benchmark::AddCustomContext("frames_differing_from_giflib", std::to_string(differing));
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
