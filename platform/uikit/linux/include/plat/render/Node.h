#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/render/Bitmap.h"
#include "plat/render/Geometry.h"
#include "plat/render/Text.h"

namespace plat::render {

// Linear gradient across the bounds. Points are in unit coordinates of the bounds.
struct Gradient {
    std::vector<Color> colors;
    std::vector<double> locations;  // ignored unless one per colour
    Point start{0.5, 0};
    Point end{0.5, 1};
};

enum class TextAlignment { Left, Center, Right, Natural };

// One line from the top of the bounds, never wrapped, not clipped unless masksToBounds.
struct Text {
    std::string utf8;
    Font font;
    Color foreground{0, 0, 0, 1};
    TextAlignment alignment = TextAlignment::Natural;
};

// A vector outline (a shape layer's path), filled and/or stroked in the node's space.
struct PathElement {
    enum Kind { Move, Line, Curve, Close } kind = Move;
    Point points[3];  // Move/Line: [0]; Curve: control 1, control 2, end
};
struct Shape {
    std::vector<PathElement> path;
    std::optional<Color> fill;
    std::optional<Color> stroke;
    double lineWidth = 1;
    enum Cap { Butt, RoundCap, Square } cap = Butt;
    enum Join { Miter, RoundJoin, Bevel } join = Miter;
    bool evenOdd = false;
};

// How contents fit the bounds (a layer's contentsGravity).
enum class Gravity { Resize, ResizeAspect, ResizeAspectFill, Center };

// One layer of a render tree. Geometry in points; frame is in the parent's space, the
// node's own space starts at the frame's top-left corner, y down.
struct Node {
    Rect frame;
    Point boundsOrigin;  // shifts the sublayers
    double opacity = 1;  // the node and its sublayers composite as one group
    bool hidden = false;
    bool masksToBounds = false;
    double cornerRadius = 0;  // background, border and masksToBounds clipping
    std::optional<Color> background;
    double borderWidth = 0;
    Color borderColor{0, 0, 0, 1};
    std::shared_ptr<const Bitmap> contents;  // placed in the bounds by contentsGravity
    Gravity contentsGravity = Gravity::Resize;
    double contentsScale = 1;  // pixels per point of contents, for Gravity::Center
    std::optional<Shape> shape;
    std::optional<Gradient> gradient;
    std::optional<Text> text;
    // In this node's space; its rendered alpha masks the node and everything below it.
    std::shared_ptr<const Node> mask;
    std::vector<std::shared_ptr<const Node>> sublayers;  // later ones on top

    // Soft shadow cast by the node's rendered alpha; off while shadowOpacity is 0.
    double shadowOpacity = 0;
    double shadowRadius = 3;
    Point shadowOffset{0, -3};
    Color shadowColor{0, 0, 0, 1};
};

// Renders `root` (its frame origin ignored) into a new bitmap of frame size x scale pixels,
// rounded. Transparent unless the root has a background. nullptr when the scale or size is
// unusable (non-finite, below one pixel, or beyond Bitmap's limits).
std::shared_ptr<Bitmap> render(const Node& root, double scale);
// The same into words of the caller's own, row by row (premultiplied ARGB, no
// padding), and their size: a caller that keeps the pixels makes no copy. Empty
// when render() would give nothing.
std::vector<uint32_t> renderWords(const Node& root, double scale, int* width, int* height);

// The app icon outline: a rounded rect with continuous-curvature corners, radius about
// 22.5% of the shorter side. Adds a closed sub-path; does not fill.
void roundedIconPath(cairo_t* cr, double x, double y, double w, double h);
// Same curve family with an explicit corner radius (clamped to half the shorter side).
void continuousRoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double radius);

// `src` scaled to outW x outH and cut to the continuous-corner shape with radius
// radiusFraction * min(outW, outH); transparent outside, antialiased edge.
std::shared_ptr<Bitmap> clipToRoundedRect(const Bitmap& src, int outW, int outH, double radiusFraction = 0.225);

}  // namespace plat::render
