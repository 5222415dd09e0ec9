/*
 * Turns a tree of nodes into premultiplied ARGB32 pixels with cairo. The two public entry points
 * check the pixel size first, then share one painting step that scales the context so the drawing
 * code works in points. A node at full opacity with no mask or shadow paints straight onto the
 * target, while others are first measured, then drawn into temporary groups and composited.
 * Measuring and drawing walk the same tree under one visit budget and must agree on placement,
 * since the measured box becomes the clip for the drawing.
 */
#include <algorithm>
#include <cmath>

#include "Internal.h"
#include "plat/render/Node.h"

namespace plat::render {

using namespace detail;

namespace {

// Trees are built by other code and may be hostile (shared subtrees, even cycles through
// const_cast). Depth and total work are bounded so a render always ends.
constexpr int kMaxDepth = 128;
// Measuring and drawing both count against this, so a subtree that is measured for a group and
// then drawn spends the budget twice.
constexpr long kMaxVisits = 200000;
// Anti-aliased edges spill up to a pixel beyond a shape; group clips leave room for it.
constexpr double kClipPad = 1;
// Larger blurs cost more and show nothing a screen needs.
constexpr double kMaxShadowRadius = 100;

// Beyond this (in points) geometry is nonsense; cairo's fixed-point coordinates would
// overflow and put the whole context into an error state, blanking the render.
constexpr double kMaxCoord = 1e6;

bool finite(double v) { return std::isfinite(v); }
// std::clamp passes NaN through, so the finite test comes first. Infinity also becomes 0, which
// means an infinite opacity hides a node instead of showing it fully.
double clamp01(double v) { return finite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
double orZero(double v) { return finite(v) ? std::clamp(v, -kMaxCoord, kMaxCoord) : 0.0; }

void setColor(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a));
}

// A rectangle kept as two corners. The flag is separate from the corners so that an empty box adds
// nothing to a union; its zero corners would otherwise drag the result to the origin.
struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty = true;

    static Box of(double x, double y, double w, double h) {
        // Written as negated comparisons so that a NaN size also gives an empty box.
        if (!(w > 0) || !(h > 0)) return {};
        return {x, y, x + w, y + h, false};
    }
    void unite(const Box& o) {
        if (o.empty) return;
        if (empty) {
            *this = o;
            return;
        }
        x0 = std::min(x0, o.x0);
        y0 = std::min(y0, o.y0);
        x1 = std::max(x1, o.x1);
        y1 = std::max(y1, o.y1);
    }
    void intersect(const Box& o) {
        if (empty) return;
        if (o.empty) {
            *this = {};
            return;
        }
        x0 = std::max(x0, o.x0);
        y0 = std::max(y0, o.y0);
        x1 = std::min(x1, o.x1);
        y1 = std::min(y1, o.y1);
        // Boxes that merely touch have no overlap: 0..10 and 10..20 meet at x0 = x1 = 10, which
        // becomes the empty box.
        if (!(x1 > x0) || !(y1 > y0)) *this = {};
    }
    Box shifted(double dx, double dy) const {
        if (empty) return *this;
        return {x0 + dx, y0 + dy, x1 + dx, y1 + dy, false};
    }
    Box grown(double d) const {
        if (empty) return *this;
        return {x0 - d, y0 - d, x1 + d, y1 + d, false};
    }
};

// Unlike orZero this rejects instead of clamping: a frame with a coordinate of 2e6 makes its node
// drop out, where a path point of 2e6 is pulled back to 1e6.
bool sane(double v) { return finite(v) && std::abs(v) <= kMaxCoord; }
bool frameUsable(const Rect& f) { return sane(f.x) && sane(f.y) && sane(f.w) && sane(f.h); }

struct Geometry {
    double w, h, radius;
};

