// Per-player store of composed frames, decoding ahead of the playhead.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <plat/ImagePolicy.h>

#include <plat/gif/Compositor.h>

namespace plat::gif {

// How much of an animation one player keeps decoded (plat/ImagePolicy.h).
using CachePolicy = image_policy::CacheTiers;

enum class CacheMode { All, Window, Single };

// Decoding is synchronous: the caller (the display tick) chooses when and how much
// through prefetch(), so results never depend on thread timing.
//
// Under the image's memory budget (Limits::budget) the tier is also what the budget
// can give: all frames only while it has room for them, else a window, else the
// current frame. Canvases beyond the two a player needs (the one shown and the
// one composed next) are charged only while the policy's share of the budget
// stays free for other icons' posters and current frames; when that is refused the cache
// drops to the next smaller tier and tries again, so frames beyond the budget
// fall back to a bounded window instead of stopping playback. When even the two
// canvases cannot be had, the caches of other images on the same budget drop a
// tier (largest first) to make room: what one player needs to go on comes before
// what another keeps ahead.
class FrameCache {
public:
    explicit FrameCache(std::shared_ptr<const AnimatedGif> image,
                        const CachePolicy& policy = image_policy::kCacheTiers);
    ~FrameCache();
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    CacheMode mode() const { return mode_; }
    // Frame i, decoded now if it is not held. nullptr when undecodable, or when the
    // budget cannot give even the canvas it needs (starved()).
    std::shared_ptr<const Frame> get(size_t i);
    bool starved() const { return comp_.starved(); }
    // Keeps at most the current frame from now on (a memory warning).
    void shrink();
    // Lets go of every canvas but the image's poster (an icon nobody sees).
    void releaseAll();
    bool holds(size_t i) const { return i < slots_.size() && slots_[i] != nullptr; }
    // The playhead moved to `current`; `continues` says whether playback goes on
    // past it (wrapping at the end). Frames the policy no longer wants are dropped.
    void setCurrent(size_t current, bool continues);
    // Decodes at most maxDecodes frames of the look-ahead; returns how many it decoded.
    size_t prefetch(size_t maxDecodes);

    // Distinct canvases held here and by the compositor.
    size_t bytesCached() const;
    // Pixels kept for restore-to-previous (the decoding scratch is the thread's).
    size_t scratchBytes() const;

private:
    std::vector<size_t> window() const;  // current first, then what plays next
    void evictOutsideWindow();
    size_t canvasesHeld() const;
    bool downgrade();  // one tier smaller; false at the smallest
    // Has other caches on this budget drop a tier until `bytes` would fit; false
    // when none could.
    bool reclaimFor(size_t bytes);

    std::shared_ptr<const AnimatedGif> img_;
    CachePolicy policy_;
    CacheMode mode_ = CacheMode::Single;
    Compositor comp_;
    std::vector<std::shared_ptr<const Frame>> slots_;
    size_t current_ = 0;
    bool continues_ = true;
    bool settled_ = false;  // slots match the window of current_
    bool registered_ = false;
};

}  // namespace plat::gif
