/*
 * Turns a GIF's bytes into an immutable image in two stages. A single pass over the blocks notes
 * where each frame's palette and compressed data lie, without decompressing them; a Compositor
 * then tries the frames in order until one decodes, and that one becomes the poster. Size limits
 * and the charge for the file's own bytes come before the scan, so an oversized header is turned
 * down cheaply. Frame records hold offsets only, so the image keeps the bytes. Refusals over the
 * header, one image's share or lack of room also fill limits.refusal if the caller gave one.
 */
#include <plat/gif/AnimatedGif.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>

#include <plat/gif/Compositor.h>

namespace plat::gif {
namespace {

// Little-endian, read bytewise so alignment does not matter: 0x40 0x01 gives 320.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Bounds-checked cursor over the file.
struct Cursor {
    const uint8_t* data;
    size_t size, pos = 0;
    // Subtracting keeps a huge n from overflowing pos + n. It relies on pos <= size, so pos may
    // advance only over bytes has() has confirmed.
    bool has(size_t n) const { return n <= size - pos; }
};

// Skips a chain of data sub-blocks up to and including its terminator. Returns
// the payload size, or false if the chain runs past the end of the file.
bool skipSubBlocks(Cursor& c, size_t* payload) {
    // Counts payload without the length bytes: 03 a b c 02 d e 00 yields 5 while the cursor moves
    // 8. On failure the cursor stays partway through the chain, so callers stop scanning.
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

// A graphic control extension comes before the image it describes, so its values wait here for the
// next descriptor. A transparent index of -1 means none.
struct PendingGce {
    bool present = false;
    int disposal = 0, transparent = -1, delayCs = 0;
};

}  // namespace

std::optional<BudgetRefusal> AnimatedGif::refusedFromHeader(std::span<const uint8_t> data, bool mapped,
                                                            const Limits& limits, size_t* need) {
    // Thirteen bytes are the signature and the logical screen descriptor. With fewer there is no
    // verdict, and *need stays untouched.
    if (data.size() < 13) return std::nullopt;
    const size_t pixels = size_t(le16(data.data() + 6)) * size_t(le16(data.data() + 8)), canvas = pixels * 4;
    // Mapped file pages are not counted as the image's own memory; a copied file is.
    const size_t owned = mapped ? 0 : data.size();
    if (need) *need = canvas + owned;
    if (pixels > limits.maxCanvasPixels)
        return BudgetRefusal{BudgetRefusal::Reason::Header, canvas, limits.maxCanvasPixels * 4};
    // The canvas is tested alone first, so the subtraction after it cannot wrap below zero.
    if (limits.budget && (canvas > limits.budget->largestImage() || owned > limits.budget->largestImage() - canvas))
        return BudgetRefusal{BudgetRefusal::Reason::OneImage, canvas + owned, limits.budget->largestImage()};
    return std::nullopt;
}

Result<std::shared_ptr<const AnimatedGif>> AnimatedGif::create(std::vector<uint8_t> data, const Limits& limits) {
    return create(SharedBytes::copyOf(std::move(data)), limits);
}

Result<std::shared_ptr<const AnimatedGif>> AnimatedGif::create(std::shared_ptr<const SharedBytes> bytes,
                                                               const Limits& limits) {
    using R = Result<std::shared_ptr<const AnimatedGif>>;
    if (!bytes) return R::failure("no data");
    // This reference outlives the move of `bytes` further down, because the image then owns the
    // same object.
    const SharedBytes& data = *bytes;
    if (data.size() < 13 || (std::memcmp(data.data(), "GIF87a", 6) != 0 && std::memcmp(data.data(), "GIF89a", 6) != 0))
        return R::failure("not a GIF file");

    // The scan reads the whole file, the poster its first frame.
    data.populate();
    struct Made : AnimatedGif {};  // one allocation for the image and its count
    std::shared_ptr<AnimatedGif> img = std::make_shared<Made>();
    const uint8_t* d = data.data();
    img->width_ = le16(d + 6);
    img->height_ = le16(d + 8);
    if (img->width_ == 0 || img->height_ == 0) return R::failure("empty logical screen");
    // Tells the caller why the memory refused it.
    auto refuse = [&](BudgetRefusal::Reason reason, size_t bytes, size_t available) {
        if (limits.refusal) *limits.refusal = {reason, bytes, available};
    };
    if (auto refused = refusedFromHeader(std::span(data.data(), data.size()), data.mapped(), limits)) {
        if (limits.refusal) *limits.refusal = *refused;
        const std::string screen = "logical screen " + std::to_string(img->width_) + "x" + std::to_string(img->height_);
        if (refused->reason == BudgetRefusal::Reason::Header) return R::failure(screen + " beyond the pixel limit");
        return R::failure(screen + " and " + std::to_string(data.size()) +
                          " bytes of file beyond what the memory budget gives one image");
    }
    if (limits.budget) {
        const size_t canvas = size_t(img->width_) * size_t(img->height_) * 4;
        const size_t owned = data.mapped() ? 0 : data.size();
        // Clamped to zero when use exceeds capacity, and taken before the charge so that a refusal
        // reports what was free at that moment.
        const size_t left = limits.budget->capacity() - std::min(limits.budget->capacity(), limits.budget->used());
        auto charged = BudgetCharge::take(limits.budget, owned, 0);
        if (!charged) {
            refuse(BudgetRefusal::Reason::NoRoom, canvas + owned, left);
            return R::failure("no room in the memory budget for the file");
        }
        img->fileCharge_ = std::move(charged).release();
    }
    img->budget_ = limits.budget;
    const uint8_t lsdFlags = d[10];
    Cursor c{d, data.size(), 13};
    size_t gctOffset = 0;
    int gctSize = 0;
    if (lsdFlags & 0x80) {
        // Flag bits 0 to 7 mean 2 to 256 colours, three bytes each, so at most 768 bytes.
        gctSize = 2 << (lsdFlags & 7);
        if (!c.has(size_t(gctSize) * 3)) return R::failure("file ends inside the global colour table");
        gctOffset = c.pos;
        c.pos += size_t(gctSize) * 3;
    }

    bool haveLoop = false;
    PendingGce gce;
    bool scanning = true;
    ScanReport& scan = img->scan_;
    // Running out of bytes ends the loop without an error: frames already complete are kept.
    while (scanning && c.has(1)) {
        const uint8_t block = d[c.pos++];
        if (block == 0x21) {
            if (!c.has(1)) break;
            const uint8_t label = d[c.pos++];
            const size_t body = c.pos;
            // Fields are read by offset and the cursor stays on the length byte, so the skip below
            // covers the whole chain. Flags of 0x09 give disposal 2 with a transparent index.
            if (label == 0xF9 && c.has(5) && d[body] >= 4) {
                gce.present = true;
                gce.disposal = (d[body + 1] >> 2) & 7;
                gce.transparent = (d[body + 1] & 1) ? d[body + 4] : -1;
                gce.delayCs = le16(d + body + 2);
            } else if (label == 0xFF && !haveLoop && c.has(12) && d[body] == 11 &&
                       (std::memcmp(d + body + 1, "NETSCAPE2.0", 11) == 0 ||
                        std::memcmp(d + body + 1, "ANIMEXTS1.0", 11) == 0)) {
                // Works on a copy, leaving the main cursor at the start of the chain for the skip.
                // The sub-block 03 01 05 00 sets a loop count of 5; once one is found, later loop
                // blocks are ignored.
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
            // A descriptor the file's end cuts off is a frame lost.
            ++scan.droppedFrames;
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
                // Without a global table either, the size is 0 and the frame is rejected as
                // unusable below.
                f.paletteOffset = gctOffset;
                f.paletteSize = gctSize;
            }
            if (!c.has(1)) break;
            f.minCodeSize = d[c.pos++];
            f.dataOffset = c.pos;
            if (!skipSubBlocks(c, &f.dataSize)) break;  // truncated frame: dropped, scan ends

            f.hasGce = gce.present;
            // Disposal values 4 to 7 are treated as 0.
            f.disposal = gce.present && gce.disposal <= 3 ? gce.disposal : 0;
            f.transparent = gce.present ? gce.transparent : -1;
            f.unclampedDelay = gce.delayCs / 100.0;
            const bool usable = f.paletteSize > 0 && f.width > 0 && f.height > 0 &&
                                size_t(f.width) * size_t(f.height) <= limits.maxFramePixels && f.minCodeSize >= 1 &&
                                f.minCodeSize <= 8;
            // Cleared even when the frame is rejected, or its delay and transparency would leak
            // into the next image.
            gce = {};
            if (!usable) continue;
            // Takes back the loss counted at the descriptor; frames that broke off or were
            // unusable stay counted.
            --scan.droppedFrames;
            f.coversCanvas = f.left == 0 && f.top == 0 && f.width >= img->width_ && f.height >= img->height_;
            // The palette must cover each index the code size can express: a minimum code size of
            // 3 needs 8 colours.
            f.opaque = f.transparent < 0 && f.paletteSize >= (1 << f.minCodeSize);
            if (img->frames_.size() >= limits.maxFrames) return R::failure("more frames than the limit");
            // Counts the full canvas per frame, however small the frame's own rectangle: 50 frames
            // on 1000x1000 make 50 million pixels.
            if ((img->frames_.size() + 1) * size_t(img->width_) * size_t(img->height_) > limits.maxTotalPixels)
                return R::failure("canvas area times frames beyond the limit");
            img->frames_.push_back(f);
        } else {
            // The trailer, or bytes that are not a block: either way nothing follows.
            scan.endsAtTrailer = block == 0x3B;
            scanning = false;
        }
    }
    scan.loopExtension = haveLoop;
    if (img->frames_.empty()) return R::failure("no usable frame");

    // Frames without a GCE inherit the delay of the frame before them; delays too
    // short to be meant literally are raised the way browsers do.
    double prev = 0.1;
    // The inherited delay is the raised one: after a frame of 0.01 s, raised to 0.1, a frame
    // without a GCE also gets 0.1. The epsilon lets exactly 2 hundredths pass unraised.
    for (FrameInfo& f : img->frames_) {
        if (!f.hasGce) f.unclampedDelay = prev;
        f.delay = f.unclampedDelay < 0.02 - FLT_EPSILON ? 0.1 : f.unclampedDelay;
        prev = f.delay;
    }

    // Has to precede the Compositor, which is given only the image.
    img->data_ = std::move(bytes);
    img->status_.reset(new std::atomic<uint8_t>[img->frames_.size()]);
    // Relaxed order is enough, as no other thread can see the image yet.
    for (size_t i = 0; i < img->frames_.size(); ++i) img->status_[i].store(kUnknown, std::memory_order_relaxed);

    Compositor comp(img.get());
    // Frames that fail to decode are passed over, but a starved compositor ends the search, which
    // keeps lack of memory distinct from bad data.
    for (size_t i = 0; i < img->frames_.size() && !img->poster_ && !comp.starved(); ++i) img->poster_ = comp.frame(i);
    // The scan and the poster read every page of a mapped file; frames read theirs
    // again when they are decoded.
    data.dropPages(0, data.size());
    if (comp.starved()) {
        const size_t canvas = size_t(img->width_) * size_t(img->height_) * 4;
        const size_t owned = data.mapped() ? 0 : data.size();
        const size_t left = limits.budget->capacity() - std::min(limits.budget->capacity(), limits.budget->used());
        // The file's charge is already part of used(), so it is added back to compare with a need
        // that includes it. With capacity 100, file 30 and others 50, 20 is left and 50 is
        // reported.
        refuse(BudgetRefusal::Reason::NoRoom, canvas + owned, left + owned);
        return R::failure("no room in the memory budget for the first frame");
    }
    if (!img->poster_) return R::failure("no decodable frame");
    return std::shared_ptr<const AnimatedGif>(std::move(img));
}

size_t AnimatedGif::memoryCost() const {
    // The bare frames_.size() stands for the status array, one byte per frame.
    return sizeof(*this) + data_->ownedBytes() + frames_.capacity() * sizeof(FrameInfo) + frames_.size() +
           (poster_ ? poster_->byteSize() + sizeof(Frame) : 0);
}

}  // namespace plat::gif