// Negative sizes become 0, which also keeps the upper limit of the radius clamp from falling below
// its lower one. The radius stops at half the shorter side: a 100 x 40 node asking for 30 gets 20.
Geometry geometryOf(const Node& n) {
    const double w = std::max(0.0, n.frame.w), h = std::max(0.0, n.frame.h);
    const double r = std::clamp(orZero(n.cornerRadius), 0.0, std::min(w, h) / 2);
    return {w, h, r};
}

// Appends to the current path without clearing it. drawBorder relies on that to put two outlines
// into a single fill.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Without a new sub-path, cairo_arc would draw a line from the previous current point to the
    // start of the first corner. The straight sides come from the same behaviour, as each arc is
    // joined to the one before it.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The two alphas are multiplied when the shadow is painted, so either one being 0 leaves nothing
// to see and saves the group and blur passes.
bool hasShadow(const Node& n) { return clamp01(n.shadowOpacity) > 0 && clamp01(n.shadowColor.a) > 0; }

struct TextPlacement {
    LayoutPtr layout;
    double x = 0, y = 0;  // where the layout's origin goes
    Box ink;              // logical and ink extents together, in the node's space
};

// Shared by drawText and extents, so the measured box matches what is drawn. For an unusable font
// the layout stays null and the ink box empty, and callers have to check for that.
TextPlacement placeText(const Text& t, double boundsWidth) {
    TextPlacement p;
    p.layout = makeLayout(t.utf8, t.font);
    if (!p.layout) return p;
    PangoRectangle ink{}, logical{};
    pango_layout_get_extents(p.layout.get(), &ink, &logical);
    const double lx = double(logical.x) / PANGO_SCALE, ly = double(logical.y) / PANGO_SCALE;
    const double lw = double(logical.width) / PANGO_SCALE;

    TextAlignment align = t.alignment;
    // Natural alignment follows the direction Pango resolved for the first line, so right-to-left
    // text sits at the right edge.
    if (align == TextAlignment::Natural) {
        PangoLayoutLine* line = pango_layout_get_line_readonly(p.layout.get(), 0);
        align = line && line->resolved_dir == PANGO_DIRECTION_RTL ? TextAlignment::Right : TextAlignment::Left;
    }
    double left = 0;
    // With bounds of 100 and text 40 wide, centring gives 30 and right alignment 60. Text 140 wide
    // is centred at -20 and spills equally on both sides.
    if (align == TextAlignment::Center) left = (boundsWidth - lw) / 2;
    else if (align == TextAlignment::Right) left = boundsWidth - lw;
    // Subtracting the logical origin puts the logical box, not the layout's own origin, at the
    // chosen left edge and at the top of the node.
    p.x = left - lx;
    p.y = -ly;

    // Glyphs such as slanted letters can reach outside their logical box, so both rectangles
    // count; otherwise a group's clip could shave them.
    Box box = Box::of(double(logical.x) / PANGO_SCALE, ly, lw, double(logical.height) / PANGO_SCALE);
    box.unite(Box::of(double(ink.x) / PANGO_SCALE, double(ink.y) / PANGO_SCALE, double(ink.width) / PANGO_SCALE,
                      double(ink.height) / PANGO_SCALE));
    p.ink = box.shifted(p.x, p.y);
    return p;
}

// One axis of a Gaussian blur (sigma = radius / 2) sampled at whole device pixels.
struct Tap {
    double offset, weight;  // offset in device pixels
};

