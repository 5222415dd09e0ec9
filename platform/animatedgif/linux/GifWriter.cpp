#include <plat/gif/GifWriter.h>

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <plat/gif/Quantiser.h>

namespace plat::gif {
namespace {

// A pixel as one word: 0 when transparent (alpha below half), else opaque 0xFFRRGGBB.
inline uint32_t wordAt(const uint8_t* p) {
    return p[3] < 128 ? 0 : 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

std::vector<uint32_t> wordsOf(const RGBAFrame& f) {
    std::vector<uint32_t> out(size_t(f.width) * size_t(f.height));
    for (size_t i = 0; i < out.size(); ++i) out[i] = wordAt(&f.rgba[4 * i]);
    return out;
}

struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    size_t area() const { return empty() ? 0 : size_t(width()) * size_t(height()); }
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    void add(int x, int y) {
        if (empty()) *this = {x, y, x + 1, y + 1};
        else x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
    void add(const Rect& r) {
        if (r.empty()) return;
        if (empty()) *this = r;
        else x0 = std::min(x0, r.x0), y0 = std::min(y0, r.y0), x1 = std::max(x1, r.x1), y1 = std::max(y1, r.y1);
    }
};

// A colour table of a power-of-two size holding the palette's colours and, when
// asked, a transparent slot after them.
ColorMapObject* makeMap(const Palette& pal, bool withTransparent) {
    const std::vector<Rgb>& colours = pal.colours();
    const size_t used = colours.size() + (withTransparent ? 1 : 0);
    int bits = 1;
    while ((size_t(1) << bits) < used) ++bits;
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    if (!map) return nullptr;
    for (size_t i = 0; i < colours.size(); ++i) map->Colors[i] = {colours[i].r, colours[i].g, colours[i].b};
    return map;
}

struct MapFree {
    void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapFree>;

int writeToVector(GifFileType* gif, const GifByteType* bytes, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + len);
    return len;
}

struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        EGifCloseFile(g, &err);
    }
};

// One image as it appears in the file: its graphic control extension, descriptor,
// local table if any and LZW data. giflib writes it into a file of its own, whose
// header and trailer are then cut off.
Result<std::vector<uint8_t>> encodeImage(int cw, int ch, const Rect& r, const uint8_t* indices,
                                         const ColorMapObject* local, const ColorMapObject* global,
                                         const GraphicsControlBlock& gcb, bool interlaced) {
    using R = Result<std::vector<uint8_t>>;
    std::vector<uint8_t> file;
    int err = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&file, writeToVector, &err));
    if (!gif) return R::failure("cannot start the GIF encoder");
    EGifSetGifVersion(gif.get(), true);
    if (EGifPutScreenDesc(gif.get(), cw, ch, 8, 0, global) != GIF_OK) return R::failure("cannot write the screen");
    GifByteType ext[4];
    const size_t extLen = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(extLen), ext) != GIF_OK ||
        EGifPutImageDesc(gif.get(), r.x0, r.y0, r.width(), r.height(), interlaced, local) != GIF_OK)
        return R::failure("cannot write an image descriptor");
    auto line = [&](int y) {
        return EGifPutLine(gif.get(), const_cast<GifByteType*>(indices + size_t(y) * r.width()), r.width()) == GIF_OK;
    };
    if (interlaced) {
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < r.height(); y += kStep[pass])
                if (!line(y)) return R::failure("cannot write image data");
    } else {
        for (int y = 0; y < r.height(); ++y)
            if (!line(y)) return R::failure("cannot write image data");
    }
    if (EGifCloseFile(gif.release(), &err) != GIF_OK) return R::failure("cannot finish the image");
    const size_t head = 13 + (global ? size_t(3) * size_t(global->ColorCount) : 0);
    if (file.size() < head + 1) return R::failure("encoder wrote no image");
    return std::vector<uint8_t>(file.begin() + long(head), file.end() - 1);
}

