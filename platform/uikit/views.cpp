// Colours, images, fonts, traits, the screen and views.
#include <UIKit/UIKit.h>
#include <plat/render/Bitmap.h>
#include <plat/render/Node.h>
#include <plat/render/Text.h>
#include <platform/device.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

// ---- UIColor ---------------------------------------------------------------------

UIColorRef UIColor::colorWithRed(double r, double g, double b, double a) {
    auto c = objc::make<UIColor>();
    c->cg_ = ::CGColor::make(r, g, b, a);
    return c;
}

// Gives up the reference with release(), so the static pointer that receives the colour holds it
// for the life of the process. Callers of the named colours share one object and must not release
// it.
static UIColor* keptColor(double r, double g, double b, double a) {
    return UIColor::colorWithRed(r, g, b, a).release();
}
UIColor* UIColor::clearColor() {
    static UIColor* c = keptColor(0, 0, 0, 0);
    return c;
}
UIColor* UIColor::redColor() {
    static UIColor* c = keptColor(1, 0, 0, 1);
    return c;
}
UIColor* UIColor::darkGrayColor() {
    static UIColor* c = keptColor(1.0 / 3, 1.0 / 3, 1.0 / 3, 1);
    return c;
}
UIColor* UIColor::whiteColor() {
    static UIColor* c = keptColor(1, 1, 1, 1);
    return c;
}
UIColor* UIColor::blackColor() {
    static UIColor* c = keptColor(0, 0, 0, 1);
    return c;
}

bool UIColor::getRed(double* r, double* g, double* b, double* a) const {
    // A colour without a CGColor reports false and writes nothing, so callers must set their
    // variables beforehand. Each output pointer may be null when that component is not wanted.
    if (!cg_) return false;
    if (r) *r = cg_->r;
    if (g) *g = cg_->g;
    if (b) *b = cg_->b;
    if (a) *a = cg_->a;
    return true;
}

static id color_CGColor(id self, SEL) { return static_cast<UIColor*>(self)->CGColor(); }
// Objective-C callers receive an autoreleased object, while C++ callers of colorWithRed get an
// owning reference.
static id color_withRGBA(id, SEL, double r, double g, double b, double a) {
    return objc::autoreleased(UIColor::colorWithRed(r, g, b, a));
}
static NSString* color_description(id self, SEL) {
    auto* c = static_cast<UIColor*>(self)->CGColor();
    return ns::str(ns::formatString("UIExtendedSRGBColorSpace %g %g %g %g", {c->r, c->g, c->b, c->a}));
}

MV_OBJC_IMPLEMENT(UIColor, NSObject, [](Class c) {
    // Class methods are added to the metaclass and instance methods to the class itself; a factory
    // added to c would only be found on an existing colour.
    Class meta = object_getClass(reinterpret_cast<id>(c));
    objc::addFunction(meta, "colorWithRed:green:blue:alpha:", &color_withRGBA);
    objc::addFunction(
        meta, "clearColor", +[](id, SEL) -> id { return UIColor::clearColor(); });
    objc::addFunction(
        meta, "redColor", +[](id, SEL) -> id { return UIColor::redColor(); });
    objc::addFunction(
        meta, "darkGrayColor", +[](id, SEL) -> id { return UIColor::darkGrayColor(); });
    objc::addFunction(c, "CGColor", &color_CGColor);
    objc::addFunction(c, "description", &color_description);
})

// ---- UIImage ---------------------------------------------------------------------