std::vector<Tap> blurTaps(double deviceRadius) {
    // Below half a pixel a single tap of weight 1 turns each blur pass into a plain shifted copy.
    // The negated test sends NaN here too.
    if (!(deviceRadius >= 0.5)) return {{0, 1}};
    // About one tap per 1.5 pixels of radius keeps the sum smooth; the cap bounds the cost
    // of huge radii, which then blur in coarser steps.
    const int half = std::clamp(int(std::ceil(deviceRadius / 1.5)), 1, 8);
    // For a radius of 6, half is 4, the step 1.5 and sigma 3, giving offsets 0, 2, 3, 5 and 6 on
    // each side. For 30, half is capped at 8 and the step grows to 3.75.
    const double step = deviceRadius / half, sigma = deviceRadius / 2;
    std::vector<Tap> taps;
    double total = 0;
    for (int i = -half; i <= half; ++i) {
        const double d = std::round(i * step);
        const double w = std::exp(-(d * d) / (2 * sigma * sigma));
        taps.push_back({d, w});
        total += w;
    }
    // Weights are scaled to add up to 1, so the inside of a large solid area keeps its full alpha
    // after blurring.
    for (Tap& t : taps) t.weight /= total;
    return taps;
}

// Draws one tree onto a borrowed context. The visit count is not reset between nodes, so an
// instance serves a single render.
class Renderer {
public:
    explicit Renderer(cairo_t* cr) : cr_(cr) {}

    // The offset is where the node's top-left corner lands in the parent's space. The caller
    // passes it in, and the frame's own x and y are only checked here, which lets the root be
    // drawn at 0, 0 wherever its frame says it is.
    void drawNode(const Node& n, double ox, double oy, int depth) {
        if (n.hidden || depth > kMaxDepth || ++visits_ > kMaxVisits) return;
        const double opacity = clamp01(n.opacity);
        if (opacity <= 0 || !frameUsable(n.frame) || !sane(ox) || !sane(oy)) return;

        cairo_save(cr_);
        cairo_translate(cr_, ox, oy);
        const bool masked = n.mask && !n.mask->hidden;
        // Opacity has to apply to the finished node as a whole: two overlapping children at 0.5
        // each would cover 0.75 where they meet. The test is on the mask itself, not on masked, so
        // that a node with a hidden mask goes to drawGroup and is dropped there.
        if (opacity >= 1 && !n.mask && !hasShadow(n)) {
            drawContent(n, depth);
        } else {
            drawGroup(n, opacity, masked, depth);
        }
        cairo_restore(cr_);
    }

private:
    void drawGroup(const Node& n, double opacity, bool masked, int depth) {
        // A hidden mask has no alpha anywhere, so nothing of the node shows.
        if (n.mask && !masked) return;
        // The clip set below stays in force until drawNode restores the context, so this function
        // must be called between its save and restore.
        const Box ext = extents(n, depth);
        if (ext.empty) return;
        // Keep the intermediate surfaces as small as what the node can touch.
        cairo_rectangle(cr_, ext.x0 - kClipPad, ext.y0 - kClipPad, ext.x1 - ext.x0 + 2 * kClipPad,
                        ext.y1 - ext.y0 + 2 * kClipPad);
        // cairo sizes a pushed group to the current clip, so the clip has to come before the push
        // to have any effect on its size.
        cairo_clip(cr_);

        cairo_push_group(cr_);
        drawBody(n, depth);
        if (!masked) {
            cairo_pop_group_to_source(cr_);
            cairo_paint_with_alpha(cr_, opacity);
            return;
        }
        // Patterns popped this way belong to the caller, hence the two destroys at the end.
        cairo_pattern_t* body = cairo_pop_group(cr_);
        // Only the mask's alpha matters, so it renders into an alpha-only surface.
        cairo_push_group_with_content(cr_, CAIRO_CONTENT_ALPHA);
        const Node& m = *n.mask;
        // The mask goes through drawNode like other nodes, so its own opacity, shadow and
        // sublayers shape the alpha. Its frame is placed in the masked node's space.
        drawNode(m, orZero(m.frame.x), orZero(m.frame.y), depth + 1);
        cairo_pattern_t* alpha = cairo_pop_group(cr_);
        // cairo_mask takes no extra opacity, so a translucent node needs one more group that is
        // then painted with alpha. At full opacity the masked body goes straight to the target.
        if (opacity < 1) cairo_push_group(cr_);
        cairo_set_source(cr_, body);
        cairo_mask(cr_, alpha);
        if (opacity < 1) {
            cairo_pop_group_to_source(cr_);
            cairo_paint_with_alpha(cr_, opacity);
        }
        cairo_pattern_destroy(alpha);
        cairo_pattern_destroy(body);
    }