// A frame waiting for the next one to fix its disposal and, perhaps, a larger
// rectangle.
struct Pending {
    std::vector<uint32_t> cur;   // what the canvas shows once it is drawn
    std::vector<uint32_t> base;  // what the canvas shows before it
    Rect rect;
    int disposal = 1;
    int delay = 0;
    // How `base` is made once the frame before is written (its canvases are then
    // free to take, rather than copied while both are held): from its canvas after
    // or before it, or blank; and the rectangle its disposal clears.
    enum class BaseFrom { Given, PrevCur, PrevBase, Blank } baseFrom = BaseFrom::Given;
    Rect clearInBase;
};

// Makes next.base from what `prev` leaves, taking prev's canvases.
void takeBase(Pending& prev, Pending& next, int w) {
    using B = Pending::BaseFrom;
    if (next.baseFrom == B::Given) return;
    if (next.baseFrom == B::PrevBase) next.base = std::move(prev.base);
    else next.base = std::move(prev.cur);
    if (next.baseFrom == B::Blank) std::fill(next.base.begin(), next.base.end(), 0u);
    const Rect& r = next.clearInBase;
    for (int y = r.y0; y < r.y1; ++y) std::fill_n(next.base.begin() + long(size_t(y) * w + r.x0), r.width(), 0u);
    next.baseFrom = B::Given;
}

class Encoder {
public:
    Encoder(int w, int h, const GifWriteOptions& options, Palette* global, const ColorMapObject* globalMap,
            bool globalTransparent)
        : w_(w), h_(h), opt_(options), global_(global), globalMap_(globalMap), globalTransparent_(globalTransparent) {}

    // The frame's image, with unchanged pixels as transparency when that is smaller.
    Result<std::vector<uint8_t>> encode(const Pending& p) {
        const Rect& r = p.rect;
        const size_t n = r.area();
        // One buffer for the rectangle as drawn, then as its changes alone.
        std::vector<uint32_t> px(n);
        size_t unchangedOpaque = 0;
        for (int y = r.y0, k = 0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x, ++k) {
                const size_t i = size_t(y) * w_ + x;
                px[k] = p.cur[i];
                unchangedOpaque += p.cur[i] == p.base[i] && p.cur[i];
            }
        auto a = encodeRegion(px, p);
        if (!a || unchangedOpaque == 0 || !opt_.cropToChanges) return a;
        for (int y = r.y0, k = 0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x, ++k) {
                const size_t i = size_t(y) * w_ + x;
                if (p.cur[i] == p.base[i]) px[k] = 0;
            }
        auto b = encodeRegion(px, p);
        if (b && b->size() < a->size()) return b;
        return a;
    }

private:
    Result<std::vector<uint8_t>> encodeRegion(const std::vector<uint32_t>& px, const Pending& p) {
        const Rect& r = p.rect;
        const bool anyClear = std::find(px.begin(), px.end(), 0u) != px.end();
        std::vector<uint8_t> indices(px.size());
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = p.disposal;
        gcb.UserInputFlag = false;
        gcb.DelayTime = std::clamp(p.delay, 0, 0xFFFF);
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        if (global_) {
            const int t = globalTransparent_ ? int(global_->colours().size()) : 0;
            global_->map(px.data(), r.width(), r.height(), r.x0, r.y0, t, indices.data());
            if (anyClear) gcb.TransparentColor = t;
            return encodeImage(w_, h_, r, indices.data(), nullptr, globalMap_, gcb, opt_.interlaced);
        }
        Palette pal({{px.data(), px.size()}}, anyClear ? 255 : 256, scratch_);
        const int t = int(pal.colours().size());
        pal.map(px.data(), r.width(), r.height(), r.x0, r.y0, t, indices.data());
        if (anyClear) gcb.TransparentColor = t;
        MapPtr map(makeMap(pal, anyClear));
        if (!map) return Result<std::vector<uint8_t>>::failure("out of memory for a colour table");
        return encodeImage(w_, h_, r, indices.data(), map.get(), nullptr, gcb, opt_.interlaced);
    }

