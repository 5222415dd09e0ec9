/*
 * Turns elapsed time into the frame to show: tick adds each refresh to a clock, steps the playhead
 * past frames whose delay has run out, and asks the frame cache for the one it lands on. The
 * playhead (cur_) and the frame on display (shownIndex_) are tracked apart, since a frame may fail
 * to decode or the cache be starved; show and finishOnLast try to bring them together again. Plays
 * are counted as the playhead wraps, and reaching a positive loop count stops the clock.
 */
#include <plat/gif/Player.h>

#include <cmath>

namespace plat::gif {

// Passing the image already held changes nothing, so playback goes on; any other, null included,
// resets the playhead, clock and loop count.
void Player::setImage(std::shared_ptr<const AnimatedGif> image) {
    if (image.get() == img_.get()) return;
    img_ = std::move(image);
    cache_.reset();
    shown_.reset();
    cur_ = shownIndex_ = 0;
    acc_ = 0;
    loops_ = 0;
    finished_ = false;
    released_ = false;
    if (!img_) return;
    cache_ = std::make_unique<FrameCache>(img_, policy_);
    shown_ = img_->posterFrame();
    cur_ = shownIndex_ = img_->posterIndex();
}

int64_t Player::loopsRemaining() const {
    if (!img_ || img_->loopCount() == 0) return -1;
    return loops_ >= uint64_t(img_->loopCount()) ? 0 : int64_t(img_->loopCount()) - int64_t(loops_);
}

// Skips frames known to be undecodable. The n-step bound ends the search when all of them are,
// back at i with wrapped set.
Player::Next Player::nextIndex(size_t i) const {
    const size_t n = img_->frameCount();
    Next r{i, false};
    for (size_t guard = 0; guard < n; ++guard) {
        if (++r.index == n) r.index = 0, r.wrapped = true;
        if (!img_->knownUndecodable(r.index)) return r;
    }
    return r;
}

bool Player::completeLoop() {
    ++loops_;
    if (img_->loopCount() > 0 && loops_ >= uint64_t(img_->loopCount())) {
        finished_ = true;
        acc_ = 0;
        return true;
    }
    return false;
}

// Playhead and clock stay put; released_ makes the next animating tick fetch the playhead's frame
// again in place of the poster.
void Player::releaseFrames() {
    if (!img_ || released_) return;
    shown_ = img_->posterFrame();
    cache_->releaseAll();
    released_ = true;
}

void Player::shrink() {
    if (cache_) cache_->shrink();
}

void Player::show() {
    // One more try than there are frames, so a run of failed decodes cannot loop for ever.
    for (size_t guard = 0; guard <= img_->frameCount(); ++guard) {
        if (auto f = cache_->get(cur_)) {
            shown_ = std::move(f);
            shownIndex_ = cur_;
            released_ = false;
            return;
        }
        if (cache_->starved()) return;  // stays behind; tried again at the next refresh
        Next nx = nextIndex(cur_);
        if (nx.wrapped && completeLoop()) {
            cur_ = shownIndex_;  // the last frame that showed stays
            return;
        }
        cur_ = nx.index;
    }
}

void Player::finishOnLast() {
    loops_ = uint64_t(img_->loopCount());
    finished_ = true;
    acc_ = 0;
    // The last decodable frame; stepping back over any found undecodable.
    for (size_t i = img_->frameCount(); i-- > 0;) {
        if (img_->knownUndecodable(i)) continue;
        if (auto f = cache_->get(i)) {
            shown_ = std::move(f);
            cur_ = shownIndex_ = i;
            return;
        }
        if (cache_->starved()) {
            cur_ = shownIndex_;  // what shows stays
            return;
        }
    }
}

void Player::tick(double refreshDuration, bool shouldAnimate) {
    if (!shouldAnimate) return;
    if (img_ && (released_ || behind())) {
        // The canvas is gone, or could not be had: the shown frame is not the playhead's.
        released_ = false;
        show();
    }
    if (!isAnimating()) return;
    if (!(refreshDuration > 0) || !std::isfinite(refreshDuration)) return;
    acc_ += refreshDuration;

    if (acc_ >= img_->delay(cur_)) {
        // Whole plays at once, so a long stall costs one pass over the frames at most.
        double total = 0;
        for (size_t i = 0; i < img_->frameCount(); ++i)
            if (!img_->knownUndecodable(i)) total += img_->delay(i);
        if (acc_ >= total) {
            // acc_ counts from the start of cur_, so dropping whole plays lands on the same frame:
            // with three delays of 0.1, 0.75 leaves 0.15 and adds two loops.
            const double plays = std::floor(acc_ / total);
            const int loopCount = img_->loopCount();
            if (loopCount > 0 && plays >= double(uint64_t(loopCount) - loops_)) {
                finishOnLast();
                cache_->setCurrent(cur_, false);
                return;
            }
            // Capped before the cast, because converting a double too large for uint64_t is
            // undefined.
            loops_ += plays >= 1e18 ? uint64_t(1e18) : uint64_t(plays);
            acc_ = std::fmod(acc_, total);
        }

        const size_t before = cur_;
        bool wrappedToEnd = false;
        for (size_t guard = 0; guard <= 2 * img_->frameCount() && acc_ >= img_->delay(cur_); ++guard) {
            acc_ -= img_->delay(cur_);
            Next nx = nextIndex(cur_);
            if (nx.wrapped && completeLoop()) {
                wrappedToEnd = true;
                break;
            }
            cur_ = nx.index;
        }
        if (wrappedToEnd) {
            // The walk stopped without wrapping cur_, so the final frame is fetched only if it is
            // not already showing.
            if (cur_ != shownIndex_) finishOnLast();
        } else if (cur_ != before || behind()) {
            show();
        }
    }
    cache_->setCurrent(cur_, !finished_);
    if (!finished_) cache_->prefetch(1);
}

}  // namespace plat::gif
