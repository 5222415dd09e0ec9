// Layers and the render tree the drawing core draws from them.
#include <QuartzCore/CAShapeLayer.h>
#include <QuartzCore/QuartzCore.h>
#include <UIKit/NSAttributedString.h>

#include <algorithm>

#include "LayerInternal.h"
#include "TextMeasure.h"
#include "UIKitInternals.h"

// release() gives up the handle's ownership, so these strings stay alive for the whole process.
NSString* const kCAGravityResize = NSString::string("resize").release();
NSString* const kCAGravityResizeAspect = NSString::string("resizeAspect").release();
NSString* const kCAGravityResizeAspectFill = NSString::string("resizeAspectFill").release();
NSString* const kCAGravityCenter = NSString::string("center").release();

// A sublayer may live on through another reference, and its plain back pointer would then point at
// a destroyed parent.
CALayer::~CALayer() {
    for (auto& l : sublayers_) l->superlayer_ = nullptr;
}

CALayerRef CALayer::layer() { return objc::make<CALayer>(); }

// The size is shared with the frame, while the origin is kept apart. Bounds (0, 5, 80, 40) on a
// frame (10, 20, 100, 50) give the frame (10, 20, 80, 40) and the bounds origin (0, 5).
void CALayer::setBounds(CGRect b) {
    boundsOrigin_ = b.origin;
    frame_.size = b.size;
}

// The position in this table is the number stored in gravity_, which renderTree casts straight to
// plat::render::Gravity, so the order has to match that enum. The table is filled on the first
// call, which must come after the four constants are initialised.
static NSString* const* gravityNames() {
    static NSString* const names[] = {kCAGravityResize, kCAGravityResizeAspect, kCAGravityResizeAspectFill,
                                      kCAGravityCenter};
    return names;
}
NSString* CALayer::contentsGravity() const { return gravityNames()[gravity_]; }
// Null or an unknown name leaves the gravity as it was.
void CALayer::setContentsGravity(NSString* gravity) {
    for (int i = 0; i < 4; ++i)
        if (gravity && gravity->isEqualToString(gravityNames()[i])) gravity_ = i;
}

// Returns an array built for this call, so a caller can go through it while adding or removing
// layers.
NSArrayRef CALayer::sublayers() const {
    return NSArray::arrayWithObjects(std::vector<objc::strong<NSObject>>(sublayers_.begin(), sublayers_.end()));
}

// The index is past the end on purpose; insertSublayerAtIndex cuts it down to the length of the
// list.
void CALayer::addSublayer(CALayer* l) { insertSublayerAtIndex(l, static_cast<unsigned>(sublayers_.size() + 1)); }

void CALayer::insertSublayerAtIndex(CALayer* l, unsigned index) {
    if (!l || l == this) return;
    // The old parent may hold the last reference, so removing the layer without this one could
    // destroy it before it is inserted.
    CALayerRef keep(l);
    l->removeFromSuperlayer();
    // Clamped after the removal, since the list is shorter if the layer was already in it. Moving
    // A to index 2 in [A, B, C] first leaves [B, C] and then gives [B, C, A].
    index = std::min<unsigned>(index, static_cast<unsigned>(sublayers_.size()));
    sublayers_.insert(sublayers_.begin() + index, keep);
    l->superlayer_ = this;
}

void CALayer::removeFromSuperlayer() {
    CALayer* parent = superlayer_;
    if (!parent) return;
    superlayer_ = nullptr;
    // The parent's list may own this layer alone; without the extra reference the erase would
    // destroy the object while its method is still running.
    CALayerRef keep(this);
    auto& list = parent->sublayers_;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const CALayerRef& r) { return r.get() == this; }),
               list.end());
}

