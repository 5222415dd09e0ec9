// Playback state of one view: which frame shows, driven by display refreshes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <plat/gif/AnimatedGif.h>
#include <plat/gif/FrameCache.h>

namespace plat::gif {

class Player {
public:
    explicit Player(const CachePolicy& policy = {}) : policy_(policy) {}

    // A different image (by pointer) restarts playback on its first decodable
    // frame, available at once; the same image again changes nothing; nullptr clears.
    void setImage(std::shared_ptr<const AnimatedGif> image);
    const std::shared_ptr<const AnimatedGif>& image() const { return img_; }

    // One display refresh. Only when shouldAnimate (the view is visible) does time
    // pass; otherwise nothing is decoded. Each frame shows for its delay; after the
    // last frame the loop count is checked: 0 loops forever, N > 0 stops on the
    // last frame after N complete plays. Undecodable frames are stepped over.
    void tick(double refreshDuration, bool shouldAnimate);

    size_t currentFrameIndex() const { return shownIndex_; }
    std::shared_ptr<const Frame> currentFrame() const { return shown_; }
    // More than one frame and the loops are not used up.
    bool isAnimating() const { return img_ && img_->frameCount() > 1 && !finished_; }
    uint64_t loopsCompleted() const { return loops_; }
    // -1 when looping forever.
    int64_t loopsRemaining() const;

    // An icon nobody sees: every canvas but the poster goes (the poster shows); the
    // playhead stays, and the next visible refresh composes its frame again.
    void releaseFrames();
    // A memory warning: the cache keeps only the current frame from now on.
    void shrink();
    // The frame at the playhead could not be composed for want of memory; the one
    // before it stays on screen and the next refresh tries again.
    bool behind() const { return img_ && shownIndex_ != cur_; }

    const FrameCache* cache() const { return cache_.get(); }
    size_t bytesCached() const { return cache_ ? cache_->bytesCached() : 0; }

private:
    struct Next {
        size_t index;
        bool wrapped;
    };
    Next nextIndex(size_t i) const;
    bool completeLoop();  // counts a finished play; true when that was the last one
    void show();          // decodes the frame at cur_, stepping over undecodable ones
    void finishOnLast();

    CachePolicy policy_;
    std::shared_ptr<const AnimatedGif> img_;
    std::unique_ptr<FrameCache> cache_;
    size_t cur_ = 0, shownIndex_ = 0;
    double acc_ = 0;
    uint64_t loops_ = 0;
    bool finished_ = false;
    bool released_ = false;
    std::shared_ptr<const Frame> shown_;
};

}  // namespace plat::gif
