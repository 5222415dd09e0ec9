// Layers, the render bridge and the display clock.
#include <QuartzCore/CAShapeLayer.h>
#include <QuartzCore/QuartzCore.h>
#include <plat/render/Node.h>
#include <plat/render/Text.h>

#include <algorithm>
#include <cmath>

#include "LayerInternal.h"

// release() gives up the owning reference without dropping it, so these strings live as long as
// the process and can be kept as plain pointers.
NSString* const kCAGravityResize = NSString::string("resize").release();
NSString* const kCAGravityResizeAspect = NSString::string("resizeAspect").release();
NSString* const kCAGravityResizeAspectFill = NSString::string("resizeAspectFill").release();
NSString* const kCAGravityCenter = NSString::string("center").release();

// fillText compares these by text rather than by pointer, so an equal string built elsewhere
// selects the same alignment.
NSString* const kCAAlignmentNatural = NSString::string("natural").release();
NSString* const kCAAlignmentLeft = NSString::string("left").release();
NSString* const kCAAlignmentRight = NSString::string("right").release();
NSString* const kCAAlignmentCenter = NSString::string("center").release();

// ---- colours and images ----------------------------------------------------------

objc::strong<CGColor> CGColor::make(double r, double g, double b, double a) {
    auto c = objc::make<CGColor>();
    c->r = r;
    c->g = g;
    c->b = b;
    c->a = a;
    return c;
}
MV_OBJC_IMPLEMENT(CGColor, NSObject, [](Class) {})

objc::strong<CGImage> CGImage::make(std::shared_ptr<const plat::render::Bitmap> bitmap) {
    // No bitmap gives no image, so an image made here has pixels; width() and height() still
    // answer 0 for one created without a bitmap.
    if (!bitmap) return nullptr;
    auto i = objc::make<CGImage>();
    i->bitmap = std::move(bitmap);
    return i;
}
size_t CGImage::width() const { return bitmap ? static_cast<size_t>(bitmap->width()) : 0; }
size_t CGImage::height() const { return bitmap ? static_cast<size_t>(bitmap->height()) : 0; }
MV_OBJC_IMPLEMENT(CGImage, NSObject, [](Class) {})

// ---- CALayer -----------------------------------------------------------------------

CALayer::~CALayer() {
    // A sublayer can outlive this layer when someone else retains it, and its superlayer pointer
    // is unowned, so it must be cleared here or it would dangle.
    for (auto& l : sublayers_) l->superlayer_ = nullptr;
}

CALayerRef CALayer::layer() { return objc::make<CALayer>(); }

// Size is stored once, in the frame, and the frame's origin stays put, so the layer grows from its
// top left corner. With frame (10, 20, 100, 50), setting bounds (0, 5, 200, 80) gives frame (10,
// 20, 200, 80) and bounds origin (0, 5).
void CALayer::setBounds(CGRect b) {
    boundsOrigin_ = b.origin;
    frame_.size = b.size;
}

// The position in this table is the value kept in gravity_, which renderTree casts straight to the
// renderer's Gravity. Reordering the names, or that enum, would change how contents are placed.
static NSString* const* gravityNames() {
    static NSString* const names[] = {kCAGravityResize, kCAGravityResizeAspect, kCAGravityResizeAspectFill,
                                      kCAGravityCenter};
    return names;
}
NSString* CALayer::contentsGravity() const { return gravityNames()[gravity_]; }
// Matches by text; a null or unknown name leaves the current gravity as it was.
void CALayer::setContentsGravity(NSString* gravity) {
    for (int i = 0; i < 4; ++i)
        if (gravity && gravity->isEqualToString(gravityNames()[i])) gravity_ = i;
}

// Builds a new array on each call, so a caller may change it without touching the layer's own
// list.
NSArrayRef CALayer::sublayers() const {
    auto a = NSArray::array();
    for (auto& l : sublayers_) a->items_.emplace_back(l.get());
    return a;
}

// The index is deliberately past the end and is cut back by the insert. Adding a layer that is
// already here therefore moves it to the top.
void CALayer::addSublayer(CALayer* l) { insertSublayerAtIndex(l, static_cast<unsigned>(sublayers_.size() + 1)); }

void CALayer::insertSublayerAtIndex(CALayer* l, unsigned index) {
    if (!l || l == this) return;
    // The old parent may hold the last reference, so this one keeps the layer alive between its
    // removal and its insertion.
    CALayerRef keep(l);
    l->removeFromSuperlayer();
    // The limit is applied after the removal, because leaving this same parent shortens the list.
    // With A, B, C here, inserting A at 3 first leaves B, C, so the index becomes 2 and A ends up
    // last.
    index = std::min<unsigned>(index, static_cast<unsigned>(sublayers_.size()));
    sublayers_.insert(sublayers_.begin() + index, keep);
    l->superlayer_ = this;
}

