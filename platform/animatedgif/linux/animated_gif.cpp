/*
 * Parses a GIF into frame descriptions once, then composes full canvases from them on demand.
 * create walks the blocks within the bounds of the buffer, records offsets into it rather than
 * copies, and composes the first decodable frame as the poster. Compositor works forward: frame
 * calls step for each index, and step draws on the previous canvas after that one's disposal,
 * while going back restarts from a keyframe. Decode results go into the image's status_, so what
 * one pass learns steers later keyframe searches.
 */
#include "animated_gif.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace plat::gif {
namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Bounds-checked cursor over the file.
struct Cursor {
    const uint8_t* data;
    size_t size, pos = 0;
    // Needs pos <= size, or the subtraction would wrap; in return no n, however large, can
    // overflow as pos + n might.
    bool has(size_t n) const { return n <= size - pos; }
};

// Skips a chain of data sub-blocks up to and including its terminator. Returns
// the payload size, or false if the chain runs past the end of the file.
bool skipSubBlocks(Cursor& c, size_t* payload) {
    size_t total = 0;
    for (;;) {
        if (!c.has(1)) return false;
        size_t n = c.data[c.pos++];
        if (n == 0) break;
        if (!c.has(n)) return false;
        c.pos += n;
        total += n;
    }
    if (payload) *payload = total;
    return true;
}

// A graphic control extension applies to the next image only. It is held here until that image's
// block is read and then reset, even if the image itself is dropped.
struct PendingGce {
    bool present = false;
    int disposal = 0, transparent = -1, delayCs = 0;
};

}  // namespace

