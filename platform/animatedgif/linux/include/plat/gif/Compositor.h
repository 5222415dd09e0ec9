// Composes the frames of one image onto its canvas, one frame rectangle at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <plat/gif/AnimatedGif.h>

namespace plat::gif {

// Composes frames of one image in order, keeping the canvas state so that the
// next frame costs one frame's decode; going back restarts at the nearest
// keyframe (the first frame, a frame after a full-canvas clear, or an opaque
// full-canvas frame). One per player; not thread-safe.
//
// A step touches only the rectangles that change: the previous frame's disposal
// and the new frame's own. The canvas is drawn in place while nobody else holds
// the last frame handed out; otherwise the step starts from a copy, so a frame
// once handed out never changes. Restore-to-previous keeps only the pixels under
// the frame's rectangle.
class Compositor {
public:
    explicit Compositor(std::shared_ptr<const AnimatedGif> image);
    // Starts where the image's poster left off, so the frame after it is one step.
    void seedWithPoster();

    // Composed frame i, or nullptr when it (or i itself) is undecodable, or when the
    // image's budget refused the canvas it needed (starved(); the state stays where
    // it was, so asking again once memory is free goes on from there).
    std::shared_ptr<const Frame> frame(size_t i);
    bool starved() const { return starved_; }
    // A new canvas is charged only if it leaves this much of the budget free.
    void setKeepFree(size_t bytes) { keepFree_ = bytes; }
    // Lets go of the canvas (the next frame starts again from a keyframe).
    void drop();

    // Canvases held for the next step, appended to `out` unless already there.
    void collectHeld(std::vector<const Frame*>& out) const;
    // The pixels kept for restore-to-previous. (The LZW input and the indices are
    // the thread's, shared by every compositor on it: threadScratchBytes().)
    size_t scratchBytes() const { return saved_.capacity() * 4; }
    // What this thread keeps for decoding between frames, whichever compositor
    // decodes: bounded by kMaxKeptScratch beyond the LZW tables.
    static size_t threadScratchBytes();
    static constexpr size_t kMaxKeptScratch = size_t(1) << 20;

private:
    friend class AnimatedGif;
    explicit Compositor(const AnimatedGif* image) : img_(image) {}
    void resetTo(size_t k);
    size_t keyframeAtOrBefore(size_t i) const;
    // Composes `i` on the current state; false (state untouched) when undecodable
    // or starved.
    bool step(size_t i);
    // Decodes frame i's indices into the thread's index buffer (at *indices);
    // returns pixels produced, 0 if undecodable.
    size_t decodeIndices(const FrameInfo& f, const uint8_t** indices);
    // The canvas to draw the next frame on, holding the last frame's pixels: the
    // current one in place, or `fresh` (taken by step) filled from it.
    uint32_t* writableCanvas(size_t index, bool fullyCovered, std::shared_ptr<Frame> fresh);
    std::shared_ptr<Frame> newFrame(int w, int h, size_t index);

    const AnimatedGif* img_;
    std::shared_ptr<const AnimatedGif> hold_;
    static constexpr size_t npos = size_t(-1);
    size_t next_ = 0;                // frames before this are accounted for
    size_t last_ = npos;             // last frame drawn, npos: canvas still empty
    std::shared_ptr<Frame> canvas_;  // canvas after drawing it
    // Pixels under the last frame's clipped rectangle before it was drawn (its
    // disposal is 3); empty when they were all transparent.
    std::vector<uint32_t> saved_;
    bool savedClear_ = true;
    bool starved_ = false;
    size_t keepFree_ = 0;
};

}  // namespace plat::gif
