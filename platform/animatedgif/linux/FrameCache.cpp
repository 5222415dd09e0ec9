#include <plat/gif/FrameCache.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace plat::gif {
namespace {

// Caches that charge a bounded budget, so that one short of its two canvases can
// ask the others for room. Asking changes the other caches, which their own
// players use without a lock: so every cache on a bounded budget lives on one
// thread (the display's), and this is the one place that holds them to it. The
// lock keeps the list whole.
struct Registry {
    std::mutex m;
    std::vector<FrameCache*> caches;
    std::thread::id thread;  // the thread of every registered cache, while there is one

    void add(FrameCache* c) {
        std::lock_guard g(m);
        if (caches.empty()) thread = std::this_thread::get_id();
        onItsThread();
        caches.push_back(c);
    }
    void remove(FrameCache* c) {
        std::lock_guard g(m);
        std::erase(caches, c);
    }
    void onItsThread() const {
        if (thread != std::this_thread::get_id()) {
            std::fprintf(stderr, "FrameCache: caches on a bounded budget used from two threads\n");
            std::abort();
        }
    }
};
Registry& registry() {
    // Never deleted, so a cache destroyed during static teardown can still lock it and unregister.
    static auto* r = new Registry;
    return *r;
}

}  // namespace

FrameCache::FrameCache(std::shared_ptr<const AnimatedGif> image, const CachePolicy& policy)
    : img_(image), policy_(policy), comp_(image) {
    if (!img_) return;
    const size_t total = img_->animationBytes();
    mode_ = total <= policy_.keepAllBytes  ? CacheMode::All
            : total <= policy_.windowBytes ? CacheMode::Window
                                           : CacheMode::Single;
    if (MemoryBudget* b = img_->budget(); b && b->bounded()) {
        // What the budget could give now, leaving what others need.
        const size_t cap = b->capacity(), used = b->used(), reserve = image_policy::keptFreeOf(cap);
        const size_t room = used + reserve < cap ? cap - used - reserve : 0;
        const size_t windowBytes = img_->frameBytes() * std::max<size_t>(1, policy_.windowFrames);
        if (mode_ == CacheMode::All && total > room) mode_ = CacheMode::Window;
        if (mode_ == CacheMode::Window && windowBytes > room) mode_ = CacheMode::Single;
    }
    slots_.resize(img_->frameCount());
    if (MemoryBudget* b = img_->budget(); b && b->bounded()) {
        registry().add(this);
        registered_ = true;
    }
    comp_.seedWithPoster();
    current_ = img_->posterIndex();
    slots_[current_] = img_->posterFrame();
}

// Leaves the poster out: the image holds it anyway, so dropping it from a slot frees nothing.
size_t FrameCache::canvasesHeld() const {
    std::vector<const Frame*> held;
    for (const auto& s : slots_)
        if (s && s != img_->posterFrame()) held.push_back(s.get());
    comp_.collectHeld(held);
    std::erase(held, img_->posterFrame().get());
    std::sort(held.begin(), held.end());
    return size_t(std::unique(held.begin(), held.end()) - held.begin());
}

// True means the mode fell one tier, not that memory came free: an evicted frame lives on while
// someone else holds it.
bool FrameCache::downgrade() {
    if (mode_ == CacheMode::Single) return false;
    mode_ = mode_ == CacheMode::All ? CacheMode::Window : CacheMode::Single;
    evictOutsideWindow();
    return true;
}

FrameCache::~FrameCache() {
    if (registered_) registry().remove(this);
}

bool FrameCache::reclaimFor(size_t bytes) {
    MemoryBudget* b = img_->budget();
    if (!b) return false;
    std::vector<FrameCache*> others;
    {
        std::lock_guard g(registry().m);
        registry().onItsThread();
        for (FrameCache* c : registry().caches)
            if (c != this && c->img_->budget() == b && c->mode_ != CacheMode::Single) others.push_back(c);
    }
    std::sort(others.begin(), others.end(),
              [](const FrameCache* x, const FrameCache* y) { return x->bytesCached() > y->bytesCached(); });
    bool any = false;
    for (int pass = 0; pass < 2; ++pass)  // a tier each, then the next one
        for (FrameCache* c : others) {
            if (b->used() + bytes <= b->capacity()) return any;
            any = c->downgrade() || any;
        }
    return any;
}