void CALayer::removeFromSuperlayer() {
    CALayer* parent = superlayer_;
    if (!parent) return;
    superlayer_ = nullptr;
    // The parent's list may own the last reference. Without this one the layer could be destroyed
    // in the middle of the erase, whose test still uses this.
    CALayerRef keep(this);
    auto& list = parent->sublayers_;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const CALayerRef& r) { return r.get() == this; }),
               list.end());
}

namespace {

plat::render::Color toColor(const CGColor* c) {
    return c ? plat::render::Color{c->r, c->g, c->b, c->a} : plat::render::Color{};
}

// Reads text objects that are not plain strings. While it is unset, a text layer holding such an
// object renders no text.
plat::ui::StyledStringReader g_styledReader = nullptr;

// A plain string takes its size, weight and colour from the layer; any other object takes them,
// and its font family, from the styled reader. When neither applies, or the reader returns false,
// the node's text is left unset.
void fillText(const CATextLayer* t, plat::render::Node& n) {
    plat::render::Text text;
    if (auto* s = objc::cast<NSString>(t->string())) {
        text.utf8 = s->str();
        text.font.pointSize = t->fontSize();
        text.font.bold = t->boldFont();
        // Without a foreground colour the text is opaque white.
        text.foreground = t->foregroundColor() ? toColor(t->foregroundColor()) : plat::render::Color{1, 1, 1, 1};
    } else if (t->string() && g_styledReader) {
        plat::ui::TextStyle style;
        if (!g_styledReader(t->string(), style)) return;
        text.utf8 = style.utf8;
        text.font.family = style.fontFamily;
        text.font.pointSize = style.pointSize;
        text.font.bold = style.bold;
        text.foreground = {style.r, style.g, style.b, style.a};
    } else {
        return;
    }
    NSString* mode = t->alignmentMode();
    using A = plat::render::TextAlignment;
    // A missing or unrecognised mode falls back to natural alignment.
    text.alignment = !mode                     ? A::Natural
                     : mode->str() == "center" ? A::Center
                     : mode->str() == "right"  ? A::Right
                     : mode->str() == "left"   ? A::Left
                                               : A::Natural;
    n.text = std::move(text);
}

}  // namespace

void plat::ui::setStyledStringReader(StyledStringReader reader) { g_styledReader = reader; }

// Copies this layer and everything below it into new nodes, so later property changes do not reach
// a tree already built. Bitmaps are shared rather than copied. Hidden layers are included too,
// with their flag set.
std::shared_ptr<plat::render::Node> CALayer::renderTree() const {
    auto n = std::make_shared<plat::render::Node>();
    n->frame = {frame_.origin.x, frame_.origin.y, frame_.size.width, frame_.size.height};
    n->boundsOrigin = {boundsOrigin_.x, boundsOrigin_.y};
    n->opacity = opacity_;
    n->hidden = hidden_;
    n->masksToBounds = masksToBounds_;
    n->cornerRadius = cornerRadius_;
    if (background_) n->background = toColor(background_.get());
    n->borderWidth = borderWidth_;
    if (borderColor_) n->borderColor = toColor(borderColor_.get());
    n->shadowOpacity = shadowOpacity_;
    n->shadowRadius = shadowRadius_;
    n->shadowOffset = {shadowOffset_.x, shadowOffset_.y};
    n->contentsGravity = static_cast<plat::render::Gravity>(gravity_);
    n->contentsScale = contentsScale_;
    if (auto* shape = objc::cast<CAShapeLayer>(const_cast<CALayer*>(this))) plat::ui::detail::fillShape(shape, *n);
    // The provider is asked each time a tree is built and wins over contents_, even when it
    // returns nothing. Contents that are not a CGImage draw no image.
    if (contentsProvider) n->contents = contentsProvider();
    else if (auto* img = objc::cast<CGImage>(contents_.get())) n->contents = img->bitmap;
    if (auto* g = objc::cast<CAGradientLayer>(const_cast<CALayer*>(this))) {
        plat::render::Gradient grad;
        if (g->colors()) {
            for (auto& c : *g->colors())
                if (auto* cg = objc::cast<CGColor>(c.get())) grad.colors.push_back(toColor(cg));
        }
        grad.locations = g->locations_;
        grad.start = {g->start_.x, g->start_.y};
        grad.end = {g->end_.x, g->end_.y};
        // A gradient layer with no usable colours is left as an ordinary layer, keeping its
        // background and contents.
        if (!grad.colors.empty()) n->gradient = std::move(grad);
    }
    if (auto* t = objc::cast<CATextLayer>(const_cast<CALayer*>(this))) fillText(t, *n);
    // The mask is rendered as a full tree of its own, so its sublayers take part in it.
    if (mask_) {
        auto m = mask_->renderTree();
        n->mask = m;
    }
    // List order is kept, so the renderer receives sublayers in the order insertSublayerAtIndex
    // arranged.
    for (auto& l : sublayers_) n->sublayers.push_back(l->renderTree());
    return n;
}

