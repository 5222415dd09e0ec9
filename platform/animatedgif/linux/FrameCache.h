// Per-player store of composed frames, decoding ahead of the playhead.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Compositor.h"

namespace plat::gif {

// How much of an animation one player keeps decoded, by its total decoded size
// (canvas bytes x frame count).
struct CachePolicy {
    size_t keepAllBytes = size_t(10) << 20;  // up to this: every frame, once decoded, stays
    size_t windowBytes = size_t(75) << 20;   // up to this: the current frame and the next few
    size_t windowFrames = 5;                 // size of that window (and of the look-ahead)
};

enum class CacheMode { All, Window, Single };

// Decoding is synchronous: the caller (the display tick) chooses when and how much
// through prefetch(), so results never depend on thread timing.
class FrameCache {
public:
    explicit FrameCache(std::shared_ptr<const AnimatedGif> image, const CachePolicy& policy = {});

    CacheMode mode() const { return mode_; }
    // Frame i, decoded now if it is not held. nullptr when undecodable.
    std::shared_ptr<const Frame> get(size_t i);
    bool holds(size_t i) const { return i < slots_.size() && slots_[i] != nullptr; }
    // The playhead moved to `current`; `continues` says whether playback goes on
    // past it (wrapping at the end). Frames the policy no longer wants are dropped.
    void setCurrent(size_t current, bool continues);
    // Decodes at most maxDecodes frames of the look-ahead; returns how many it decoded.
    size_t prefetch(size_t maxDecodes);

    // Distinct canvases held here and by the compositor.
    size_t bytesCached() const;
    // LZW and index scratch kept for reuse.
    size_t scratchBytes() const;

private:
    std::vector<size_t> window() const;  // current first, then what plays next

    std::shared_ptr<const AnimatedGif> img_;
    CachePolicy policy_;
    CacheMode mode_ = CacheMode::Single;
    Compositor comp_;
    std::vector<std::shared_ptr<const Frame>> slots_;
    size_t current_ = 0;
    bool continues_ = true;
    bool settled_ = false;  // slots match the window of current_
};

}  // namespace plat::gif
