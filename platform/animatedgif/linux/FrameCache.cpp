#include "FrameCache.h"

#include <algorithm>

namespace plat::gif {

FrameCache::FrameCache(std::shared_ptr<const AnimatedGif> image, const CachePolicy& policy)
    : img_(image), policy_(policy), comp_(image) {
    if (!img_) return;
    const size_t total = img_->animationBytes();
    mode_ = total <= policy_.keepAllBytes  ? CacheMode::All
            : total <= policy_.windowBytes ? CacheMode::Window
                                           : CacheMode::Single;
    slots_.resize(img_->frameCount());
    comp_.seedWithPoster();
    current_ = img_->posterIndex();
    slots_[current_] = img_->posterFrame();
}

std::shared_ptr<const Frame> FrameCache::get(size_t i) {
    if (i >= slots_.size()) return nullptr;
    if (!slots_[i]) slots_[i] = comp_.frame(i);
    return slots_[i];
}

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
    if (mode_ == CacheMode::All) return;
    std::vector<size_t> keep = window();
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i] && std::find(keep.begin(), keep.end(), i) == keep.end()) slots_[i].reset();
}

size_t FrameCache::prefetch(size_t maxDecodes) {
    if (mode_ == CacheMode::Single) return 0;
    size_t done = 0;
    for (size_t i : window()) {
        if (done >= maxDecodes) break;
        if (slots_[i] || img_->knownUndecodable(i)) continue;
        get(i);
        ++done;
    }
    return done;
}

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