    // Content plus its shadow, unmasked, at full opacity.
    void drawBody(const Node& n, int depth) {
        if (!hasShadow(n)) {
            drawContent(n, depth);
            return;
        }
        // The content is rendered once and used twice, first as the source of the shadow's alpha
        // and then painted on top of it.
        cairo_push_group(cr_);
        drawContent(n, depth);
        cairo_pattern_t* content = cairo_pop_group(cr_);

        // The shadow is the content's alpha, shifted and blurred. Gaussian blur separates,
        // so it is two passes of weighted shifted copies, one per axis.
        double ox = orZero(n.shadowOffset.x), oy = orZero(n.shadowOffset.y);
        // Blur taps are whole device pixels, so the offset and radius are converted to device
        // units first. At scale 2 an offset of 3 points becomes 6 pixels.
        cairo_user_to_device_distance(cr_, &ox, &oy);
        double rx = std::clamp(orZero(n.shadowRadius), 0.0, kMaxShadowRadius), ry = 0;
        cairo_user_to_device_distance(cr_, &rx, &ry);
        const std::vector<Tap> taps = blurTaps(std::hypot(rx, ry));
        // The horizontal pass carries the whole shadow offset and the vertical one gets 0, 0;
        // giving it to both would move the shadow twice.
        cairo_pattern_t* across = blurPass(content, taps, false, std::round(ox), std::round(oy));
        cairo_pattern_t* shadow = blurPass(across, taps, true, 0, 0);
        cairo_pattern_destroy(across);
        // blurPass switched this pattern to nearest sampling, so the filter is put back before the
        // content itself is painted.
        cairo_pattern_set_filter(content, CAIRO_FILTER_GOOD);
        const Color& c = n.shadowColor;
        cairo_save(cr_);
        if (n.masksToBounds) {
            // As with Core Animation, clipping to the bounds clips the shadow as well.
            const Geometry g = geometryOf(n);
            roundedRect(cr_, 0, 0, g.w, g.h, g.radius);
            cairo_clip(cr_);
        }
        cairo_set_source_rgba(cr_, clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a) * clamp01(n.shadowOpacity));
        cairo_mask(cr_, shadow);
        cairo_restore(cr_);
        cairo_pattern_destroy(shadow);