    int w_, h_;
    GifWriteOptions opt_;
    Palette* global_;
    const ColorMapObject* globalMap_;
    bool globalTransparent_;
    QuantiserScratch scratch_;
};

// Bounding box of the pixels where `cur` differs from the base `baseAt(i)`, and
// whether the base is one the frame can be drawn on (no pixel the frame leaves
// transparent is opaque in it).
template <class BaseAt>
std::pair<Rect, bool> changesOver(const std::vector<uint32_t>& cur, int w, int h, BaseAt baseAt) {
    Rect box;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const uint32_t b = baseAt(i, x, y), c = cur[i];
            if (c == b) continue;
            if (!c) return {box, false};
            box.add(x, y);
        }
    return {box, true};
}

// Chooses how `prev` is disposed of so that `cur` has the least to draw, and the
// rectangle `cur` is drawn in. Fills next.rect and says how next.base is made.
void plan(Pending& prev, Pending& next, int w, int h) {
    const std::vector<uint32_t>& cur = next.cur;
    // Pixels that turn transparent can only be cleared by the frame before.
    Rect toClear;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if (!cur[i] && prev.cur[i]) toClear.add(x, y);
        }
    Rect cleared = prev.rect;
    cleared.add(toClear);

    // Clearing always works: every pixel that turns transparent lies in `cleared`.
    enum { Keep, Clear, Restore };
    int choice = Clear;
    auto [best, clearWorks] =
        changesOver(cur, w, h, [&](size_t i, int x, int y) { return cleared.contains(x, y) ? 0u : prev.cur[i]; });
    if (toClear.empty()) {
        auto [box, valid] = changesOver(cur, w, h, [&](size_t i, int, int) { return prev.cur[i]; });
        if (valid && box.area() <= best.area()) best = box, choice = Keep;
    }
    {
        auto [box, valid] = changesOver(cur, w, h, [&](size_t i, int, int) { return prev.base[i]; });
        if (valid && box.area() < best.area()) best = box, choice = Restore;
    }

    next.baseFrom = choice == Restore ? Pending::BaseFrom::PrevBase : Pending::BaseFrom::PrevCur;
    if (choice == Clear) {
        prev.rect = cleared;
        next.clearInBase = cleared;
    }
    prev.disposal = choice == Keep ? DISPOSE_DO_NOT : choice == Clear ? DISPOSE_BACKGROUND : DISPOSE_PREVIOUS;
    // Nothing changed: a one-pixel frame that repeats what is there keeps the delay.
    next.rect = best.empty() ? Rect{0, 0, 1, 1} : best;
}

// The file's head: screen descriptor, global table if any, loop extension; without
// the trailer giflib appends.
Result<std::vector<uint8_t>> fileHead(int w, int h, const ColorMapObject* globalMap, int loopCount) {
    using R = Result<std::vector<uint8_t>>;
    std::vector<uint8_t> head;
    int err = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&head, writeToVector, &err));
    if (!gif) return R::failure("cannot start the GIF encoder");
    EGifSetGifVersion(gif.get(), true);
    if (EGifPutScreenDesc(gif.get(), w, h, 8, 0, globalMap) != GIF_OK) return R::failure("cannot write the screen");
    if (loopCount >= 0) {
        static const char kApp[] = "NETSCAPE2.0";
        const GifByteType loop[3] = {1, GifByteType(loopCount & 0xFF), GifByteType(loopCount >> 8)};
        if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(gif.get(), 11, kApp) != GIF_OK ||
            EGifPutExtensionBlock(gif.get(), 3, loop) != GIF_OK || EGifPutExtensionTrailer(gif.get()) != GIF_OK)
            return R::failure("cannot write the loop extension");
    }
    if (EGifCloseFile(gif.release(), &err) != GIF_OK) return R::failure("cannot write the header");
    head.pop_back();
    return head;
}