namespace {

// No colour gives the default Color. Otherwise four components are read, in red, green, blue,
// alpha order.
plat::render::Color toColor(const CGColor* c) {
    if (!c) return {};
    const CGFloat* v = c->components();
    return {v[0], v[1], v[2], v[3]};
}

void fillText(const CATextLayer* t, plat::render::Node& n) {
    plat::render::Text text;
    if (auto* s = objc::cast<NSString>(t->string())) {
        text.utf8 = s->str();
        if (auto* font = objc::cast<UIFont>(t->font())) {
            text.font = plat::ui::detail::renderFont(font);
        } else {
            text.font.family = plat::render::kSystemFontFamily;
            text.font.bold = t->boldFont();
        }
        text.font.pointSize = t->fontSize();
        text.foreground = t->foregroundColor() ? toColor(t->foregroundColor()) : plat::render::Color{1, 1, 1, 1};
    } else if (auto* styled = objc::cast<NSAttributedString>(t->string())) {
        text.utf8 = styled->string() ? styled->string()->str() : std::string();
        text.font = plat::ui::detail::renderFont(styled->font());
        double r = 0, g = 0, b = 0, a = 1;
        styled->foregroundColor()->getRed(&r, &g, &b, &a);
        text.foreground = {r, g, b, a};
    } else {
        return;
    }
    NSString* mode = t->alignmentMode();
    using A = plat::render::TextAlignment;
    text.alignment = !mode                     ? A::Natural
                     : mode->str() == "center" ? A::Center
                     : mode->str() == "right"  ? A::Right
                     : mode->str() == "left"   ? A::Left
                                               : A::Natural;
    n.text = std::move(text);
}

}  // namespace

CGImage* UIKitInternals::drawnContents(const CALayer* layer) {
    // A provider takes precedence over stored contents, even when it returns null.
    if (layer->contentsProvider_) return layer->contentsProvider_();
    return objc::cast<CGImage>(layer->contents_.get());
}