UIImageRef UIImage::imageWithContentsOfFile(const NSString* path) {
    if (!path) return nullptr;
    // Read through the device so the image cannot come from outside it.
    int fd = plat::device::open(path->str(), O_RDONLY);
    if (fd < 0) return nullptr;
    // The loader takes a path, so it is given the descriptor's own: descriptor 7 becomes
    // "/proc/self/fd/7", which leads to the very file the device opened. The descriptor must stay
    // open until loading ends.
    auto bitmap = plat::render::Bitmap::loadPNG("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    // Tested after the close, so a file that fails to decode does not leak its descriptor.
    if (!bitmap) return nullptr;
    // A file named "@2x" or "@3x" holds that many pixels per point.
    double scale = path->hasSuffix("@3x.png") ? 3 : path->hasSuffix("@2x.png") ? 2 : 1;
    auto image = imageWithBitmap(std::move(bitmap), scale);
    // Only images read from a file get a source path; those made directly from a bitmap leave it
    // unset.
    if (image) image->sourcePath_ = NSString::string(path->str());
    return image;
}

UIImageRef UIImage::imageWithBitmap(std::shared_ptr<const plat::render::Bitmap> bitmap, double scale) {
    if (!bitmap) return nullptr;
    auto img = objc::make<UIImage>();
    img->cg_ = ::CGImage::make(std::move(bitmap));
    // Zero, negative and NaN scales all fail the test and become 1, which keeps size() from
    // dividing by zero.
    img->scale_ = scale > 0 ? scale : 1;
    return img;
}

// In points, not pixels: a 120 by 80 pixel bitmap at scale 2 is 60 by 40. An image without a
// CGImage has zero size.
CGSize UIImage::size() const { return cg_ ? CGSizeMake(cg_->width() / scale_, cg_->height() / scale_) : CGSize{}; }

std::shared_ptr<const plat::render::Bitmap> UIImage::bitmap() const { return cg_ ? cg_->bitmap : nullptr; }

static id image_CGImage(id self, SEL) { return static_cast<UIImage*>(self)->CGImage(); }
static id image_withContentsOfFile(id, SEL, id path) {
    return objc::autoreleased(UIImage::imageWithContentsOfFile(objc::cast<NSString>(path)));
}

MV_OBJC_IMPLEMENT(UIImage, NSObject, [](Class c) {
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "imageWithContentsOfFile:", &image_withContentsOfFile);
    objc::addFunction(c, "CGImage", &image_CGImage);
    objc::addMethod<&UIImage::size>(c, "size");
})

// ---- traits, screen, fonts --------------------------------------------------------------

objc::strong<UITraitCollection> UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyle s) {
    auto t = objc::make<UITraitCollection>();
    t->style_ = s;
    return t;
}
MV_OBJC_IMPLEMENT(UITraitCollection, NSObject,
                  [](Class c) { objc::addMethod<&UITraitCollection::userInterfaceStyle>(c, "userInterfaceStyle"); })

UIScreen* UIScreen::mainScreen() {
    // One screen for the whole process, created on first use and never freed; configure() changes
    // it in place, so pointers to it stay valid.
    static UIScreen* screen = objc::make<UIScreen>().release();
    return screen;
}
void UIScreen::configure(CGSize points, double scale, long fps) {
    // The size is taken as given on every call, even when the scale or the rate beside it is
    // refused.
    bounds_ = CGRectMake(0, 0, points.width, points.height);
    if (scale > 0) scale_ = scale;
    if (fps > 0) fps_ = fps;
}
MV_OBJC_IMPLEMENT(UIScreen, NSObject, [](Class c) {
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)), "mainScreen", +[](id, SEL) -> id { return UIScreen::mainScreen(); });
    objc::addMethod<&UIScreen::scale>(c, "scale");
    objc::addMethod<&UIScreen::bounds>(c, "bounds");
})

objc::strong<UIFont> UIFont::systemFontOfSize(double size) {
    auto f = objc::make<UIFont>();
    f->size_ = size;
    return f;
}
objc::strong<UIFont> UIFont::boldSystemFontOfSize(double size) {
    // systemFontOfSize makes a new font on each call, so turning on bold here cannot change a font
    // somebody else holds.
    auto f = systemFontOfSize(size);
    f->bold_ = true;
    return f;
}
const std::string& UIFont::familyName() const {
    // DejaVu Sans stands in for the device's system font; it is on every machine.
    static const std::string family = "DejaVu Sans";
    return family;
}

CGSize UIMeasureText(const std::string& utf8, const UIFont* font) {
    // No font gives a zero size, as does a point size that is not finite and positive, which
    // measureText refuses. The text is laid out as one line, so a newline never adds height. One
    // layout unit is one point, so the result needs no scaling by the screen.
    if (!font) return {};
    plat::render::Font f;
    f.family = font->familyName();
    f.pointSize = font->pointSize();
    f.bold = font->isBold();
    auto s = plat::render::measureText(utf8, f);
    return CGSizeMake(s.w, s.h);
}