bool hasTransparency(const RGBAFrame& f) {
    for (size_t i = 3; i < f.rgba.size(); i += 4)
        if (f.rgba[i] < 128) return true;
    return false;
}

}  // namespace

// Frames go through one at a time; only the last one added waits, for the next
// frame fixes its disposal (and, when cropping, perhaps its rectangle).
struct GifStreamWriter::State {
    int w = 0, h = 0;
    GifWriteOptions options;
    bool crop = false;
    // Without cropping, whether frames are cleared between them: fixed for the whole
    // file when every frame is known up front, else decided by the frame that follows.
    std::optional<bool> clearBetween;
    bool firstHasTransparency = false;
    QuantiserScratch globalScratch;
    std::unique_ptr<Palette> global;
    MapPtr globalMap;
    bool globalTransparent = false;
    std::unique_ptr<Encoder> encoder;
    std::optional<Pending> prev;
    size_t added = 0;
    bool finished = false;
    Sink sink;

    Result<void> emit(const Pending& p) {
        auto image = encoder->encode(p);
        if (!image) return Result<void>::failure("cannot encode frame " + std::to_string(added - 1));
        if (!sink(image->data(), image->size())) return Result<void>::failure("cannot write the GIF");
        return {};
    }
};

GifStreamWriter::GifStreamWriter() = default;
GifStreamWriter::~GifStreamWriter() = default;

Result<std::unique_ptr<GifStreamWriter>> GifStreamWriter::create(int width, int height, Sink sink,
                                                                 const GifWriteOptions& options) {
    using R = Result<std::unique_ptr<GifStreamWriter>>;
    if (options.globalPalette) return R::failure("a global palette needs every frame first (use encodeGif)");
    if (!sink) return R::failure("no sink");
    std::unique_ptr<GifStreamWriter> writer(new GifStreamWriter());
    writer->state_ = std::make_unique<State>();
    State& st = *writer->state_;
    st.options = options;
    st.crop = options.cropToChanges;
    st.sink = std::move(sink);
    MV_TRY(writer->start(width, height));
    return writer;
}

Result<void> GifStreamWriter::start(int width, int height) {
    State& st = *state_;
    const ColorMapObject* globalMap = st.globalMap.get();
    if (st.options.loopCount < -1 || st.options.loopCount > 0xFFFF)
        return Result<void>::failure("loop count out of range");
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return Result<void>::failure("frame size out of range");
    st.w = width, st.h = height;
    st.encoder = std::make_unique<Encoder>(width, height, st.options, st.global.get(), globalMap, st.globalTransparent);
    auto head = MV_TRY(fileHead(width, height, globalMap, st.options.loopCount));
    if (!st.sink(head.data(), head.size())) return Result<void>::failure("cannot write the GIF");
    return {};
}

Result<void> GifStreamWriter::add(const RGBAFrame& frame) {
    State& st = *state_;
    if (st.finished) return Result<void>::failure("the GIF is finished");
    if (frame.width != st.w || frame.height != st.h || frame.rgba.size() != size_t(st.w) * size_t(st.h) * 4)
        return Result<void>::failure("frames differ in size or their pixels do not match it");
    return take(wordsOf(frame), frame.delayCentiseconds);
}

Result<void> GifStreamWriter::addWords(std::vector<uint32_t> words, int delayCentiseconds) {
    State& st = *state_;
    if (st.finished) return Result<void>::failure("the GIF is finished");
    if (words.size() != size_t(st.w) * size_t(st.h))
        return Result<void>::failure("frames differ in size or their pixels do not match it");
    for (uint32_t& w : words) w = w >> 24 < 128 ? 0 : w | 0xFF000000u;
    return take(std::move(words), delayCentiseconds);
}