        cairo_set_source(cr_, content);
        cairo_paint(cr_);
        cairo_pattern_destroy(content);
    }

    // Sum of `src` copies shifted by whole device pixels along one axis, alpha only.
    // Whole-pixel shifts with nearest sampling keep pixman on its fast compositing paths.
    cairo_pattern_t* blurPass(cairo_pattern_t* src, const std::vector<Tap>& taps, bool vertical, double baseX,
                              double baseY) {
        // The caller owns the returned pattern. Popping the group also undoes the operator set
        // below, because pushing a group saves the graphics state.
        cairo_push_group_with_content(cr_, CAIRO_CONTENT_ALPHA);
        cairo_set_operator(cr_, CAIRO_OPERATOR_ADD);
        cairo_pattern_set_filter(src, CAIRO_FILTER_NEAREST);
        for (const Tap& t : taps) {
            double dx = baseX + (vertical ? 0 : t.offset), dy = baseY + (vertical ? t.offset : 0);
            // cairo_translate takes user units, so the pixel shift is converted back: 5 pixels at
            // scale 2 are 2.5 points.
            cairo_device_to_user_distance(cr_, &dx, &dy);
            cairo_save(cr_);
            cairo_translate(cr_, dx, dy);
            // The group holds alpha alone, so the black is irrelevant and just the weight counts.
            // The added copies reach at most full alpha, as the weights sum to 1.
            cairo_set_source_rgba(cr_, 0, 0, 0, t.weight);
            cairo_mask(cr_, src);
            cairo_restore(cr_);
        }
        return cairo_pop_group(cr_);
    }

    void drawContent(const Node& n, int depth) {
        const Geometry g = geometryOf(n);
        // A node without area still draws its shape, text and sublayers, unless it clips to its
        // bounds.
        const bool area = g.w > 0 && g.h > 0;

        if (area && n.background) {
            setColor(cr_, *n.background);
            roundedRect(cr_, 0, 0, g.w, g.h, g.radius);
            cairo_fill(cr_);
        }
        if (area && n.gradient) drawGradient(*n.gradient, g);

        const bool clip = n.masksToBounds;
        if (clip) {
            // Returning before the save keeps save and restore balanced, and it skips the
            // sublayers as well.
            if (!area) return;  // nothing inside an empty clip
            cairo_save(cr_);
            roundedRect(cr_, 0, 0, g.w, g.h, g.radius);
            cairo_clip(cr_);
        }
        if (area && n.contents) drawContents(n, *n.contents, g);
        if (n.shape) drawShape(*n.shape);
        if (n.text) drawText(*n.text, g);
        if (clip) cairo_restore(cr_);

        // The border is painted with the clip lifted. Its outer edge runs along the clip's edge,
        // and antialiasing both would thin it.
        if (area && n.borderWidth > 0 && finite(n.borderWidth)) drawBorder(n, g);

        if (n.sublayers.empty()) return;
        cairo_save(cr_);
        // The clip is set before the translation below because the bounds stay put while the
        // sublayers scroll beneath them.
        if (clip) {
            roundedRect(cr_, 0, 0, g.w, g.h, g.radius);
            cairo_clip(cr_);
        }
        // A bounds origin of 0, 50 draws a sublayer whose frame starts at y = 60 at y = 10.
        // extents subtracts the same origin and must stay in step.
        cairo_translate(cr_, -orZero(n.boundsOrigin.x), -orZero(n.boundsOrigin.y));
        for (const auto& sub : n.sublayers)
            if (sub) drawNode(*sub, sub->frame.x, sub->frame.y, depth + 1);
        cairo_restore(cr_);
    }

    void drawGradient(const Gradient& gr, const Geometry& g) {
        if (gr.colors.empty()) return;
        // Start and end are fractions of the node's size. Non-finite values fall back to a line
        // from the top centre to the bottom centre.
        auto coord = [](double v, double d) { return finite(v) ? std::clamp(v, -1e3, 1e3) : d; };
        cairo_pattern_t* pat = cairo_pattern_create_linear(coord(gr.start.x, 0.5) * g.w, coord(gr.start.y, 0) * g.h,
                                                           coord(gr.end.x, 0.5) * g.w, coord(gr.end.y, 1) * g.h);
        const size_t count = gr.colors.size();
        // Locations count only when there is one per colour; otherwise the stops are spread
        // evenly, so three colours sit at 0, 0.5 and 1.
        const bool useLocations = gr.locations.size() == count;
        for (size_t i = 0; i < count; ++i) {
            // A single colour would divide 0 by 0 here, so it is placed at 0 and the padding below
            // spreads it over the whole node.
            double at = count == 1 ? 0 : double(i) / double(count - 1);
            if (useLocations) at = clamp01(gr.locations[i]);
            const Color& c = gr.colors[i];
            cairo_pattern_add_color_stop_rgba(pat, at, clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a));
        }
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
        cairo_set_source(cr_, pat);
        roundedRect(cr_, 0, 0, g.w, g.h, g.radius);
        cairo_fill(cr_);
        cairo_pattern_destroy(pat);
    }

    void drawContents(const Node& n, const Bitmap& bmp, const Geometry& g) {
        SurfacePtr src = sourceSurface(bmp);
        if (cairo_surface_status(src.get()) != CAIRO_STATUS_SUCCESS) return;
        const Rect r = contentsRect(n, bmp, g);
        // The negated tests also turn away a NaN size.
        if (!(r.w > 0) || !(r.h > 0)) return;
        cairo_save(cr_);
        cairo_rectangle(cr_, r.x, r.y, r.w, r.h);  // path fixed before the scale below
        cairo_translate(cr_, r.x, r.y);
        // Maps bitmap pixels onto the target rectangle: 200 pixels across 100 points give a factor
        // of 0.5.
        cairo_scale(cr_, r.w / bmp.width(), r.h / bmp.height());
        cairo_set_source_surface(cr_, src.get(), 0, 0);
        // Setting a surface as source creates a new pattern, so filter and extend have to be set
        // after it, on the pattern now in use.
        cairo_pattern_t* pat = cairo_get_source(cr_);
        cairo_pattern_set_filter(pat, CAIRO_FILTER_GOOD);
        // Padding keeps the edge pixels solid instead of fading into transparency.
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
        cairo_fill(cr_);
        cairo_restore(cr_);
    }

    // A 200 x 100 bitmap in a 100 x 100 node: aspect fit scales by 0.5 and lands at 0, 25 with
    // size 100 x 50. Aspect fill scales by 1 and lands at -50, 0, overflowing both sides. Center
    // ignores the node's size and divides by the contents scale, so at 2 it also measures 100 x
    // 50.
    static Rect contentsRect(const Node& n, const Bitmap& bmp, const Geometry& g) {
        const double bw = bmp.width(), bh = bmp.height();
        switch (n.contentsGravity) {
            case Gravity::Resize:
                return {0, 0, g.w, g.h};
            case Gravity::ResizeAspect:
            case Gravity::ResizeAspectFill: {
                const double sx = g.w / bw, sy = g.h / bh;
                const double s = n.contentsGravity == Gravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
                return {(g.w - bw * s) / 2, (g.h - bh * s) / 2, bw * s, bh * s};
            }
            case Gravity::Center: {
                const double scale = finite(n.contentsScale) && n.contentsScale > 0 ? n.contentsScale : 1;
                const double w = bw / scale, h = bh / scale;
                return {(g.w - w) / 2, (g.h - h) / 2, w, h};
            }
        }
        return {0, 0, g.w, g.h};
    }

    // Replaces the current path. drawShape calls it once for the fill and again for the stroke,
    // since cairo_fill and cairo_stroke each consume the path.
    void addPath(const std::vector<PathElement>& path) {
        cairo_new_path(cr_);
        for (const PathElement& e : path) {
            const Point* p = e.points;
            switch (e.kind) {
                case PathElement::Move:
                    cairo_move_to(cr_, orZero(p[0].x), orZero(p[0].y));
                    break;
                case PathElement::Line:
                    cairo_line_to(cr_, orZero(p[0].x), orZero(p[0].y));
                    break;
                case PathElement::Curve:
                    cairo_curve_to(cr_, orZero(p[0].x), orZero(p[0].y), orZero(p[1].x), orZero(p[1].y), orZero(p[2].x),
                                   orZero(p[2].y));
                    break;
                case PathElement::Close:
                    cairo_close_path(cr_);
                    break;
            }
        }
    }

    void drawShape(const Shape& s) {
        if (s.path.empty()) return;
        cairo_save(cr_);
        if (s.fill && clamp01(s.fill->a) > 0) {
            addPath(s.path);
            cairo_set_fill_rule(cr_, s.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            setColor(cr_, *s.fill);
            cairo_fill(cr_);
        }
        // The stroke is centred on the path and painted after the fill, so its inner half covers
        // the fill's edge.
        if (s.stroke && clamp01(s.stroke->a) > 0 && finite(s.lineWidth) && s.lineWidth > 0) {
            addPath(s.path);
            cairo_set_line_width(cr_, std::min(s.lineWidth, 1e3));
            cairo_set_line_cap(cr_, s.cap == Shape::RoundCap ? CAIRO_LINE_CAP_ROUND
                                    : s.cap == Shape::Square ? CAIRO_LINE_CAP_SQUARE
                                                             : CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr_, s.join == Shape::RoundJoin ? CAIRO_LINE_JOIN_ROUND
                                     : s.join == Shape::Bevel   ? CAIRO_LINE_JOIN_BEVEL
                                                                : CAIRO_LINE_JOIN_MITER);
            setColor(cr_, *s.stroke);
            cairo_stroke(cr_);
        }
        cairo_restore(cr_);
    }

    // Bounding box of a shape with its stroke, in the node's space.
    static Box shapeBox(const Shape& s) {
        Box box;
        for (const PathElement& e : s.path) {
            // Curve control points are included as well. A Bezier curve stays within the hull of
            // its points, so the box can be larger than the curve but not smaller.
            const int count = e.kind == PathElement::Curve ? 3 : e.kind == PathElement::Close ? 0 : 1;
            for (int i = 0; i < count; ++i) {
                const double x = orZero(e.points[i].x), y = orZero(e.points[i].y);
                // Box::of treats a zero size as empty, so each point gets a tiny extent; a bare
                // point would otherwise be lost from the union.
                box.unite(Box::of(x, y, 1e-9, 1e-9));
            }
        }
        const double pad = s.stroke && finite(s.lineWidth) ? std::clamp(s.lineWidth, 0.0, 1e3) : 0;
        return box.grown(pad + kClipPad);
    }

    void drawText(const Text& t, const Geometry& g) {
        TextPlacement p = placeText(t, g.w);
        if (!p.layout || clamp01(t.foreground.a) <= 0) return;
        cairo_save(cr_);
        setColor(cr_, t.foreground);
        cairo_move_to(cr_, p.x, p.y);
        pango_cairo_show_layout(cr_, p.layout.get());
        cairo_restore(cr_);
    }

    // Fills the ring between two outlines with the even-odd rule, so the border lies wholly inside
    // the bounds and extents need not allow for it.
    void drawBorder(const Node& n, const Geometry& g) {
        const double bw = std::min(n.borderWidth, std::min(g.w, g.h) / 2);
        cairo_save(cr_);
        setColor(cr_, n.borderColor);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
        roundedRect(cr_, 0, 0, g.w, g.h, g.radius);
        // On a 100 x 40 node a border of 30 is cut to 20, which leaves no inner height; the
        // outline alone is then filled solid. Otherwise the inner radius shrinks by the border
        // width, 10 less 4 being 6, so both corners share a centre.
        if (g.w - 2 * bw > 0 && g.h - 2 * bw > 0)
            roundedRect(cr_, bw, bw, g.w - 2 * bw, g.h - 2 * bw, std::max(0.0, g.radius - bw));
        cairo_fill(cr_);
        cairo_restore(cr_);
    }

    // Everything the node can paint, in its own space, before any clip from above.
    Box extents(const Node& n, int depth) {
        // Refuses nodes on the same grounds as drawNode, so what will not be drawn adds nothing to
        // the box. Running out of visits here yields an empty box, and drawGroup then skips the
        // node.
        if (n.hidden || depth > kMaxDepth || ++visits_ > kMaxVisits || !frameUsable(n.frame) || clamp01(n.opacity) <= 0)
            return {};
        const Geometry g = geometryOf(n);
        const Box bounds = Box::of(0, 0, g.w, g.h);
        Box box = bounds;
        if (n.text) box.unite(placeText(*n.text, g.w).ink);
        if (n.shape) box.unite(shapeBox(*n.shape));
        if (n.contents && n.contentsGravity != Gravity::Resize) {
            const Rect r = contentsRect(n, *n.contents, g);  // aspect fill and center may overflow the bounds
            box.unite(Box::of(r.x, r.y, r.w, r.h));
        }
        const double bx = orZero(n.boundsOrigin.x), by = orZero(n.boundsOrigin.y);
        for (const auto& sub : n.sublayers)
            if (sub && frameUsable(sub->frame))
                box.unite(extents(*sub, depth + 1).shifted(sub->frame.x - bx, sub->frame.y - by));
        // Clipped before the shadow is added, because the shadow is cast by the content that
        // survives the clip.
        if (n.masksToBounds) box.intersect(bounds);
        if (hasShadow(n)) {
            // A box of 0..100 each way with a shadow offset of 0, 3 and radius 5 casts a shadow
            // over -5..105 across and -2..108 down.
            const Box shadow = box.shifted(orZero(n.shadowOffset.x), orZero(n.shadowOffset.y))
                                   .grown(std::clamp(orZero(n.shadowRadius), 0.0, kMaxShadowRadius));
            box.unite(shadow);
            if (n.masksToBounds) box.intersect(bounds);
        }
        // Nothing shows outside the mask, so its box limits this one, shadow included. A hidden
        // mask measures as empty.
        if (n.mask) {
            const Node& m = *n.mask;
            box.intersect(frameUsable(m.frame) ? extents(m, depth + 1).shifted(m.frame.x, m.frame.y) : Box{});
        }
        return box;
    }

    cairo_t* cr_;
    // Raised by both drawNode and extents.
    long visits_ = 0;
};

}  // namespace