std::shared_ptr<const AnimatedGif> AnimatedGif::create(std::vector<uint8_t> data, const Limits& limits) {
    if (data.size() < 13) return nullptr;
    if (std::memcmp(data.data(), "GIF87a", 6) != 0 && std::memcmp(data.data(), "GIF89a", 6) != 0) return nullptr;

    std::shared_ptr<AnimatedGif> img(new AnimatedGif());
    const uint8_t* d = data.data();
    img->width_ = le16(d + 6);
    img->height_ = le16(d + 8);
    if (img->width_ == 0 || img->height_ == 0 || size_t(img->width_) * size_t(img->height_) > limits.maxCanvasPixels)
        return nullptr;
    const uint8_t lsdFlags = d[10];
    Cursor c{d, data.size(), 13};
    size_t gctOffset = 0;
    int gctSize = 0;
    if (lsdFlags & 0x80) {
        // The three low bits give 2 to 256 entries: 7 makes 2 << 7 = 256, which takes 768 bytes.
        gctSize = 2 << (lsdFlags & 7);
        if (!c.has(size_t(gctSize) * 3)) return nullptr;
        gctOffset = c.pos;
        c.pos += size_t(gctSize) * 3;
    }

    bool haveLoop = false;
    PendingGce gce;
    bool scanning = true;
    while (scanning && c.has(1)) {
        const uint8_t block = d[c.pos++];
        if (block == 0x21) {
            if (!c.has(1)) break;
            const uint8_t label = d[c.pos++];
            const size_t body = c.pos;
            if (label == 0xF9 && c.has(5) && d[body] >= 4) {
                gce.present = true;
                gce.disposal = (d[body + 1] >> 2) & 7;
                gce.transparent = (d[body + 1] & 1) ? d[body + 4] : -1;
                gce.delayCs = le16(d + body + 2);
            } else if (label == 0xFF && !haveLoop && c.has(12) && d[body] == 11 &&
                       (std::memcmp(d + body + 1, "NETSCAPE2.0", 11) == 0 ||
                        std::memcmp(d + body + 1, "ANIMEXTS1.0", 11) == 0)) {
                // A copy of the cursor, because c has to stay on the extension's first size byte
                // for skipSubBlocks below.
                Cursor sub = c;
                sub.pos = body + 12;
                if (sub.has(4) && d[sub.pos] >= 3 && (d[sub.pos + 1] & 7) == 1) {
                    img->loopCount_ = le16(d + sub.pos + 2);
                    haveLoop = true;
                }
            }
            // Comments, plain text and unknown extensions are skipped by their lengths.
            if (!skipSubBlocks(c, nullptr)) break;
        } else if (block == 0x2C) {
            if (!c.has(9)) break;
            FrameInfo f;
            f.left = le16(d + c.pos);
            f.top = le16(d + c.pos + 2);
            f.width = le16(d + c.pos + 4);
            f.height = le16(d + c.pos + 6);
            const uint8_t flags = d[c.pos + 8];
            c.pos += 9;
            f.interlaced = flags & 0x40;
            if (flags & 0x80) {
                f.paletteSize = 2 << (flags & 7);
                if (!c.has(size_t(f.paletteSize) * 3)) break;
                f.paletteOffset = c.pos;
                c.pos += size_t(f.paletteSize) * 3;
            } else {
                f.paletteOffset = gctOffset;
                f.paletteSize = gctSize;
            }
            if (!c.has(1)) break;
            f.minCodeSize = d[c.pos++];
            f.dataOffset = c.pos;
            if (!skipSubBlocks(c, &f.dataSize)) break;  // truncated frame: dropped, scan ends

            f.hasGce = gce.present;
            f.disposal = gce.present && gce.disposal <= 3 ? gce.disposal : 0;
            f.transparent = gce.present ? gce.transparent : -1;
            f.unclampedDelay = gce.delayCs / 100.0;
            const bool usable = f.paletteSize > 0 && f.width > 0 && f.height > 0 &&
                                size_t(f.width) * size_t(f.height) <= limits.maxFramePixels && f.minCodeSize >= 1 &&
                                f.minCodeSize <= 8;
            gce = {};
            if (!usable) continue;
            f.coversCanvas = f.left == 0 && f.top == 0 && f.width >= img->width_ && f.height >= img->height_;
            // The decoder yields indices below 1 << minCodeSize, so a palette at least that long
            // has a colour for each. With minCodeSize 4 and 8 entries, indices 8 to 15 would draw
            // nothing, and the frame does not count as opaque.
            f.opaque = f.transparent < 0 && f.paletteSize >= (1 << f.minCodeSize);
            if (img->frames_.size() >= limits.maxFrames) return nullptr;
            // Counted as if each frame were held as a full canvas, whatever the size of its own
            // rectangle.
            if ((img->frames_.size() + 1) * size_t(img->width_) * size_t(img->height_) > limits.maxTotalPixels)
                return nullptr;
            img->frames_.push_back(f);
        } else {
            // The trailer, or bytes that are not a block: either way nothing follows.
            scanning = false;
        }
    }
    if (img->frames_.empty()) return nullptr;

    // Frames without a GCE inherit the delay of the frame before them; delays too
    // short to be meant literally are raised the way browsers do.
    double prev = 0.1;
    for (FrameInfo& f : img->frames_) {
        if (!f.hasGce) f.unclampedDelay = prev;
        f.delay = f.unclampedDelay < 0.02 - FLT_EPSILON ? 0.1 : f.unclampedDelay;
        prev = f.delay;
    }

    img->data_ = std::move(data);
    img->status_.reset(new std::atomic<uint8_t>[img->frames_.size()]);
    for (size_t i = 0; i < img->frames_.size(); ++i) img->status_[i].store(kUnknown, std::memory_order_relaxed);

    Compositor comp(img.get());
    // Stops at the first frame that draws. Those before it are marked bad on the way, which
    // seedWithPoster relies on.
    for (size_t i = 0; i < img->frames_.size() && !img->poster_; ++i) img->poster_ = comp.frame(i);
    if (!img->poster_) return nullptr;
    return img;
}

size_t AnimatedGif::memoryCost() const {
    return sizeof(*this) + data_.capacity() + frames_.capacity() * sizeof(FrameInfo) + frames_.size() +
           (poster_ ? poster_->byteSize() + sizeof(Frame) : 0);
}

// ---------------------------------------------------------------------------

Compositor::Compositor(std::shared_ptr<const AnimatedGif> image) : img_(image.get()), hold_(std::move(image)) {}

// Takes the poster as the frame composed last, so that composition goes on right after it without
// decoding it again.
void Compositor::seedWithPoster() {
    if (!img_ || !img_->poster_) return;
    // Frames before the poster are undecodable, so it was drawn on an empty canvas.
    last_ = img_->poster_->index;
    next_ = last_ + 1;
    lastOut_ = img_->poster_;
    before_.reset();
    beforeClean_ = true;
}

// Prepares for composing k on an empty canvas, so k must be 0 or a frame that needs nothing from
// those before it.
void Compositor::resetTo(size_t k) {
    next_ = k;
    last_ = npos;
    lastOut_.reset();
    before_.reset();
    beforeClean_ = true;
}

