// Animated GIF: an immutable index over the file's frames, decoded on demand.
//
// Pixels are 32-bit premultiplied ARGB in native-endian uint32_t (cairo's
// CAIRO_FORMAT_ARGB32), stride = width * 4. GIF pixels are either opaque or fully
// transparent, so "premultiplied" only means transparent pixels are 0.
//
// Which frames count. create() scans the block structure once and keeps the frames
// that are structurally usable: a colour table (local or global), a non-empty
// rectangle no larger than Limits::maxFramePixels, an LZW minimum code size of
// 1..8 and all of its data sub-blocks present. Other frames are dropped at that
// point together with their graphic control extension; they never appear in the
// frame sequence, frameCount() or the delay rule.
// A truncated last frame (its sub-blocks run past the end of the file) is dropped
// too: half a frame flashing on every loop looks worse than a shorter loop.
//
// A usable frame whose LZW data turns out to be corrupt (a code that cannot occur)
// or that yields no pixel at all is found at decode time. It is then undecodable
// for good: it is not drawn, its disposal does not apply (the canvas passes
// through as if the frame were absent), frame() gives nullptr and the player steps
// over it. Delays are not re-timed around it. An LZW stream that merely ends early
// draws the pixels it has; the rest of its rectangle shows the canvas beneath.
//
// Composition follows GIF89a: the frame rectangle is drawn over the canvas minus
// its transparent index; disposal 0/1 leaves it, 2 clears the rectangle to
// transparent (not the background colour, as browsers do), 3 restores the canvas
// from before the frame. Rectangles are clipped to the logical screen, which never
// grows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <plat/MemoryBudget.h>
#include <plat/Result.h>
#include <plat/SharedBytes.h>

#include <plat/gif/CanvasPool.h>

namespace plat::gif {

// Defaults sized for phone screens and icon animations: an iPhone screen capture
// is ~3 Mpx, 16 Mpx allows 4096x4096. One composed canvas costs 4 bytes a pixel
// and a player holds at most three of them plus one byte a pixel of scratch, so
// the defaults cap a hostile file at roughly 64 MiB a canvas.
struct Limits {
    size_t maxCanvasPixels = size_t(16) << 20;  // logical screen area; larger files are refused
    size_t maxFrames = 10000;                   // more usable frames: refused
    size_t maxFramePixels = size_t(16) << 20;   // area of one image descriptor; larger frames dropped
    // Canvas area x usable frames: what one play composes (4 bytes a pixel). 1 Gpx
    // is ~360 frames of a phone screen or 10000 frames of 320x320; beyond it a file
    // is refused, so a tiny-frames-on-a-huge-canvas file cannot stall a player.
    size_t maxTotalPixels = size_t(1) << 30;
    // Where every canvas of the image is charged, the poster included, and the
    // file's bytes when they are a copy of its own (a mapped file's pages are
    // clean and charged nowhere): a canvas the budget refuses is not composed, and
    // an image whose file or poster it refuses (or whose copied file and canvas
    // together are past its largest image) is refused. Nothing: unbounded.
    MemoryBudget* budget = nullptr;
    // Where create() says why it refused a file for its memory, when it did: a
    // canvas past maxCanvasPixels, or the budget's refusal. Untouched otherwise.
    BudgetRefusal* refusal = nullptr;
};

// One composed canvas, the size of the logical screen. Immutable once handed
// out: the compositor writes only into a canvas that nobody else holds.
class Frame {
public:
    int width = 0, height = 0;
    size_t index = 0;  // position in the frame sequence

