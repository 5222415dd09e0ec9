#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace plat::render {

// Un-premultiplied 8-bit colour of one pixel.
struct RGBA8 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const RGBA8&) const = default;
};

// Immutable pixels: 32-bit premultiplied ARGB in native byte order (cairo's ARGB32),
// rows `stride()` bytes apart. Shared freely between threads once created.
class Bitmap {
public:
    // Largest accepted side, and largest pixel count, for any bitmap made here.
    static constexpr int kMaxSide = 16384;
    static constexpr int64_t kMaxPixels = int64_t{1} << 26;  // 256 MiB of ARGB

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }  // bytes
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(pixels_); }
    // Premultiplied word at (x, y); 0 outside the bitmap.
    uint32_t rawPixel(int x, int y) const;
    // Un-premultiplied colour at (x, y); transparent black outside the bitmap.
    RGBA8 pixel(int x, int y) const;

    // nullptr when the bytes are not a readable PNG, or one larger than kMaxSide per side.
    static std::shared_ptr<Bitmap> decodePNG(std::span<const uint8_t> png);
    // The same from a file on the host; nullptr also when it is missing or no regular file.
    static std::shared_ptr<Bitmap> loadPNG(const std::string& hostPath);
    // false when the file cannot be written.
    bool savePNG(const std::string& hostPath) const;

    // Takes w*h premultiplied ARGB words, row by row; nullptr when the count or size is off.
    static std::shared_ptr<Bitmap> fromPixels(int w, int h, std::vector<uint32_t> premultipliedARGB);
    // Wraps pixels owned elsewhere without copying; `owner` is kept alive as long as the
    // bitmap. The pixels must not change afterwards. strideBytes must be a multiple of 4
    // and at least 4*w.
    static std::shared_ptr<Bitmap> wrap(std::shared_ptr<const void> owner, const uint32_t* px, int w, int h,
                                        int strideBytes);
    // Paints a new transparent w x h bitmap with the callback (one cairo unit == one pixel).
    static std::shared_ptr<Bitmap> draw(int w, int h, const std::function<void(cairo_t*)>& paint);

    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

private:
    Bitmap(std::shared_ptr<const void> owner, const uint32_t* px, int w, int h, int stride)
        : owner_(std::move(owner)), pixels_(px), width_(w), height_(h), stride_(stride) {}

    std::shared_ptr<const void> owner_;
    const uint32_t* pixels_;
    int width_, height_, stride_;
};

}  // namespace plat::render
