/*
 * Creates, reads, decodes and saves premultiplied 32-bit ARGB images on top of cairo image
 * surfaces. The routes that make a bitmap, from a vector, a paint callback or PNG bytes, end in
 * Bitmap::wrap, which checks the layout and pairs the pixel pointer with an owner that keeps the
 * memory alive. Surfaces get there through adoptSurface, which must run after drawing has finished
 * because the pixels are taken over without a copy. Bad sizes and failed decodes give nullptr
 * rather than an exception.
 */
#include "plat/render/Bitmap.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Internal.h"

namespace plat::render {

using namespace detail;

namespace detail {

// Zero and negative sides fail. The product is taken in 64 bits because two permitted sides could
// multiply past the range of int.
bool sizeAllowed(int w, int h) {
    return w > 0 && h > 0 && w <= Bitmap::kMaxSide && h <= Bitmap::kMaxSide && int64_t{w} * h <= Bitmap::kMaxPixels;
}

SurfacePtr sourceSurface(const Bitmap& bmp) {
    // cairo only reads from a source surface; the const_cast never leads to a write.
    auto* px = const_cast<unsigned char*>(bmp.data());
    return SurfacePtr(
        cairo_image_surface_create_for_data(px, CAIRO_FORMAT_ARGB32, bmp.width(), bmp.height(), bmp.stride()));
}

// cairo reports failure through an error surface rather than a null pointer, so the status is
// turned into nullptr here and callers need only one test.
SurfacePtr newSurface(int w, int h) {
    if (!sizeAllowed(w, h)) return nullptr;
    SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
}

std::shared_ptr<Bitmap> adoptSurface(SurfacePtr surface) {
    if (!surface || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_ARGB32)
        return nullptr;
    // Pending drawing has to reach the pixel memory before the raw pointer is read.
    cairo_surface_flush(surface.get());
    const int w = cairo_image_surface_get_width(surface.get());
    const int h = cairo_image_surface_get_height(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface.get()));
    // Ownership moves from the unique_ptr to a type-erased shared_ptr whose deleter destroys the
    // surface. If wrap refuses the layout, the owner is dropped there and the surface is still
    // released.
    std::shared_ptr<const void> owner(surface.release(), [](const void* s) {
        cairo_surface_destroy(static_cast<cairo_surface_t*>(const_cast<void*>(s)));
    });
    return Bitmap::wrap(std::move(owner), px, w, h, stride);
}

}  // namespace detail

// Coordinates outside the image read as 0, a transparent pixel. The stride counts bytes, so the
// row is found in bytes before indexing by pixel.
uint32_t Bitmap::rawPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const auto* row = reinterpret_cast<const uint32_t*>(data() + size_t(y) * size_t(stride_));
    return row[x];
}

RGBA8 Bitmap::pixel(int x, int y) const {
    const uint32_t p = rawPixel(x, y);
    const unsigned a = p >> 24;
    if (a == 0) return {};
    // Undoes the premultiplication, rounding to nearest: with a = 128 and c = 64, (64 * 255 + 64)
    // / 128 gives 128. A channel larger than its alpha would exceed 255 and is capped. Alpha 0 has
    // returned already, so the division is defined.
    auto un = [a](unsigned c) -> uint8_t {
        const unsigned v = (c * 255 + a / 2) / a;
        return uint8_t(v > 255 ? 255 : v);
    };
    return {un((p >> 16) & 0xff), un((p >> 8) & 0xff), un(p & 0xff), uint8_t(a)};
}

std::shared_ptr<Bitmap> Bitmap::wrap(std::shared_ptr<const void> owner, const uint32_t* px, int w, int h,
                                     int strideBytes) {
    // Rows may carry padding, but must hold at least w whole 4-byte pixels.
    if (!px || !sizeAllowed(w, h) || strideBytes % 4 != 0 || strideBytes / 4 < w) return nullptr;
    return std::shared_ptr<Bitmap>(new Bitmap(std::move(owner), px, w, h, strideBytes));
}