MV_OBJC_IMPLEMENT(UIFont, NSObject, [](Class c) {
    Class meta = object_getClass(reinterpret_cast<id>(c));
    objc::addFunction(
        meta,
        "systemFontOfSize:", +[](id, SEL, double s) -> id { return objc::autoreleased(UIFont::systemFontOfSize(s)); });
    objc::addFunction(
        meta, "boldSystemFontOfSize:", +[](id, SEL, double s) -> id {
            return objc::autoreleased(UIFont::boldSystemFontOfSize(s));
        });
    objc::addMethod<&UIFont::pointSize>(c, "pointSize");
})

// ---- UIView ----------------------------------------------------------------------------

UIView::UIView() : layer_(CALayer::layer()) {}

UIView::~UIView() {
    // Subviews can outlive this view when someone else holds them. Their superview_ does not keep
    // the parent alive, so it must be cleared, or window() would later walk into freed memory.
    for (auto& v : subviews_) v->superview_ = nullptr;
}

void UIView::setFrame(CGRect f) {
    // The frame lives in the layer, so the old size has to be read before it is overwritten. A
    // pure move leaves the subviews alone; only a change of size reaches resizeSubviews.
    CGSize old = layer_->frame().size;
    layer_->setFrame(f);
    if (!CGSizeEqualToSize(old, f.size)) resizeSubviews(old);
}

UIWindow* UIView::window() const {
    const UIView* v = this;
    while (v->superview_) v = v->superview_;
    // The walk ends at the topmost view, and only that one is tested: a tree whose root is not a
    // UIWindow has no window. Called on a window without a superview, it returns that window.
    return objc::cast<UIWindow>(const_cast<UIView*>(v));
}

void UIView::notifyWindowChange() {
    // A view hears of the change before its subviews do.
    if (movedToWindow) movedToWindow(this);
    // Walks a copy because a callback may add or remove subviews, which would invalidate iterators
    // into the live list. The copied references also keep each view alive until its turn.
    for (auto& v : std::vector<UIViewRef>(subviews_)) v->notifyWindowChange();
}

void UIView::insertSubviewAtIndex(UIView* v, long index) {
    if (!v || v == this) return;
    // The old parent may hold the only other reference, so without this one the erase below could
    // destroy the view in the middle of the move.
    UIViewRef keep(v);
    if (v->superview_) {
        auto& siblings = v->superview_->subviews_;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [&](auto& r) { return r.get() == v; }),
                       siblings.end());
    }
    // Counted after the view has left its old parent, which may be this one. Adding again the
    // first of three subviews passes index 3, but only two remain, so the clamp makes it 2 and the
    // view ends up last.
    long n = static_cast<long>(subviews_.size());
    index = std::clamp(index, 0L, n);
    subviews_.insert(subviews_.begin() + index, keep);
    v->superview_ = this;
    // The view's layer sits among its siblings' layers in the same order, after this
    // view's own sublayers that belong to no view.
    long layerIndex = static_cast<long>(layer_->sublayerList().size());
    for (long i = index + 1; i < static_cast<long>(subviews_.size()); ++i) {
        auto& list = layer_->sublayerList();
        auto it = std::find_if(list.begin(), list.end(), [&](auto& l) { return l.get() == subviews_[i]->layer(); });
        if (it != list.end()) {
            layerIndex = it - list.begin();
            break;
        }
    }
    v->layer_->removeFromSuperlayer();
    // Removing the layer may have shortened this very list, so the index is limited to its present
    // length: with three layers, an index of 3 becomes 2 once one of them is taken out.
    layer_->insertSublayerAtIndex(v->layer_.get(), static_cast<unsigned>(std::min<long>(
                                                       layerIndex, static_cast<long>(layer_->sublayerList().size()))));
    // Comes last, when superview_ and the layers are in place, so callbacks that ask for window()
    // get the new one. A move from another parent is reported once, with no separate call for
    // leaving.
    v->notifyWindowChange();
}

void UIView::addSubview(UIView* v) { insertSubviewAtIndex(v, static_cast<long>(subviews_.size())); }

