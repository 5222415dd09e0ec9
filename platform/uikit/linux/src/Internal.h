#pragma once

// Shared between the renderer, bitmaps and text; not part of the public API.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "plat/render/Bitmap.h"
#include "plat/render/Text.h"

namespace plat::render::detail {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct GObjectDeleter {
    void operator()(void* o) const { g_object_unref(o); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

// A read-only cairo view of the bitmap's pixels (no copy). The bitmap must outlive it.
SurfacePtr sourceSurface(const Bitmap& bmp);

// A transparent ARGB32 surface, or nullptr when the size is outside Bitmap's limits.
SurfacePtr newSurface(int w, int h);

// Hands a finished ARGB32 image surface over to a Bitmap without copying.
std::shared_ptr<Bitmap> adoptSurface(SurfacePtr surface);

bool sizeAllowed(int w, int h);

// The single-line layout both measuring and drawing use, or nullptr for an unusable font
// size. Lives on this thread's cached context.
LayoutPtr makeLayout(const std::string& utf8, const Font& font);

// Logical extents of a layout, in points.
PangoRectangle logicalRect(PangoLayout* layout);

}  // namespace plat::render::detail