    const uint32_t* data() const { return pixels_.get(); }
    uint32_t pixel(int x, int y) const { return pixels_[size_t(y) * size_t(width) + size_t(x)]; }
    size_t strideBytes() const { return size_t(width) * 4; }
    size_t byteSize() const { return size_t(width) * size_t(height) * 4; }

private:
    friend class Compositor;
    CanvasPixels pixels_;
    BudgetCharge charge_;
};

// What the index knows about one usable frame.
struct FrameInfo {
    int left = 0, top = 0, width = 0, height = 0;  // image descriptor, unclipped
    bool interlaced = false;
    int disposal = 0;      // 0..3 as in the GCE; other values act as 0
    int transparent = -1;  // transparent index, -1 for none
    bool hasGce = false;
    double unclampedDelay = 0.1, delay = 0.1;  // seconds
    int minCodeSize = 0;
    size_t dataOffset = 0;  // first sub-block length byte of the LZW data
    size_t dataSize = 0;    // payload bytes over all sub-blocks
    size_t paletteOffset = 0;
    int paletteSize = 0;
    bool coversCanvas = false;  // rectangle contains the whole logical screen
    bool opaque = false;        // every codable index draws: no transparent index, table big enough
};

// What the scan passed over, for tools that explain a file to its author; playback
// needs none of it.
struct ScanReport {
    size_t droppedFrames = 0;    // image descriptors left out: unusable, or cut off by the file's end
    bool endsAtTrailer = false;  // false: the data ran out or turned to bytes that are no block
    bool loopExtension = false;  // a loop count was given (NETSCAPE2.0 or ANIMEXTS1.0)
};

class AnimatedGif {
public:
    // Fails for empty or non-GIF data, no usable or no decodable frame, and for
    // files beyond the limits. Only the poster frame is decoded here.
    static Result<std::shared_ptr<const AnimatedGif>> create(std::shared_ptr<const SharedBytes> data,
                                                             const Limits& limits = {});
    static Result<std::shared_ptr<const AnimatedGif>> create(std::vector<uint8_t> data, const Limits& limits = {});

    // What create() refuses of `data` under `limits` for its memory from the header
    // alone, before anything is read or charged: a canvas past maxCanvasPixels, or
    // the file's copy (none when it is mapped) and a canvas past what the budget
    // gives one image. Nothing when the header passes (what the budget has left is
    // learnt only as create() charges); `need` gets what the copy and one canvas
    // take. The same test create() makes.
    static std::optional<BudgetRefusal> refusedFromHeader(std::span<const uint8_t> data, bool mapped,
                                                          const Limits& limits, size_t* need = nullptr);

    int width() const { return width_; }
    int height() const { return height_; }
    size_t frameCount() const { return frames_.size(); }
    double delay(size_t i) const { return frames_[i].delay; }
    double unclampedDelay(size_t i) const { return frames_[i].unclampedDelay; }
    int loopCount() const { return loopCount_; }  // 0 = forever, also without a loop extension
    const FrameInfo& frameInfo(size_t i) const { return frames_[i]; }
    const ScanReport& scanReport() const { return scan_; }
    // The file as it was given: what tells two files with the same identity apart.
    const SharedBytes& bytes() const { return *data_; }
    MemoryBudget* budget() const { return budget_; }
    const std::shared_ptr<const Frame>& posterFrame() const { return poster_; }
    size_t posterIndex() const { return poster_->index; }

    size_t frameBytes() const { return size_t(width_) * size_t(height_) * 4; }
    size_t animationBytes() const { return frameBytes() * frames_.size(); }  // all frames decoded
    // File, index and poster: what holding the image costs before anyone plays it.
    size_t memoryCost() const;

    // Decode-time facts; shared by every player of this image.
    bool knownUndecodable(size_t i) const { return status_[i].load(std::memory_order_relaxed) == kBad; }
    bool knownComplete(size_t i) const { return status_[i].load(std::memory_order_relaxed) == kComplete; }
    // Frames run through the LZW decoder so far (all players); for tests and tuning.
    uint64_t framesDecoded() const { return decodes_.load(std::memory_order_relaxed); }

    AnimatedGif(const AnimatedGif&) = delete;
    AnimatedGif& operator=(const AnimatedGif&) = delete;

private:
    friend class Compositor;
    AnimatedGif() = default;

    enum : uint8_t { kUnknown = 0, kComplete = 1, kPartial = 2, kBad = 3 };

    std::shared_ptr<const SharedBytes> data_;
    MemoryBudget* budget_ = nullptr;
    BudgetCharge fileCharge_;  // data_ as long as the image holds it, when it is a copy
    int width_ = 0, height_ = 0;
    int loopCount_ = 0;
    std::vector<FrameInfo> frames_;
    ScanReport scan_;
    std::shared_ptr<const Frame> poster_;
    mutable std::unique_ptr<std::atomic<uint8_t>[]> status_;
    mutable std::atomic<uint64_t> decodes_{0};
};

}  // namespace plat::gif