void UIView::sendSubviewToBack(UIView* v) {
    // Only a direct subview can be reordered; anything else is ignored. The view stays in the same
    // window, so no window change is reported.
    if (!v || v->superview_ != this) return;
    UIViewRef keep(v);
    subviews_.erase(std::remove_if(subviews_.begin(), subviews_.end(), [&](auto& r) { return r.get() == v; }),
                    subviews_.end());
    subviews_.insert(subviews_.begin(), keep);
    layer_->insertSublayerAtIndex(v->layer_.get(), 0);
}

void UIView::bringSubviewToFront(UIView* v) {
    if (!v || v->superview_ != this) return;
    // Holds the view while it is briefly in no list, between the erase and the push_back.
    UIViewRef keep(v);
    subviews_.erase(std::remove_if(subviews_.begin(), subviews_.end(), [&](auto& r) { return r.get() == v; }),
                    subviews_.end());
    subviews_.push_back(keep);
    layer_->addSublayer(v->layer_.get());
}

void UIView::removeFromSuperview() {
    UIView* parent = superview_;
    if (!parent) return;
    // The parent's list may hold the last reference to this view; without this one, the erase
    // would destroy the object while its own method is still running.
    UIViewRef keep(this);
    superview_ = nullptr;
    auto& list = parent->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(), [&](auto& r) { return r.get() == this; }), list.end());
    layer_->removeFromSuperlayer();
    // Runs after superview_ is cleared, so callbacks in this subtree already see it detached from
    // the old window.
    notifyWindowChange();
}

void UIView::setBackgroundColor(UIColor* c) {
    // The view keeps the UIColor while the layer gets only its CGColor. Passing null clears both.
    background_ = c;
    layer_->setBackgroundColor(c ? c->CGColor() : nullptr);
}

void UIView::setHidden(bool h) { layer_->setHidden(h); }
// Out-of-range values are clamped, so 1.5 is stored as 1 and -0.2 as 0.
void UIView::setAlpha(double a) { layer_->setOpacity(static_cast<float>(std::clamp(a, 0.0, 1.0))); }

UITraitCollection* UIView::traitCollection() const {
    // A window's own traits apply to every view below it. A detached view, or one in a window
    // whose style was never set, gets a shared light collection.
    if (UIWindow* w = window(); w && w->traits_) return w->traits_.get();
    static UITraitCollection* light =
        UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleLight).release();
    return light;
}

static id view_layer(id self, SEL) { return static_cast<UIView*>(self)->layer(); }
static id view_superview(id self, SEL) { return static_cast<UIView*>(self)->superview(); }
static id view_window(id self, SEL) { return static_cast<UIView*>(self)->window(); }
static id view_traits(id self, SEL) { return static_cast<UIView*>(self)->traitCollection(); }
static void view_addSubview(id self, SEL, id v) { static_cast<UIView*>(self)->addSubview(objc::cast<UIView>(v)); }
static void view_sendToBack(id self, SEL, id v) {
    static_cast<UIView*>(self)->sendSubviewToBack(objc::cast<UIView>(v));
}
static void view_setBackground(id self, SEL, id c) {
    static_cast<UIView*>(self)->setBackgroundColor(objc::cast<UIColor>(c));
}
static id view_subviews(id self, SEL) {
    // Builds a new array on each call, so a caller may add or remove subviews while going through
    // it.
    auto a = NSArray::array();
    for (auto& v : static_cast<UIView*>(self)->subviews()) a->items_.emplace_back(v.get());
    return objc::autoreleased(a);
}
// Does nothing, but must exist: sendTraitChange messages every view in the tree, including those
// whose class does not override it.
static void view_traitChange(id, SEL, id) {}
static id view_initWithFrame(id self, SEL, CGRect f) {
    // Sent as a message rather than called directly, so that a subclass's own setFrame: takes part
    // in initialisation.
    objc::send<void>(self, "setFrame:"_sel, f);
    return self;
}