// Copies the layer's state into a new node and does the same for its mask and sublayers, so the
// result is a tree of its own that later changes to layer properties do not reach. Hidden layers
// are included and carry the flag.
std::shared_ptr<plat::render::Node> UIKitInternals::renderTree(const CALayer* layer) {
    auto n = std::make_shared<plat::render::Node>();
    CGRect frame = layer->frame_;
    n->frame = {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
    n->boundsOrigin = {layer->boundsOrigin_.x, layer->boundsOrigin_.y};
    n->opacity = layer->opacity_;
    n->hidden = layer->hidden_;
    n->masksToBounds = layer->masksToBounds_;
    n->cornerRadius = layer->cornerRadius_;
    if (layer->background_) n->background = toColor(layer->background_.get());
    n->borderWidth = layer->borderWidth_;
    if (layer->borderColor_) n->borderColor = toColor(layer->borderColor_.get());
    n->shadowOpacity = layer->shadowOpacity_;
    n->shadowRadius = layer->shadowRadius_;
    n->shadowOffset = {layer->shadowOffset_.width, layer->shadowOffset_.height};
    n->contentsGravity = static_cast<plat::render::Gravity>(layer->gravity_);
    n->contentsScale = layer->contentsScale_;
    if (auto* shape = objc::cast<CAShapeLayer>(const_cast<CALayer*>(layer))) plat::ui::detail::fillShape(shape, *n);
    n->contents = bitmapOf(drawnContents(layer));
    if (auto* g = objc::cast<CAGradientLayer>(const_cast<CALayer*>(layer))) {
        plat::render::Gradient grad;
        if (g->colors()) {
            for (auto& c : *g->colors())
                if (auto* cg = objc::cast<CGColor>(c.get())) grad.colors.push_back(toColor(cg));
        }
        grad.locations = g->locations();
        grad.start = {g->startPoint().x, g->startPoint().y};
        grad.end = {g->endPoint().x, g->endPoint().y};
        // Without a usable colour the node gets no gradient, whatever the locations and points
        // say.
        if (!grad.colors.empty()) n->gradient = std::move(grad);
    }
    if (auto* t = objc::cast<CATextLayer>(const_cast<CALayer*>(layer))) fillText(t, *n);
    if (layer->mask_) n->mask = renderTree(layer->mask_.get());
    // List order is kept because it is the stacking order: later sublayers lie above earlier ones.
    for (auto& l : layer->sublayers_) n->sublayers.push_back(renderTree(l.get()));
    return n;
}

static id layer_contents(id self, SEL) { return static_cast<CALayer*>(self)->contents(); }
// Contents are stored without a class check; drawnContents casts them to CGImage at drawing time,
// so an object of another class gives no image.
static void layer_setContents(id self, SEL, id c) { static_cast<CALayer*>(self)->setContents(c); }
static id layer_mask(id self, SEL) { return static_cast<CALayer*>(self)->mask(); }
static void layer_setMask(id self, SEL, id m) { static_cast<CALayer*>(self)->setMask(objc::cast<CALayer>(m)); }
static void layer_addSublayer(id self, SEL, id l) { static_cast<CALayer*>(self)->addSublayer(objc::cast<CALayer>(l)); }
// sublayers() returns an owning handle, whereas callers of this selector expect a reference they
// need not release, hence the autorelease.
static id layer_sublayers(id self, SEL) { return objc::autoreleased(static_cast<CALayer*>(self)->sublayers()); }
// self is the class that received the message, so a subclass gets an instance of its own kind.
// adopt takes over the reference from allocInit without adding one, and autoreleased passes it to
// the pool.
static id layer_new(id self, SEL) {
    return objc::autoreleased(
        objc::strong<NSObject>::adopt(static_cast<NSObject*>(objc::allocInit(reinterpret_cast<Class>(self)))));
}

// Class methods live on the metaclass, which is why "layer" is added to object_getClass of the
// class. Members whose arguments need no conversion are bound directly; those taking objects go
// through functions that cast an id first.
MV_OBJC_IMPLEMENT(CALayer, NSObject, [](Class c) {
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "layer", &layer_new);
    objc::addFunction(c, "contents", &layer_contents);
    objc::addFunction(c, "setContents:", &layer_setContents);
    objc::addFunction(c, "mask", &layer_mask);
    objc::addFunction(c, "setMask:", &layer_setMask);
    objc::addFunction(c, "addSublayer:", &layer_addSublayer);
    objc::addFunction(
        c, "insertSublayer:atIndex:", +[](id self, SEL, id l, unsigned index) {
            static_cast<CALayer*>(self)->insertSublayerAtIndex(objc::cast<CALayer>(l), index);
        });
    objc::addFunction(
        c, "setBackgroundColor:", +[](id self, SEL, id color) {
            static_cast<CALayer*>(self)->setBackgroundColor(objc::cast<CGColor>(color));
        });
    objc::addMethod<&CALayer::setCornerRadius>(c, "setCornerRadius:");
    objc::addMethod<&CALayer::cornerRadius>(c, "cornerRadius");
    objc::addFunction(c, "sublayers", &layer_sublayers);
    objc::addMethod<&CALayer::frame>(c, "frame");
    objc::addMethod<&CALayer::setFrame>(c, "setFrame:");
    objc::addMethod<&CALayer::bounds>(c, "bounds");
    objc::addMethod<&CALayer::setMasksToBounds>(c, "setMasksToBounds:");
    objc::addMethod<&CALayer::masksToBounds>(c, "masksToBounds");
    objc::addMethod<&CALayer::setContentsScale>(c, "setContentsScale:");
    objc::addMethod<&CALayer::contentsScale>(c, "contentsScale");
    objc::addFunction(
        c, "contentsGravity", +[](id self, SEL) -> id { return static_cast<CALayer*>(self)->contentsGravity(); });
    objc::addFunction(
        c, "setContentsGravity:", +[](id self, SEL, id g) {
            static_cast<CALayer*>(self)->setContentsGravity(objc::cast<NSString>(g));
        });
    objc::addMethod<&CALayer::removeFromSuperlayer>(c, "removeFromSuperlayer");
})

namespace {
// The constructor of this static object calls class_() at load time, so registration does not wait
// for the first layer to be made.
struct RegisterLayer {
    RegisterLayer() { (void)CALayer::class_(); }
} registerLayer;
}  // namespace