// A frame qualifies if it overwrites the whole canvas or if the one before it wiped the whole
// canvas. Disposal 3 rules out the first case, since the next frame would need the canvas from
// before k. Completeness must be known from an earlier decode, because a truncated frame lets old
// pixels show.
size_t Compositor::keyframeAtOrBefore(size_t i) const {
    for (size_t k = i; k > 0; --k) {
        const FrameInfo& f = img_->frames_[k];
        if (f.coversCanvas && f.opaque && f.disposal != 3 && img_->knownComplete(k)) return k;
        const FrameInfo& p = img_->frames_[k - 1];
        uint8_t ps = img_->status_[k - 1].load(std::memory_order_relaxed);
        // A bad frame never becomes last_, so its disposal is not applied; the frame must have
        // decoded at least in part.
        if (p.disposal == 2 && p.coversCanvas && (ps == AnimatedGif::kComplete || ps == AnimatedGif::kPartial))
            return k;
    }
    return 0;
}

std::shared_ptr<const Frame> Compositor::frame(size_t i) {
    if (!img_ || i >= img_->frames_.size()) return nullptr;
    if (last_ == i) return lastOut_;
    if (img_->knownUndecodable(i)) return nullptr;
    // Going back, or a keyframe ahead of the current state that saves work.
    if (i < next_) {
        resetTo(keyframeAtOrBefore(i));
    } else if (i > next_) {
        // With next_ at 3 and i at 10, a keyframe at 8 leaves only 8, 9 and 10 to compose; one at
        // 2 would add work, so composition carries on from 3.
        size_t k = keyframeAtOrBefore(i);
        if (k > next_) resetTo(k);
    }
    while (next_ <= i) step(next_++);
    return last_ == i ? lastOut_ : nullptr;
}

size_t Compositor::decodeIndices(const FrameInfo& f) {
    const uint8_t* d = img_->data_.data();
    // Gather the sub-blocks into one run so the LZW loop has no block boundaries.
    lzwData_.resize(f.dataSize);
    // The walk needs no bounds checks: create kept only frames whose chain skipSubBlocks followed
    // to its terminator, and dataSize is the sum of those blocks.
    size_t pos = f.dataOffset, o = 0;
    for (;;) {
        size_t n = d[pos++];
        if (n == 0) break;
        std::memcpy(lzwData_.data() + o, d + pos, n);
        o += n, pos += n;
    }
    const size_t area = size_t(f.width) * size_t(f.height);
    if (idx_.size() < area + detail::kLzwSlack) idx_.resize(area + detail::kLzwSlack);
    size_t produced = 0;
    img_->decodes_.fetch_add(1, std::memory_order_relaxed);
    detail::LzwStatus st = lzw_.decode(lzwData_.data(), lzwData_.size(), f.minCodeSize, idx_.data(), area, &produced);
    // A stream with an impossible code counts as nothing decoded, so step marks the frame bad; one
    // that merely ends early keeps its pixels.
    if (st == detail::LzwStatus::Invalid) return 0;
    return produced;
}

namespace {

// Disposal 2: zero is a fully transparent pixel, and only the part of the frame's rectangle inside
// the canvas is wiped.
void clearRect(uint32_t* canvas, int cw, int ch, const FrameInfo& f) {
    if (f.left >= cw || f.top >= ch) return;
    const int x1 = std::min(cw, f.left + f.width), y1 = std::min(ch, f.top + f.height);
    for (int y = f.top; y < y1; ++y) std::memset(canvas + size_t(y) * cw + f.left, 0, size_t(x1 - f.left) * 4);
}

// Draws the decoded indices (row-major, stream order) into the canvas.
void drawIndices(uint32_t* canvas, int cw, int ch, const FrameInfo& f, const uint8_t* idx, size_t produced,
                 const uint32_t* pal, bool opaque) {
    if (f.left >= cw || f.top >= ch) return;
    const size_t fw = size_t(f.width);
    const size_t visibleW = size_t(std::min(cw - f.left, f.width));
    // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, 4, 2, 6, 1, 3,
    // 5, 7, 9.
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    size_t sr = 0;  // stream row
    const int passes = f.interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = f.interlaced ? kStart[pass] : 0, stepY = f.interlaced ? kStep[pass] : 1;
        for (int r = start; r < f.height; r += stepY, ++sr) {
            if (sr * fw >= produced) return;
            const int y = f.top + r;
            // Rows below the canvas still advance sr, because visible rows can follow in a later
            // pass.
            if (y >= ch) continue;
            // A truncated stream may end inside a row: with fw 10 and 25 indices produced, row 2
            // draws 5 pixels.
            const size_t n = std::min(visibleW, produced - sr * fw);
            const uint8_t* src = idx + sr * fw;
            uint32_t* dst = canvas + size_t(y) * cw + f.left;
            if (opaque) {
                for (size_t x = 0; x < n; ++x) dst[x] = pal[src[x]];
            } else {
                for (size_t x = 0; x < n; ++x) {
                    uint32_t v = pal[src[x]];
                    if (v) dst[x] = v;
                }
            }
        }
    }
}

}  // namespace

