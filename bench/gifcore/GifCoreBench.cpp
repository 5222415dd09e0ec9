// GIF decoding and playback against giflib's own whole-file decoder plus a plain
// compositor, on a corpus written here with the project's writer.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "AnimatedGif.h"
#include "GifWriter.h"
#include "Player.h"

namespace plat::gif {
namespace {

// Small icons: a shape turning on a transparent background, soft shading.
std::vector<uint8_t> makeIcon(int seed) {
    const int s = 60, n = 20;
    std::vector<RGBAFrame> frames;
    for (int f = 0; f < n; ++f) {
        RGBAFrame fr{s, s, std::vector<uint8_t>(size_t(s) * s * 4), 5};
        const double a = 2 * M_PI * f / n + seed;
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                double dx = x - 30 + 12 * std::cos(a), dy = y - 30 + 12 * std::sin(a);
                double r = std::sqrt(dx * dx + dy * dy);
                uint8_t* p = &fr.rgba[(size_t(y) * s + x) * 4];
                bool inside = r < 14 || (std::abs(x - 30) < 26 && std::abs(y - 30) < 5);
                p[0] = uint8_t(40 + seed * 30 + x * 2);
                p[1] = uint8_t(90 + 2 * y - r * 2);
                p[2] = uint8_t(200 - x - seed * 20);
                p[3] = inside ? 255 : 0;
            }
        frames.push_back(std::move(fr));
    }
    return encodeGif(frames, 0);
}

// A phone screen capture: flat UI with a few gradients and text-like detail;
// each frame scrolls a list region and moves a highlight.
std::vector<uint8_t> makeScreenCapture() {
    const int w = 1170, h = 2532, n = 10;
    std::vector<RGBAFrame> frames;
    for (int f = 0; f < n; ++f) {
        RGBAFrame fr{w, h, std::vector<uint8_t>(size_t(w) * h * 4), 8};
        for (int y = 0; y < h; ++y) {
            const int ly = y < 300 ? y : y + f * 37;  // the list scrolls, the header stays
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &fr.rgba[(size_t(y) * w + x) * 4];
                uint8_t r, g, b;
                if (y < 140) {  // status bar gradient
                    r = uint8_t(30 + x / 10), g = uint8_t(30 + y / 2), b = 90;
                } else if (y < 300) {
                    r = g = b = 245;
                } else {
                    const int row = ly / 180, in = ly % 180;
                    const bool sep = in < 2;
                    const bool glyph = in > 60 && in < 110 && x > 200 && x < 900 && ((x / 9 + row * 7) % 5 < 3) &&
                                       ((x * 31 + in * 17 + row * 101) % 13 < 8);
                    const bool icon = x > 40 && x < 160 && in > 30 && in < 150;
                    if (sep) r = g = b = 210;
                    else if (glyph) r = g = b = 20;
                    else if (icon) r = uint8_t(row * 40), g = uint8_t(120 + in / 2), b = uint8_t(255 - row * 20);
                    else r = g = b = 255;
                }
                const int hx = 200 + f * 70, hy = 1500;  // moving highlight
                if (x > hx && x < hx + 300 && y > hy && y < hy + 300)
                    r = uint8_t(r / 2 + 120), g = uint8_t(g / 2), b = uint8_t(b / 2);
                p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
            }
        }
        frames.push_back(std::move(fr));
    }
    return encodeGif(frames, 0);
}

