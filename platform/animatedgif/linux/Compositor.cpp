#include <plat/gif/Compositor.h>

#include <plat/gif/LzwDecoder.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace plat::gif {
namespace {

// A frame rectangle clipped to the logical screen.
struct Rect {
    int x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    size_t width() const { return size_t(x1 - x0); }
    size_t area() const { return empty() ? 0 : width() * size_t(y1 - y0); }
};

Rect clipped(const FrameInfo& f, int cw, int ch) {
    return {std::min(f.left, cw), std::min(f.top, ch), std::min(cw, f.left + f.width), std::min(ch, f.top + f.height)};
}

void clearRect(uint32_t* canvas, int cw, const Rect& r) {
    if (r.empty()) return;
    for (int y = r.y0; y < r.y1; ++y) std::memset(canvas + size_t(y) * cw + r.x0, 0, r.width() * 4);
}

void saveRect(const uint32_t* canvas, int cw, const Rect& r, uint32_t* out) {
    if (r.empty()) return;
    for (int y = r.y0; y < r.y1; ++y, out += r.width()) std::memcpy(out, canvas + size_t(y) * cw + r.x0, r.width() * 4);
}

void restoreRect(uint32_t* canvas, int cw, const Rect& r, const uint32_t* in) {
    if (r.empty()) return;
    for (int y = r.y0; y < r.y1; ++y, in += r.width()) std::memcpy(canvas + size_t(y) * cw + r.x0, in, r.width() * 4);
}

// One row of indices onto the canvas. `keep` is all ones for indices that draw
// nothing, so transparent pixels cost the same as opaque ones and never branch.
inline void drawRow(uint32_t* dst, const uint8_t* src, size_t n, const uint32_t* pal, const uint32_t* keep,
                    bool opaque) {
    if (opaque) {
        for (size_t x = 0; x < n; ++x) dst[x] = pal[src[x]];
    } else {
        for (size_t x = 0; x < n; ++x) dst[x] = pal[src[x]] | (dst[x] & keep[src[x]]);
    }
}

// Draws the decoded indices (row-major, stream order) into the canvas.
void drawIndices(uint32_t* canvas, int cw, int ch, const FrameInfo& f, const uint8_t* idx, size_t produced,
                 const uint32_t* pal, const uint32_t* keep, bool opaque) {
    if (f.left >= cw || f.top >= ch) return;
    const size_t fw = size_t(f.width);
    const size_t visibleW = size_t(std::min(cw - f.left, f.width));
    const size_t rows = std::min<size_t>(size_t(f.height), (produced + fw - 1) / fw);
    auto row = [&](size_t sr, int r) {
        const int y = f.top + r;
        if (y >= ch) return;
        drawRow(canvas + size_t(y) * cw + f.left, idx + sr * fw, std::min(visibleW, produced - sr * fw), pal, keep,
                opaque);
    };
    if (!f.interlaced) {
        for (size_t r = 0; r < rows; ++r) row(r, int(r));
        return;
    }
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    size_t sr = 0;  // stream row
    for (int pass = 0; pass < 4; ++pass)
        for (int r = kStart[pass]; r < f.height && sr < rows; r += kStep[pass], ++sr) row(sr, r);
}

// The LZW decoder and its buffers, one set a thread: a decode is done before the
// frame is drawn, so compositors on one thread take turns, and a player keeps
// nothing of it between frames. Buffers past kMaxKeptScratch go after the
// frame that needed them.
struct DecodeScratch {
    detail::LzwDecoder lzw;
    std::vector<uint8_t> lzwData, idx;
    void trim() {
        if (lzwData.capacity() + idx.capacity() <= Compositor::kMaxKeptScratch) return;
        std::vector<uint8_t>().swap(lzwData);
        std::vector<uint8_t>().swap(idx);
    }
};
DecodeScratch& decodeScratch() {
    thread_local DecodeScratch s;
    return s;
}

}  // namespace