Result<void> GifStreamWriter::take(std::vector<uint32_t> words, int delayCentiseconds) {
    State& st = *state_;
    const size_t n = size_t(st.w) * size_t(st.h);
    const bool transparent = std::find(words.begin(), words.end(), 0u) != words.end();
    ++st.added;
    if (!st.prev) {
        st.firstHasTransparency = !st.clearBetween && !st.crop && transparent;
        st.prev = Pending{std::move(words),
                          std::vector<uint32_t>(n, 0),
                          Rect{0, 0, st.w, st.h},
                          1,
                          delayCentiseconds,
                          Pending::BaseFrom::Given,
                          Rect{}};
        return {};
    }
    Pending next{std::move(words), {}, Rect{0, 0, st.w, st.h}, 1, delayCentiseconds, Pending::BaseFrom::Given, Rect{}};
    if (st.crop) {
        plan(*st.prev, next, st.w, st.h);
    } else {
        // Full frames: clearing between them keeps transparent pixels from showing
        // the previous frame through.
        const bool clear = st.clearBetween ? *st.clearBetween : transparent;
        st.prev->disposal = clear ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
        next.baseFrom = clear ? Pending::BaseFrom::Blank : Pending::BaseFrom::PrevCur;
    }
    MV_TRY(st.emit(*st.prev));
    takeBase(*st.prev, next, st.w);
    st.prev = std::move(next);
    return {};
}

Result<void> GifStreamWriter::finish() {
    State& st = *state_;
    if (st.finished) return Result<void>::failure("the GIF is finished");
    if (!st.prev) return Result<void>::failure("no frames");
    st.finished = true;
    // The last frame is disposed of before the loop starts again on the first.
    if (!st.crop) {
        const bool clear = st.clearBetween ? *st.clearBetween : st.firstHasTransparency;
        st.prev->disposal = clear ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
    }
    MV_TRY(st.emit(*st.prev));
    static const uint8_t kTrailer = 0x3B;
    if (!st.sink(&kTrailer, 1)) return Result<void>::failure("cannot write the GIF");
    return {};
}

Result<std::vector<uint8_t>> encodeGif(const std::vector<RGBAFrame>& frames, const GifWriteOptions& options) {
    using R = Result<std::vector<uint8_t>>;
    if (frames.empty()) return R::failure("no frames");
    if (options.loopCount < -1 || options.loopCount > 0xFFFF) return R::failure("loop count out of range");
    const int w = frames[0].width, h = frames[0].height;
    if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) return R::failure("frame size out of range");
    bool anyTransparent = false;
    for (const RGBAFrame& f : frames) {
        if (f.width != w || f.height != h || f.rgba.size() != size_t(w) * size_t(h) * 4)
            return R::failure("frames differ in size or their pixels do not match it");
        if (!anyTransparent) anyTransparent = hasTransparency(f);
    }

    std::vector<uint8_t> out;
    GifStreamWriter writer;
    writer.state_ = std::make_unique<GifStreamWriter::State>();
    GifStreamWriter::State& st = *writer.state_;
    st.options = options;
    st.crop = options.cropToChanges && frames.size() > 1;
    st.clearBetween = anyTransparent;
    st.sink = [&out](const uint8_t* bytes, size_t n) {
        out.insert(out.end(), bytes, bytes + n);
        return true;
    };
    // One table for the file: every frame's colours, a slot for transparency when
    // any frame may need it.
    st.globalTransparent = anyTransparent || st.crop;
    if (options.globalPalette) {
        std::vector<std::vector<uint32_t>> all;
        std::vector<std::pair<const uint32_t*, size_t>> runs;
        for (const RGBAFrame& f : frames) all.push_back(wordsOf(f));
        for (const auto& a : all) runs.push_back({a.data(), a.size()});
        st.global = std::make_unique<Palette>(runs, st.globalTransparent ? 255 : 256, st.globalScratch);
        st.globalMap.reset(makeMap(*st.global, st.globalTransparent));
        if (!st.globalMap) return R::failure("out of memory for a colour table");
    }
    MV_TRY(writer.start(w, h));
    for (const RGBAFrame& f : frames) MV_TRY(writer.add(f));
    MV_TRY(writer.finish());
    return out;
}

}  // namespace plat::gif
