// Creates an AnimatedGif from the input, composes every frame in order and out of
// order (the two must agree), and plays it with players of each cache mode, then
// with two players sharing a budget that holds little more than they need.
#include <cstdint>
#include <cstring>
#include <vector>

#include <plat/gif/AnimatedGif.h>
#include <plat/gif/FrameCache.h>
#include <plat/gif/Player.h>

using namespace plat::gif;

namespace {

#ifdef MV_FUZZ_REAL_LIMITS
// The limits a device runs with: what a file can make the core do there.
const Limits kLimits{};
#else
// Smaller than the defaults so one run stays fast and the frames kept below for
// comparison stay within a few tens of MiB; the bounding logic is the same.
const Limits kLimits{
    .maxCanvasPixels = 1 << 16, .maxFrames = 1000, .maxFramePixels = 1 << 18, .maxTotalPixels = 1 << 22};
#endif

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
#ifdef MV_FUZZ_REAL_LIMITS
    // Under the real limits one canvas is up to 64 MiB: the first frame, a seek to
    // the last, and a player that keeps nothing, each letting its canvas go.
    if (n == 0) return 0;
    if (auto f = Compositor(img).frame(0)) sink = sink + touch(*f);
    if (auto f = Compositor(img).frame(n - 1)) sink = sink + touch(*f);
    Player player(CachePolicy{.keepAllBytes = 0, .windowBytes = 0});
    player.setImage(img);
    for (int t = 0; t < 8; ++t) {
        player.tick(1.0 / 60, true);
        if (auto f = player.currentFrame()) sink = sink + touch(*f);
        if (player.currentFrameIndex() >= n) __builtin_trap();
    }
    return 0;
#endif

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

    // Room for the file and a few canvases (the poster and each player's two):
    // the budget is never exceeded, whatever the players are told.
    plat::MemoryBudget budget(2 * size + 8 * img->frameBytes());
    Limits bounded = kLimits;
    bounded.budget = &budget;
    if (auto shared = AnimatedGif::create(std::vector<uint8_t>(data, data + size), bounded)) {
        Player a, b;
        a.setImage(*shared);
        b.setImage(*shared);
        for (int t = 0; t < 120; ++t) {
            a.tick(1.0 / 60, true);
            b.tick(t % 13 == 12 ? 0.9 : 1.0 / 60, t % 7 != 3);
            if (t % 17 == 16) a.shrink();
            if (t % 23 == 22) b.releaseFrames();
            if (auto f = a.currentFrame()) sink = sink + touch(*f);
            if (auto f = b.currentFrame()) sink = sink + touch(*f);
            if (a.currentFrameIndex() >= n || b.currentFrameIndex() >= n) __builtin_trap();
            if (budget.peak() > budget.capacity()) __builtin_trap();
        }
    }
    if (budget.used() != 0) __builtin_trap();  // every charge went with what it paid for
    return 0;
}