MV_OBJC_IMPLEMENT(UIView, NSObject, [](Class c) {
    objc::addFunction(c, "initWithFrame:", &view_initWithFrame);
    objc::addFunction(c, "layer", &view_layer);
    objc::addMethod<&UIView::frame>(c, "frame");
    objc::addMethod<&UIView::setFrame>(c, "setFrame:");
    objc::addMethod<&UIView::bounds>(c, "bounds");
    objc::addFunction(c, "superview", &view_superview);
    objc::addFunction(c, "window", &view_window);
    objc::addFunction(c, "subviews", &view_subviews);
    objc::addFunction(c, "addSubview:", &view_addSubview);
    objc::addFunction(c, "sendSubviewToBack:", &view_sendToBack);
    objc::addMethod<&UIView::removeFromSuperview>(c, "removeFromSuperview");
    objc::addFunction(c, "setBackgroundColor:", &view_setBackground);
    objc::addMethod<&UIView::setClipsToBounds>(c, "setClipsToBounds:");
    objc::addMethod<&UIView::clipsToBounds>(c, "clipsToBounds");
    objc::addMethod<&UIView::setUserInteractionEnabled>(c, "setUserInteractionEnabled:");
    objc::addMethod<&UIView::isUserInteractionEnabled>(c, "isUserInteractionEnabled");
    objc::addMethod<&UIView::setHidden>(c, "setHidden:");
    objc::addMethod<&UIView::isHidden>(c, "isHidden");
    objc::addMethod<&UIView::setAlpha>(c, "setAlpha:");
    objc::addMethod<&UIView::alpha>(c, "alpha");
    objc::addFunction(c, "traitCollection", &view_traits);
    objc::addFunction(c, "traitCollectionDidChange:", &view_traitChange);
})

void UIImageView::setImage(UIImage* image) {
    image_ = image;
    layer_->setContents(image ? image->CGImage() : nullptr);
    // The layer needs the image's pixels per point alongside its contents. With no image there is
    // nothing to scale, and the previous value stays.
    if (image) layer_->setContentsScale(image->scale());
}
static id imageView_image(id self, SEL) { return static_cast<UIImageView*>(self)->image(); }
static void imageView_setImage(id self, SEL, id i) {
    static_cast<UIImageView*>(self)->setImage(objc::cast<UIImage>(i));
}
MV_OBJC_IMPLEMENT(UIImageView, UIView, [](Class c) {
    objc::addFunction(c, "image", &imageView_image);
    objc::addFunction(c, "setImage:", &imageView_setImage);
})

void UIWindow::setUserInterfaceStyle(UIUserInterfaceStyle style) {
    // Holds the old traits past their replacement, since every view is handed them below. A window
    // with none yet counts as light, in line with what traitCollection() answers.
    objc::strong<UITraitCollection> previous =
        traits_ ? traits_ : UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleLight);
    // Setting the same style again does nothing, except the first time: choosing light on a new
    // window still stores traits and tells the views.
    if (previous->style_ == style && traits_) return;
    traits_ = UITraitCollection::traitCollectionWithUserInterfaceStyle(style);
    // Sent after traits_ is replaced, so a view that reads traitCollection() in its handler sees
    // the new style and can compare it with the previous one.
    plat::ui::sendTraitChange(this, previous.get());
}
MV_OBJC_IMPLEMENT(UIWindow, UIView, [](Class) {})

namespace plat::ui {

void sendTraitChange(UIView* view, UITraitCollection* previous) {
    if (!view) return;
    // The view is told first, then its subviews, depth first. Sending a message lets overrides in
    // subclasses run.
    objc::send<void>(static_cast<id>(view), "traitCollectionDidChange:"_sel, static_cast<id>(previous));
    // Goes through a copy, since a handler may rearrange the subviews.
    for (auto& v : std::vector<UIViewRef>(view->subviews())) sendTraitChange(v.get(), previous);
}

std::shared_ptr<plat::render::Bitmap> renderView(UIView* root, double scale) {
    if (!root) return nullptr;
    auto tree = root->layer()->renderTree();
    return plat::render::render(*tree, scale);
}

bool writePNG(UIView* root, double scale, const std::string& hostPath) {
    auto bitmap = renderView(root, scale);
    // When there is no bitmap, the result is false and no save is attempted.
    return bitmap && bitmap->savePNG(hostPath);
}

}  // namespace plat::ui

namespace {
// Its constructor asks for each class while the program loads, instead of leaving that to the
// first use of each.
struct RegisterViews {
    RegisterViews() {
        (void)UIColor::class_();
        (void)UIImage::class_();
        (void)UITraitCollection::class_();
        (void)UIScreen::class_();
        (void)UIFont::class_();
        (void)UIView::class_();
        (void)UIImageView::class_();
        (void)UIWindow::class_();
    }
} registerViews;
}  // namespace