size_t Compositor::threadScratchBytes() {
    const DecodeScratch& s = decodeScratch();
    return sizeof(detail::LzwDecoder) + s.lzwData.capacity() + s.idx.capacity();
}

Compositor::Compositor(std::shared_ptr<const AnimatedGif> image) : img_(image.get()), hold_(std::move(image)) {}

void Compositor::seedWithPoster() {
    if (!img_ || !img_->poster_) return;
    // Frames before the poster are undecodable, so it was drawn on an empty canvas.
    last_ = img_->poster_->index;
    next_ = last_ + 1;
    // The image holds the poster for good, so the first step copies it and never
    // writes into it.
    canvas_ = std::const_pointer_cast<Frame>(img_->poster_);
    saved_.clear();
    savedClear_ = true;
}

void Compositor::drop() { resetTo(0); }

void Compositor::resetTo(size_t k) {
    next_ = k;
    last_ = npos;
    canvas_.reset();
    savedClear_ = true;
}

size_t Compositor::keyframeAtOrBefore(size_t i) const {
    for (size_t k = i; k > 0; --k) {
        const FrameInfo& f = img_->frames_[k];
        if (f.coversCanvas && f.opaque && f.disposal != 3 && img_->knownComplete(k)) return k;
        const FrameInfo& p = img_->frames_[k - 1];
        uint8_t ps = img_->status_[k - 1].load(std::memory_order_relaxed);
        if (p.disposal == 2 && p.coversCanvas && (ps == AnimatedGif::kComplete || ps == AnimatedGif::kPartial))
            return k;
    }
    return 0;
}

std::shared_ptr<const Frame> Compositor::frame(size_t i) {
    if (!img_ || i >= img_->frames_.size()) return nullptr;
    if (last_ == i) return canvas_;
    if (img_->knownUndecodable(i)) return nullptr;
    // Going back, or a keyframe ahead of the current state that saves work.
    if (i < next_) {
        resetTo(keyframeAtOrBefore(i));
    } else if (i > next_) {
        size_t k = keyframeAtOrBefore(i);
        if (k > next_) resetTo(k);
    }
    starved_ = false;
    while (next_ <= i) {
        const bool drawn = step(next_);
        if (!drawn && starved_) return nullptr;
        ++next_;
    }
    if (last_ != i) return nullptr;
    return canvas_;
}

size_t Compositor::decodeIndices(const FrameInfo& f, const uint8_t** indices) {
    DecodeScratch& sc = decodeScratch();
    const SharedBytes& file = *img_->data_;
    const uint8_t* d = file.data();
    // Gather the sub-blocks into one run so the LZW loop has no block boundaries.
    // The scan measured them; a mapped file's bytes are read again here, so every
    // length is bounded once more rather than trusted.
    sc.lzwData.resize(f.dataSize);
    size_t pos = f.dataOffset, o = 0;
    while (pos < file.size()) {
        size_t n = d[pos++];
        if (n == 0) break;
        n = std::min({n, f.dataSize - o, file.size() - pos});
        std::memcpy(sc.lzwData.data() + o, d + pos, n);
        o += n, pos += n;
    }
    // The kernel maps pages around each one read (fault-around), so the whole
    // mapping goes, not only this frame's range: what stays resident is nothing.
    file.dropPages(0, file.size());
    const size_t area = size_t(f.width) * size_t(f.height);
    const size_t need = detail::kLzwHead + area + detail::kLzwSlack;
    if (sc.idx.size() < need) sc.idx.resize(need);
    size_t produced = 0;
    img_->decodes_.fetch_add(1, std::memory_order_relaxed);
    uint8_t* out = sc.idx.data() + detail::kLzwHead;
    detail::LzwStatus st = sc.lzw.decode(sc.lzwData.data(), o, f.minCodeSize, out, area, &produced);
    *indices = out;
    if (st == detail::LzwStatus::Invalid) return 0;
    return produced;
}