namespace {

// The root's size in pixels at `scale`; false when it cannot be drawn.
bool pixelSize(const Node& root, double scale, int& w, int& h) {
    if (!finite(scale) || scale <= 0 || !frameUsable(root.frame)) return false;
    // Rounds to the nearest pixel, so 100.4 points at scale 2 make 201 pixels. The drawing still
    // uses the exact scale, not one refitted to the rounded size.
    const double pw = std::round(root.frame.w * scale), ph = std::round(root.frame.h * scale);
    // The limits are checked while the values are still doubles, because converting an
    // out-of-range double to int is undefined.
    if (!(pw >= 1 && ph >= 1 && pw <= Bitmap::kMaxSide && ph <= Bitmap::kMaxSide)) return false;
    w = int(pw), h = int(ph);
    return true;
}

// The context is released on return, before callers hand the surface on or read its pixels.
void paint(cairo_surface_t* surface, const Node& root, double scale) {
    CairoPtr cr(cairo_create(surface));
    cairo_scale(cr.get(), scale, scale);
    Renderer(cr.get()).drawNode(root, 0, 0, 0);
}

}  // namespace

// Returns null when the size is out of range or no surface can be made.
std::shared_ptr<Bitmap> render(const Node& root, double scale) {
    int w = 0, h = 0;
    if (!pixelSize(root, scale, w, h)) return nullptr;
    SurfacePtr surface = newSurface(w, h);
    if (!surface) return nullptr;
    paint(surface.get(), root, scale);
    return adoptSurface(std::move(surface));
}

// Renders like render, but into a plain vector, row by row with no padding. On failure the vector
// is empty and the size outputs are left untouched; either output pointer may be null.
std::vector<uint32_t> renderWords(const Node& root, double scale, int* width, int* height) {
    int w = 0, h = 0;
    if (!pixelSize(root, scale, w, h) || !sizeAllowed(w, h)) return {};
    // The zeroed words are the transparent starting canvas. The surface draws directly into this
    // storage, so the vector must not be resized or moved while the surface exists.
    std::vector<uint32_t> words(size_t(w) * size_t(h));
    SurfacePtr surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(words.data()),
                                                           CAIRO_FORMAT_ARGB32, w, h, w * 4));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    paint(surface.get(), root, scale);
    // cairo may hold back drawing, so it is flushed before the words are used, and the surface is
    // dropped while its storage is still alive.
    cairo_surface_flush(surface.get());
    surface.reset();
    if (width) *width = w;
    if (height) *height = h;
    return words;
}

}  // namespace plat::render
