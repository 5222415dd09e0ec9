// Creates an AnimatedGif from the input, composes every frame in order and out of
// order (the two must agree), and plays it with players of each cache mode.
#include <cstdint>
#include <cstring>
#include <vector>

#include "AnimatedGif.h"
#include "FrameCache.h"
#include "Player.h"

using namespace plat::gif;

namespace {

// Smaller than the defaults so one run stays fast and the frames kept below for
// comparison stay within a few tens of MiB; the bounding logic is the same.
const Limits kLimits{
    .maxCanvasPixels = 1 << 16, .maxFrames = 1000, .maxFramePixels = 1 << 18, .maxTotalPixels = 1 << 22};

uint32_t touch(const Frame& f) {
    uint32_t acc = 0;
    const size_t n = size_t(f.width) * size_t(f.height);
    for (size_t i = 0; i < n; i += 97) acc += f.data()[i];
    return acc + f.data()[n - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto opened = AnimatedGif::create(std::vector<uint8_t>(data, data + size), kLimits);
    if (!opened) return 0;
    std::shared_ptr<const AnimatedGif> img = *opened;
    volatile uint32_t sink = 0;
    const size_t n = img->frameCount();

    Compositor forward(img);
    std::vector<std::shared_ptr<const Frame>> seq;
    for (size_t i = 0; i < n; ++i) {
        seq.push_back(forward.frame(i));
        if (seq.back()) sink = sink + touch(*seq.back());
    }
    // Going backwards restarts from a keyframe each time; a spread of frames keeps
    // that check linear in the frame count.
    Compositor backward(img);
    const size_t stride = n / 16 + 1;
    for (size_t i = n; i-- > 0;) {
        if (i % stride != 0 && i != n - 1) continue;
        auto f = backward.frame(i);
        // Seeking must compose exactly what playing in order does.
        if (bool(f) != bool(seq[i])) __builtin_trap();
        if (f && std::memcmp(f->data(), seq[i]->data(), f->byteSize()) != 0) __builtin_trap();
    }
    seq.clear();

    const CachePolicy policies[] = {
        {}, {.keepAllBytes = 0, .windowBytes = size_t(-1)}, {.keepAllBytes = 0, .windowBytes = 0}};
    for (const CachePolicy& policy : policies) {
        Player p(policy);
        p.setImage(img);
        for (int t = 0; t < 120; ++t) {
            const double dt = (t % 11 == 10) ? 0.7 : 1.0 / 60;
            p.tick(dt, t % 9 != 4);
            if (auto f = p.currentFrame()) sink = sink + touch(*f);
            if (p.currentFrameIndex() >= n) __builtin_trap();
        }
        p.setImage(img);  // same image: nothing changes
        sink = sink + uint32_t(p.bytesCached());
    }
    return 0;
}