static id layer_contents(id self, SEL) { return static_cast<CALayer*>(self)->contents(); }
static void layer_setContents(id self, SEL, id c) { static_cast<CALayer*>(self)->setContents(c); }
static id layer_mask(id self, SEL) { return static_cast<CALayer*>(self)->mask(); }
static void layer_setMask(id self, SEL, id m) { static_cast<CALayer*>(self)->setMask(objc::cast<CALayer>(m)); }
// The cast gives null for an object that is not a CALayer, and the insert ignores null.
static void layer_addSublayer(id self, SEL, id l) { static_cast<CALayer*>(self)->addSublayer(objc::cast<CALayer>(l)); }
// The array is new and owned here, so it is autoreleased for a message caller that does not own
// the result.
static id layer_sublayers(id self, SEL) { return objc::autoreleased(static_cast<CALayer*>(self)->sublayers()); }
// As a class message, self is the class that received it, so a subclass gets an instance of
// itself. adopt takes over the reference from allocInit without adding another, and the
// autorelease balances it.
static id layer_new(id self, SEL) {
    return objc::autoreleased(
        objc::strong<NSObject>::adopt(static_cast<NSObject*>(objc::allocInit(reinterpret_cast<Class>(self)))));
}

MV_OBJC_IMPLEMENT(CALayer, NSObject, [](Class c) {
    // The class of a class object is its metaclass; adding the function there makes layer a class
    // message instead of an instance one.
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "layer", &layer_new);
    objc::addFunction(c, "contents", &layer_contents);
    objc::addFunction(c, "setContents:", &layer_setContents);
    objc::addFunction(c, "mask", &layer_mask);
    objc::addFunction(c, "setMask:", &layer_setMask);
    objc::addFunction(c, "addSublayer:", &layer_addSublayer);
    // Messages with object arguments go through small functions that check the class with
    // objc::cast; those with plain values bind the member directly.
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

objc::strong<CAGradientLayer> CAGradientLayer::layer() { return objc::make<CAGradientLayer>(); }
// Only the gradient's own messages are added, since the rest are inherited from CALayer. An
// argument that is not an array reaches setColors as null.
MV_OBJC_IMPLEMENT(CAGradientLayer, CALayer, [](Class c) {
    objc::addFunction(
        c, "colors", +[](id self, SEL) -> id { return static_cast<CAGradientLayer*>(self)->colors(); });
    objc::addFunction(
        c, "setColors:", +[](id self, SEL, id colors) {
            static_cast<CAGradientLayer*>(self)->setColors(objc::cast<NSArray>(colors));
        });
})

objc::strong<CATextLayer> CATextLayer::layer() { return objc::make<CATextLayer>(); }

static id text_string(id self, SEL) { return static_cast<CATextLayer*>(self)->string(); }
static void text_setString(id self, SEL, id s) { static_cast<CATextLayer*>(self)->setString(s); }
static void text_setAlignmentMode(id self, SEL, id m) {
    static_cast<CATextLayer*>(self)->setAlignmentMode(objc::cast<NSString>(m));
}
static id text_alignmentMode(id self, SEL) { return static_cast<CATextLayer*>(self)->alignmentMode(); }

MV_OBJC_IMPLEMENT(CATextLayer, CALayer, [](Class c) {
    objc::addFunction(c, "string", &text_string);
    objc::addFunction(c, "setString:", &text_setString);
    objc::addFunction(c, "alignmentMode", &text_alignmentMode);
    objc::addFunction(c, "setAlignmentMode:", &text_setAlignmentMode);
})

// ---- display links and the clock ----------------------------------------------------

objc::strong<CADisplayLink> CADisplayLink::displayLinkWithTarget(id target, SEL selector) {
    auto l = objc::make<CADisplayLink>();
    l->target_ = objc::strong<NSObject>(static_cast<NSObject*>(target));
    l->selector_ = selector;
    // A first value from the current rate, so it can be read before the first tick; fire()
    // refreshes it on every callback.
    l->duration_ = 1.0 / plat::ui::DisplayClock::main().refreshRate();
    return l;
}

void CADisplayLink::addToRunLoop() {
    // A second entry in the clock's list would call the target twice per tick, and a single
    // unschedule would remove just one of them.
    if (scheduled_) return;
    scheduled_ = true;
    plat::ui::DisplayClock::main().schedule(this);
}

void CADisplayLink::invalidate() {
    if (!scheduled_) return;
    scheduled_ = false;
    // The clock gives up its reference by autorelease, so this link still exists for the write to
    // target_ that follows.
    plat::ui::DisplayClock::main().unschedule(this);
    target_ = nullptr;  // the link retains its target until invalidated, as on the device
}

MV_OBJC_IMPLEMENT(CADisplayLink, NSObject, [](Class) {})

namespace plat::ui {

DisplayClock& DisplayClock::main() {
    // Never deleted, so links invalidated while the process exits still find a clock.
    static auto* clock = new DisplayClock;
    return *clock;
}

void DisplayClock::setRefreshRate(double hz) {
    // Written as a negated test so that NaN is refused along with zero and negative rates.
    if (!(hz > 0) || hz > 1000) return;
    hz_ = hz;
    // Time is derived from the tick count, so the count is restated in the new rate to keep the
    // clock from jumping. At 2 s, going from 60 to 120 Hz turns 120 ticks into 240.
    ticks_ = static_cast<uint64_t>(std::llround(now_ * hz_));
    if (timer_) {
        // A new rate takes a new timer.
        void* loop = runLoop_;
        runLoop_ = nullptr;
        updateLiveTimer();
        runLoop_ = loop;
        updateLiveTimer();
    }
}

// The list holds raw pointers, so the reference is taken by hand and given back in unschedule. A
// scheduled link thus stays alive after its creator lets go.
void DisplayClock::schedule(CADisplayLink* link) {
    objc_retain(link);
    links_.push_back(link);
    updateLiveTimer();
}

void DisplayClock::unschedule(CADisplayLink* link) {
    auto it = std::find(links_.begin(), links_.end(), link);
    // A link that is not in the list holds no reference from the clock, so nothing is released for
    // it.
    if (it == links_.end()) return;
    links_.erase(it);
    objc_autorelease(link);  // it may be unscheduling itself from inside its own tick
    updateLiveTimer();
}

void DisplayClock::tick() {
    ++ticks_;
    // Dividing the count, rather than adding a frame's length each time, keeps rounding errors
    // from piling up: tick 180 at 60 Hz is exactly 3 s.
    now_ = static_cast<double>(ticks_) / hz_;
    fire();
}

void DisplayClock::fire() {
    // Objects autoreleased by the callbacks are freed at the end of each tick.
    void* pool = objc_autoreleasePoolPush();
    // Callbacks may schedule or unschedule links, which would break a loop over links_ itself. The
    // copy also retains each link; one added during a tick first fires on the next.
    std::vector<objc::strong<CADisplayLink>> firing(links_.begin(), links_.end());
    for (auto& link : firing) {
        // Checked when the link's turn comes, so a link invalidated or paused by an earlier
        // callback in this tick is skipped.
        if (!link->scheduled_ || link->paused_ || !link->target_) continue;
        link->duration_ = 1.0 / hz_;
        link->timestamp_ = now_;
        objc::send<void>(link->target_.get(), link->selector_, static_cast<id>(link.get()));
    }
    objc_autoreleasePoolPop(pool);
}

// Moves time by hand, running every tick on the way, and does nothing while the clock is live.
void DisplayClock::advance(double seconds) {
    if (!(seconds > 0) || isLive()) return;
    // The end time is rounded to the nearest tick. At 60 Hz from 0, advancing 0.1 s runs 6 ticks,
    // while 0.005 s rounds to 0 and runs none.
    uint64_t target = static_cast<uint64_t>(std::llround((now_ + seconds) * hz_));
    while (ticks_ < target) tick();
}

}  // namespace plat::ui

namespace {
// The static object below runs this constructor during static initialisation, so these classes are
// set up without waiting for other code to use them.
struct RegisterLayers {
    RegisterLayers() {
        (void)CGColor::class_();
        (void)CGImage::class_();
        (void)CALayer::class_();
        (void)CAGradientLayer::class_();
        (void)CATextLayer::class_();
        (void)CADisplayLink::class_();
    }
} registerLayers;
}  // namespace