std::shared_ptr<const Frame> FrameCache::get(size_t i) {
    if (i >= slots_.size()) return nullptr;
    if (slots_[i]) return slots_[i];
    MemoryBudget* b = img_->budget();
    for (;;) {
        // The shown frame and the one composed next are what playback needs; more
        // than that is a cache, and leaves room for the others.
        const bool needed = mode_ == CacheMode::Single || canvasesHeld() < 2;
        comp_.setKeepFree(b && b->bounded() && !needed ? image_policy::keptFreeOf(b->capacity()) : 0);
        slots_[i] = comp_.frame(i);
        if (slots_[i] || !comp_.starved()) break;
        if (downgrade()) continue;
        if (!(needed && reclaimFor(img_->frameBytes()))) break;
    }
    comp_.setKeepFree(0);
    return slots_[i];
}

void FrameCache::shrink() {
    mode_ = CacheMode::Single;
    evictOutsideWindow();
    // The compositor may be a frame ahead; that canvas goes too (the next step
    // starts again from a keyframe).
    std::vector<const Frame*> held;
    comp_.collectHeld(held);
    // The compositor holds at most one canvas, so held[0] is all there is to compare.
    if (!held.empty() && held[0] != slots_[current_].get()) comp_.drop();
}

void FrameCache::releaseAll() {
    for (auto& s : slots_)
        if (s != img_->posterFrame()) s.reset();
    comp_.drop();
    // Lets the next setCurrent evict even when its arguments have not changed.
    settled_ = false;
}

// Wraps at the end and skips frames known to be undecodable, so they take no place: with 5 frames,
// current 3 and 3 wanted it gives 3, 4, 0, or 3, 0, 1 once 4 is known bad. The current frame is
// included regardless, and stands alone when playback does not continue.
std::vector<size_t> FrameCache::window() const {
    std::vector<size_t> w{current_};
    const size_t n = slots_.size();
    const size_t want = mode_ == CacheMode::Single ? 1 : std::max<size_t>(1, policy_.windowFrames);
    size_t j = current_;
    for (size_t guard = 0; continues_ && w.size() < want && guard < n; ++guard) {
        if (++j == n) j = 0;
        if (j == current_) break;
        if (!img_->knownUndecodable(j)) w.push_back(j);
    }
    return w;
}

void FrameCache::setCurrent(size_t current, bool continues) {
    if (current >= slots_.size()) return;
    if (current == current_ && continues == continues_ && settled_) return;
    settled_ = true;
    current_ = current;
    continues_ = continues;
    evictOutsideWindow();
}

void FrameCache::evictOutsideWindow() {
    if (mode_ == CacheMode::All) return;
    std::vector<size_t> keep = window();
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i] && std::find(keep.begin(), keep.end(), i) == keep.end()) slots_[i].reset();
}

size_t FrameCache::prefetch(size_t maxDecodes) {
    if (mode_ == CacheMode::Single) return 0;
    size_t done = 0;
    for (size_t i : window()) {
        if (done >= maxDecodes || mode_ == CacheMode::Single) break;
        if (slots_[i] || img_->knownUndecodable(i)) continue;
        get(i);
        // Failed attempts count too. The limit is on calls to get, one of which may decode several
        // frames to catch up from a keyframe.
        ++done;
    }
    return done;
}

// Counts the poster, unlike canvasesHeld.
size_t FrameCache::bytesCached() const {
    std::vector<const Frame*> held;
    for (const auto& s : slots_)
        if (s) held.push_back(s.get());
    comp_.collectHeld(held);
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    size_t n = 0;
    for (const Frame* f : held) n += f->byteSize();
    return n;
}

size_t FrameCache::scratchBytes() const { return comp_.scratchBytes(); }

}  // namespace plat::gif