std::shared_ptr<Bitmap> Bitmap::fromPixels(int w, int h, std::vector<uint32_t> premultipliedARGB) {
    if (!sizeAllowed(w, h) || premultipliedARGB.size() != size_t(w) * size_t(h)) return nullptr;
    auto store = std::make_shared<std::vector<uint32_t>>(std::move(premultipliedARGB));
    // The address stays valid after the move below, since only the shared_ptr moves and not the
    // vector it points to.
    const uint32_t* px = store->data();
    return wrap(std::move(store), px, w, h, w * 4);
}

std::shared_ptr<Bitmap> Bitmap::draw(int w, int h, const std::function<void(cairo_t*)>& paint) {
    SurfacePtr s = newSurface(w, h);
    if (!s) return nullptr;
    // An empty callback is allowed and yields a fully transparent bitmap. The context is destroyed
    // at the end of this block, before the surface is handed over.
    if (paint) {
        CairoPtr cr(cairo_create(s.get()));
        paint(cr.get());
    }
    return adoptSurface(std::move(s));
}

namespace {

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Checks the signature and IHDR before decoding so a hostile header cannot make the
// decoder allocate an enormous image.
bool headerAcceptable(std::span<const uint8_t> png) {
    static constexpr std::array<unsigned char, 8> kSig{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 8 signature bytes, a 4-byte chunk length, the 4-byte chunk type, then width and height at 4
    // bytes apiece make 24.
    if (png.size() < 24) return false;
    const unsigned char* head = png.data();
    if (std::memcmp(head, kSig.data(), kSig.size()) != 0) return false;
    if (be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    const uint32_t w = be32(head + 16), h = be32(head + 20);
    return w > 0 && h > 0 && w <= uint32_t(Bitmap::kMaxSide) && h <= uint32_t(Bitmap::kMaxSide) &&
           int64_t{w} * h <= Bitmap::kMaxPixels;
}

struct Reader {
    std::span<const uint8_t> rest;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    // A short read is an error, not a partial copy, so truncated data makes the decode fail.
    // Otherwise the span advances and the next call continues where this one stopped.
    if (r->rest.size() < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->rest.data(), length);
    r->rest = r->rest.subspan(length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::shared_ptr<Bitmap> Bitmap::decodePNG(std::span<const uint8_t> png) {
    if (!headerAcceptable(png)) return nullptr;
    Reader reader{png};
    SurfacePtr img(cairo_image_surface_create_from_png_stream(&readBytes, &reader));
    if (cairo_surface_status(img.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    if (cairo_image_surface_get_format(img.get()) == CAIRO_FORMAT_ARGB32) return detail::adoptSurface(std::move(img));
    // Opaque or grey images come back in other formats; normalise to ARGB32.
    const int w = cairo_image_surface_get_width(img.get());
    const int h = cairo_image_surface_get_height(img.get());
    SurfacePtr out = newSurface(w, h);
    if (!out) return nullptr;
    CairoPtr cr(cairo_create(out.get()));
    cairo_set_source_surface(cr.get(), img.get(), 0, 0);
    // Replaces the destination instead of blending with it.
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
    // Ends the context's use of the surface before ownership passes on.
    cr.reset();
    return detail::adoptSurface(std::move(out));
}

std::shared_ptr<Bitmap> Bitmap::loadPNG(const std::string& hostPath) {
    struct stat st {};
    // Only regular files are read; directories and pipes are turned away before opening.
    if (hostPath.empty() || ::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // The bytes of a bitmap at the pixel limit, uncompressed: bounds the read itself.
    if (static_cast<uint64_t>(st.st_size) > static_cast<uint64_t>(kMaxPixels) * 4) return nullptr;
    std::ifstream in(hostPath, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // A failed open sets the fail bit without the end-of-file bit, and is caught here.
    if (!in && !in.eof()) return nullptr;
    return decodePNG(bytes);
}

bool Bitmap::savePNG(const std::string& hostPath) const {
    if (hostPath.empty()) return false;
    SurfacePtr s = sourceSurface(*this);
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return false;
    return cairo_surface_write_to_png(s.get(), hostPath.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace plat::render