std::shared_ptr<Frame> Compositor::newFrame(int w, int h, size_t index) {
    auto charge = BudgetCharge::take(img_->budget_, size_t(w) * size_t(h) * 4, keepFree_);
    if (!charge) {
        starved_ = true;
        return nullptr;
    }
    auto f = std::make_shared<Frame>();
    f->charge_ = std::move(charge).release();
    f->width = w, f->height = h, f->index = index;
    f->pixels_ = CanvasPool::take(size_t(w) * size_t(h));
    return f;
}

uint32_t* Compositor::writableCanvas(size_t index, bool fullyCovered, std::shared_ptr<Frame> fresh) {
    if (!fresh) {
        // The last holder's release happened before this point; its reads are done.
        std::atomic_thread_fence(std::memory_order_acquire);
        canvas_->index = index;
        return canvas_->pixels_.get();
    }
    fresh->index = index;
    const size_t bytes = fresh->byteSize();
    if (!fullyCovered) {
        if (canvas_) std::memcpy(fresh->pixels_.get(), canvas_->data(), bytes);
        else std::memset(fresh->pixels_.get(), 0, bytes);
    }
    canvas_ = std::move(fresh);
    return canvas_->pixels_.get();
}

bool Compositor::step(size_t i) {
    if (img_->knownUndecodable(i)) return false;
    const FrameInfo& f = img_->frames_[i];
    // A canvas somebody else holds is never drawn on: take the new one before
    // decoding, so a budget that refuses it costs no decode.
    std::shared_ptr<Frame> fresh;
    if (!canvas_ || canvas_.use_count() != 1) {
        fresh = newFrame(img_->width_, img_->height_, i);
        if (!fresh) return false;
    }
    const uint8_t* indices = nullptr;
    const size_t produced = decodeIndices(f, &indices);
    const size_t area = size_t(f.width) * size_t(f.height);
    if (produced == 0) {
        img_->status_[i].store(AnimatedGif::kBad, std::memory_order_relaxed);
        return false;
    }
    img_->status_[i].store(produced == area ? AnimatedGif::kComplete : AnimatedGif::kPartial,
                           std::memory_order_relaxed);

    // Palette as canvas pixels; indices that draw nothing give 0 and keep the canvas.
    // Only indices below the code size's literals can occur.
    uint32_t pal[256], keep[256];
    const uint8_t* pc = img_->data_->data() + f.paletteOffset;
    const int indexCount = 1 << f.minCodeSize;
    for (int k = 0; k < indexCount; ++k) {
        const bool draws = k < f.paletteSize && k != f.transparent;
        pal[k] = draws ? 0xFF000000u | uint32_t(pc[3 * k]) << 16 | uint32_t(pc[3 * k + 1]) << 8 | pc[3 * k + 2] : 0;
        keep[k] = draws ? 0 : ~0u;
    }

    const int cw = img_->width_, ch = img_->height_;
    // A frame that paints every pixel needs nothing of the canvas beneath it.
    const bool covers = f.coversCanvas && f.opaque && produced == area && f.disposal != 3;
    uint32_t* px = writableCanvas(i, covers, std::move(fresh));
    if (!covers && last_ != npos) {
        // The canvas holds the last frame; undo what its disposal asks for.
        const FrameInfo& lf = img_->frames_[last_];
        const Rect lr = clipped(lf, cw, ch);
        if (lf.disposal == 2 || (lf.disposal == 3 && savedClear_)) clearRect(px, cw, lr);
        else if (lf.disposal == 3) restoreRect(px, cw, lr, saved_.data());
    }
    if (f.disposal == 3) {
        const Rect r = clipped(f, cw, ch);
        saved_.resize(r.area());
        saveRect(px, cw, r, saved_.data());
        savedClear_ = false;
    }
    drawIndices(px, cw, ch, f, indices, produced, pal, keep, f.opaque);
    decodeScratch().trim();
    last_ = i;
    return true;
}

void Compositor::collectHeld(std::vector<const Frame*>& out) const {
    if (canvas_ && std::find(out.begin(), out.end(), canvas_.get()) == out.end()) out.push_back(canvas_.get());
}

}  // namespace plat::gif