// The pixels start uninitialised, so the caller must write each of them before the frame is handed
// out.
std::shared_ptr<Frame> Compositor::newFrame(int w, int h, size_t index) {
    auto f = std::make_shared<Frame>();
    f->width = w, f->height = h, f->index = index;
    f->pixels_ = std::make_unique_for_overwrite<uint32_t[]>(size_t(w) * size_t(h));
    return f;
}

// On failure last_, lastOut_ and before_ stay as they were, so later frames are drawn as if this
// one did not exist.
bool Compositor::step(size_t i) {
    if (img_->knownUndecodable(i)) return false;
    const FrameInfo& f = img_->frames_[i];
    const size_t produced = decodeIndices(f);
    const size_t area = size_t(f.width) * size_t(f.height);
    if (produced == 0) {
        img_->status_[i].store(AnimatedGif::kBad, std::memory_order_relaxed);
        return false;
    }
    img_->status_[i].store(produced == area ? AnimatedGif::kComplete : AnimatedGif::kPartial,
                           std::memory_order_relaxed);

    const int cw = img_->width_, ch = img_->height_;
    const size_t pixels = size_t(cw) * size_t(ch);
    // Palette as canvas pixels; 0 marks indices that draw nothing.
    uint32_t pal[256];
    const uint8_t* pc = img_->data_.data() + f.paletteOffset;
    // Colours carry alpha 0xFF, so even black is nonzero and is not mistaken for an index that
    // draws nothing.
    for (int k = 0; k < 256; ++k)
        pal[k] = k < f.paletteSize
                     ? 0xFF000000u | uint32_t(pc[3 * k]) << 16 | uint32_t(pc[3 * k + 1]) << 8 | pc[3 * k + 2]
                     : 0;
    if (f.transparent >= 0) pal[f.transparent] = 0;
    const bool opaque = f.opaque;

    // The canvas this frame is drawn on: the previous one after its disposal.
    const Frame* base = nullptr;  // nullptr: empty canvas
    const FrameInfo* clear = nullptr;
    std::shared_ptr<const Frame> baseShared;
    if (last_ != npos) {
        const FrameInfo& lf = img_->frames_[last_];
        if (lf.disposal == 3) {
            baseShared = beforeClean_ ? nullptr : before_;
        } else {
            baseShared = lastOut_;
            if (lf.disposal == 2) clear = &lf;
        }
        base = baseShared.get();
    }

    auto out = newFrame(cw, ch, i);
    uint32_t* px = out->pixels_.get();
    // The old canvas may be left out only when this frame writes each pixel itself.
    const bool covered = f.coversCanvas && opaque && produced == area;
    if (!covered) {
        if (base) std::memcpy(px, base->data(), pixels * 4);
        else std::memset(px, 0, pixels * 4);
        if (clear && base) clearRect(px, cw, ch, *clear);
    }

    // Disposal 3 needs the canvas as it was before this frame.
    std::shared_ptr<const Frame> newBefore;
    bool newBeforeClean = false;
    if (f.disposal == 3) {
        // An empty canvas needs just the flag, and an unchanged base is shared; only a partly
        // cleared one costs a copy.
        if (!base || (clear && clear->coversCanvas)) {
            newBeforeClean = true;
        } else if (!clear) {
            newBefore = baseShared;
        } else {
            auto copy = newFrame(cw, ch, i);
            std::memcpy(copy->pixels_.get(), base->data(), pixels * 4);
            clearRect(copy->pixels_.get(), cw, ch, *clear);
            newBefore = std::move(copy);
        }
    }

    drawIndices(px, cw, ch, f, idx_.data(), produced, pal, opaque);
    before_ = std::move(newBefore);
    beforeClean_ = newBeforeClean;
    lastOut_ = std::move(out);
    last_ = i;
    return true;
}

// A canvas already in out, or held in both places, is listed once, so sizes added up from the list
// do not count it twice.
void Compositor::collectHeld(std::vector<const Frame*>& out) const {
    for (const Frame* f : {lastOut_.get(), before_.get()})
        if (f && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
}

}  // namespace plat::gif