struct Corpus {
    std::vector<std::vector<uint8_t>> icons;
    std::vector<uint8_t> screen;
    std::vector<const std::vector<uint8_t>*> all;
    Corpus() {
        for (int i = 0; i < 6; ++i) icons.push_back(makeIcon(i));
        screen = makeScreenCapture();
        for (auto& i : icons) all.push_back(&i);
        all.push_back(&screen);
    }
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

// --- giflib: slurp the file, then compose the obvious way -------------------

struct MemReader {
    const std::vector<uint8_t>* data;
    size_t pos;
};

int readMem(GifFileType* g, GifByteType* buf, int len) {
    auto* r = static_cast<MemReader*>(g->UserData);
    size_t n = std::min(size_t(len), r->data->size() - r->pos);
    std::memcpy(buf, r->data->data() + r->pos, n);
    r->pos += n;
    return int(n);
}

// Same output as ours: one premultiplied ARGB canvas per frame.
size_t giflibDecodeAll(const std::vector<uint8_t>& data) {
    MemReader reader{&data, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, readMem, &err);
    if (!gif) return 0;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &err);
        return 0;
    }
    const int cw = gif->SWidth, ch = gif->SHeight;
    const size_t px = size_t(cw) * ch;
    std::vector<uint32_t> canvas(px, 0), previous;
    std::vector<std::unique_ptr<uint32_t[]>> out;
    size_t checksum = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) previous = canvas;
        const GifImageDesc& d = im.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            const int cy = d.Top + y;
            if (cy < 0 || cy >= ch) continue;
            for (int x = 0; x < d.Width; ++x) {
                const int cx = d.Left + x;
                if (cx < 0 || cx >= cw) continue;
                const int idx = im.RasterBits[size_t(y) * d.Width + x];
                if (idx == gcb.TransparentColor || !map || idx >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[idx];
                canvas[size_t(cy) * cw + cx] = 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
            }
        }
        auto frame = std::make_unique_for_overwrite<uint32_t[]>(px);
        std::memcpy(frame.get(), canvas.data(), px * 4);
        checksum += frame[px / 2];
        out.push_back(std::move(frame));
        if (out.size() > 1) out.erase(out.begin());  // like ours: frames handed on, not all kept
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = std::max(0, d.Top); y < std::min(ch, d.Top + d.Height); ++y)
                for (int x = std::max(0, d.Left); x < std::min(cw, d.Left + d.Width); ++x)
                    canvas[size_t(y) * cw + x] = 0;
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = previous;
        }
    }
    DGifCloseFile(gif, &err);
    return checksum;
}

// --- ours -------------------------------------------------------------------

size_t gifcoreDecodeAll(std::vector<uint8_t> data) {
    auto img = AnimatedGif::create(std::move(data));
    if (!img) return 0;
    size_t checksum = 0;
    const size_t mid = img->frameBytes() / 8;
    Compositor c(img);
    c.seedWithPoster();  // create() has decoded frame 0 already
    checksum += img->posterFrame()->data()[mid];
    for (size_t i = img->posterIndex() + 1; i < img->frameCount(); ++i)
        if (auto f = c.frame(i)) checksum += f->data()[mid];
    return checksum;
}

void BM_GifCoreDecodeCorpus(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const auto* d : c.all) {
            state.PauseTiming();
            std::vector<uint8_t> copy = *d;  // create() takes ownership of the file
            state.ResumeTiming();
            benchmark::DoNotOptimize(gifcoreDecodeAll(std::move(copy)));
        }
    }
}
BENCHMARK(BM_GifCoreDecodeCorpus)->Unit(benchmark::kMillisecond);

void BM_GiflibPlainDecodeCorpus(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state)
        for (const auto* d : c.all) benchmark::DoNotOptimize(giflibDecodeAll(*d));
}
BENCHMARK(BM_GiflibPlainDecodeCorpus)->Unit(benchmark::kMillisecond);

void BM_FirstFrame(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> copy = c.screen;
        state.ResumeTiming();
        auto img = AnimatedGif::create(std::move(copy));
        benchmark::DoNotOptimize(img->posterFrame()->data());
    }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_DecodeOneFrame(benchmark::State& state) {
    auto img = AnimatedGif::create(corpus().screen);
    for (auto _ : state) {
        Compositor comp(img);
        benchmark::DoNotOptimize(comp.frame(0)->data());
    }
}
BENCHMARK(BM_DecodeOneFrame)->Unit(benchmark::kMillisecond);

void BM_Play24Icons(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<std::shared_ptr<const AnimatedGif>> images;
    for (const auto& d : c.icons) images.push_back(AnimatedGif::create(d));
    size_t bytesPerIcon = 0;
    for (auto _ : state) {
        std::vector<Player> players(24);
        for (size_t i = 0; i < players.size(); ++i) players[i].setImage(images[i % images.size()]);
        // One loop: 20 frames of 50 ms at 60 Hz.
        for (int t = 0; t < 60; ++t)
            for (Player& p : players) p.tick(1.0 / 60, true);
        size_t total = 0;
        for (const Player& p : players) total += p.bytesCached() + p.cache()->scratchBytes();
        bytesPerIcon = total / players.size();
    }
    state.counters["player_bytes_per_icon"] = double(bytesPerIcon);
    state.counters["image_bytes_per_icon"] = double(images[0]->memoryCost());
}
BENCHMARK(BM_Play24Icons)->Unit(benchmark::kMillisecond);

// Memory, not speed: what one player of the large capture holds while playing.
void BM_PlayScreenCapture(benchmark::State& state) {
    auto img = AnimatedGif::create(corpus().screen);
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
    state.counters["file_bytes"] = double(corpus().screen.size());
}
BENCHMARK(BM_PlayScreenCapture)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plat::gif

BENCHMARK_MAIN();
