// giflib's streaming decoder composing every frame straight into one canvas: the
// cheapest honest use of giflib for what the GIF core does, and an independent
// oracle for it. Rows come from DGifGetLine into one row buffer and go through the
// palette onto the canvas; disposal touches only the rectangles it names;
// restore-to-previous keeps only the pixels under the frame.
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plat::gif::giflib {

struct Reader {
    const uint8_t* data;
    size_t size, pos;
};

inline int readMemory(GifFileType* g, GifByteType* buf, int len) {
    auto* r = static_cast<Reader*>(g->UserData);
    const size_t n = std::min(size_t(len), r->size - r->pos);
    std::memcpy(buf, r->data + r->pos, n);
    r->pos += n;
    return int(n);
}

// Calls onFrame(canvas, width, height) after each frame with the composed
// premultiplied ARGB canvas, the same pixels the GIF core gives. Returns the
// number of frames composed, -1 when giflib refuses the file.
template <class OnFrame>
int compose(const uint8_t* data, size_t size, std::vector<uint32_t>& canvas, OnFrame&& onFrame) {
    Reader reader{data, size, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&reader, readMemory, &err);
    if (!gif) return -1;
    const int cw = gif->SWidth, ch = gif->SHeight;
    canvas.assign(size_t(cw) * size_t(ch), 0);
    std::vector<GifPixelType> line;
    std::vector<uint32_t> saved;
    int disposal = 0, transparent = -1;                        // from the pending graphic control extension
    int lastDisposal = 0, lx0 = 0, ly0 = 0, lx1 = 0, ly1 = 0;  // the frame before, clipped
    int frames = 0;
    GifRecordType type;
    bool ok = true;
    while (ok && DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) break;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                GraphicsControlBlock gcb{};
                DGifExtensionToGCB(ext[0], ext + 1, &gcb);
                disposal = gcb.DisposalMode, transparent = gcb.TransparentColor;
            }
            while (ext && (ok = DGifGetExtensionNext(gif, &ext) == GIF_OK)) {}
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) != GIF_OK) break;
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        uint32_t pal[256], keep[256];
        for (int k = 0; k < 256; ++k) {
            const bool draws = map && k < map->ColorCount && k != transparent;
            const GifColorType c = draws ? map->Colors[k] : GifColorType{0, 0, 0};
            pal[k] = draws ? 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue : 0;
            keep[k] = draws ? 0 : ~0u;
        }
        // Without a transparent index every pixel is painted; indices past the
        // table, which only a broken file has, then clear the pixel instead of
        // keeping it.
        const bool opaque = transparent < 0;

        // The frame before leaves as its disposal says.
        uint32_t* px = canvas.data();
        if (lastDisposal == DISPOSE_BACKGROUND || lastDisposal == DISPOSE_PREVIOUS) {
            const uint32_t* in = saved.data();
            for (int y = ly0; y < ly1; ++y) {
                uint32_t* row = px + size_t(y) * cw + lx0;
                if (lastDisposal == DISPOSE_BACKGROUND) std::memset(row, 0, size_t(lx1 - lx0) * 4);
                else std::memcpy(row, in, size_t(lx1 - lx0) * 4), in += lx1 - lx0;
            }
        }
        const int x0 = std::min<int>(d.Left, cw), y0 = std::min<int>(d.Top, ch);
        const int x1 = std::min<int>(cw, d.Left + d.Width), y1 = std::min<int>(ch, d.Top + d.Height);
        if (disposal == DISPOSE_PREVIOUS) {
            saved.resize(size_t(std::max(0, x1 - x0)) * size_t(std::max(0, y1 - y0)));
            uint32_t* out = saved.data();
            for (int y = y0; y < y1; ++y, out += x1 - x0)
                std::memcpy(out, px + size_t(y) * cw + x0, size_t(x1 - x0) * 4);
        }

        line.resize(size_t(d.Width));
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes && ok; ++pass) {
            for (int r = d.Interlace ? kStart[pass] : 0; r < d.Height && ok; r += d.Interlace ? kStep[pass] : 1) {
                if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) {
                    ok = false;
                    break;
                }
                const int y = d.Top + r;
                if (y >= ch || x0 >= x1) continue;
                uint32_t* dst = px + size_t(y) * cw + x0;
                const GifPixelType* src = line.data();
                const int n = x1 - x0;
                if (opaque) {
                    for (int x = 0; x < n; ++x) dst[x] = pal[src[x]];
                } else {
                    for (int x = 0; x < n; ++x) dst[x] = pal[src[x]] | (dst[x] & keep[src[x]]);
                }
            }
        }
        if (!ok) break;
        ++frames;
        onFrame(static_cast<const std::vector<uint32_t>&>(canvas), cw, ch);
        lastDisposal = disposal, lx0 = x0, ly0 = y0, lx1 = x1, ly1 = y1;
        disposal = 0, transparent = -1;
    }
    DGifCloseFile(gif, &err);
    return frames;
}

}  // namespace plat::gif::giflib
