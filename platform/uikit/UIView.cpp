// Views: the tree, its layers, and the appearance each view sees.
#include <UIKit/UIView.h>
#include <UIKit/UIWindow.h>

#include <algorithm>

#include "UIKitInternals.h"

namespace {
// One kept collection per style: views ask for their traits at every icon update.
UITraitCollection* traitsFor(UIUserInterfaceStyle style) {
    // Released from their owning references and never freed, so the raw pointers handed out stay
    // valid and repeated calls return the same object. Any style other than dark yields the light
    // collection.
    static UITraitCollection* light =
        UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleLight).release();
    static UITraitCollection* dark =
        UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleDark).release();
    return style == UIUserInterfaceStyleDark ? dark : light;
}
}  // namespace

UIView::UIView() : layer_(CALayer::layer()) {}

// Subviews can outlive this view if someone else holds them. Their superview_ does not own its
// target, so it must be cleared or a later walk up the tree would reach freed memory.
UIView::~UIView() {
    for (auto& v : subviews_) v->superview_ = nullptr;
}

// A pure move leaves subviews alone, since their frames are relative to this view. The old size is
// read before the layer changes, because resizeSubviews needs it to compare with the new one.
void UIView::setFrame(CGRect f) {
    objc::assertMainThread();
    CGSize old = layer_->frame().size;
    layer_->setFrame(f);
    if (!CGSizeEqualToSize(old, f.size)) resizeSubviews(old);
}

// Climbs to the root of the tree and returns it if it is a window, otherwise null. A window
// therefore returns itself.
UIWindow* UIView::window() const {
    const UIView* v = this;
    while (v->superview_) v = v->superview_;
    return objc::cast<UIWindow>(const_cast<UIView*>(v));
}

// Also moves a view that already has a parent. The index counts positions after the view has left
// its old place: with A, B, C as subviews, inserting A at 2 gives B, C, A. Indexes out of range
// are clamped, which addSubview relies on when it re-adds an existing child. Null and the view
// itself are ignored.
void UIView::insertSubviewAtIndex(UIView* v, long index) {
    objc::assertMainThread();
    if (!v || v == this) return;
    // The old parent's list may hold the last reference, and erasing the entry would then destroy
    // the view.
    UIViewRef keep(v);
    if (v->superview_) {
        auto& siblings = v->superview_->subviews_;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [&](auto& r) { return r.get() == v; }),
                       siblings.end());
    }
    long n = static_cast<long>(subviews_.size());
    index = std::clamp(index, 0L, n);
    subviews_.insert(subviews_.begin() + index, keep);
    v->superview_ = this;
    // The view's layer sits among its siblings' layers in the same order, after this
    // view's own sublayers that belong to no view.
    const auto& list = layer_->sublayerList();
    // Starts at the end and moves forward to the layer of the next sibling that has one in the
    // list. With sublayers X, A, B, where X belongs to no view, a new view inserted between A and
    // B finds B at 2 and goes in there.
    long layerIndex = static_cast<long>(list.size());
    for (long i = index + 1; i < static_cast<long>(subviews_.size()); ++i) {
        auto it = std::find_if(list.begin(), list.end(), [&](auto& l) { return l.get() == subviews_[i]->layer(); });
        if (it != list.end()) {
            layerIndex = it - list.begin();
            break;
        }
    }
    v->layer_->removeFromSuperlayer();
    layer_->insertSublayerAtIndex(v->layer_.get(),
                                  static_cast<unsigned>(std::min<long>(layerIndex, static_cast<long>(list.size()))));
}

void UIView::addSubview(UIView* v) { insertSubviewAtIndex(v, static_cast<long>(subviews_.size())); }

// Does nothing unless v is a direct subview. The extra reference keeps it alive between erase and
// insert.
void UIView::sendSubviewToBack(UIView* v) {
    objc::assertMainThread();
    if (!v || v->superview_ != this) return;
    UIViewRef keep(v);
    subviews_.erase(std::remove_if(subviews_.begin(), subviews_.end(), [&](auto& r) { return r.get() == v; }),
                    subviews_.end());
    subviews_.insert(subviews_.begin(), keep);
    layer_->insertSublayerAtIndex(v->layer_.get(), 0);
}

// Moves the view to the end of both the subview list and the layer list. The two must agree in
// order, since insertSubviewAtIndex finds its layer position through later siblings.
void UIView::bringSubviewToFront(UIView* v) {
    objc::assertMainThread();
    if (!v || v->superview_ != this) return;
    UIViewRef keep(v);
    subviews_.erase(std::remove_if(subviews_.begin(), subviews_.end(), [&](auto& r) { return r.get() == v; }),
                    subviews_.end());
    subviews_.push_back(keep);
    layer_->addSublayer(v->layer_.get());
}

void UIView::removeFromSuperview() {
    objc::assertMainThread();
    UIView* parent = superview_;
    if (!parent) return;
    // The parent's list may own the last reference; without this one, the erase could destroy the
    // object while its layer still has to be detached.
    UIViewRef keep(this);
    superview_ = nullptr;
    auto& list = parent->subviews_;
    list.erase(std::remove_if(list.begin(), list.end(), [&](auto& r) { return r.get() == this; }), list.end());
    layer_->removeFromSuperlayer();
}

void UIView::setBackgroundColor(UIColor* c) {
    background_ = c;
    // The layer receives its colour once, at this call. Code that needs it to follow the
    // appearance has to set it again, as the table cell does on each layout pass.
    layer_->setBackgroundColor(c ? c->CGColor() : nullptr);
}

void UIView::setHidden(bool h) { layer_->setHidden(h); }
void UIView::setAlpha(double a) { layer_->setOpacity(static_cast<float>(std::clamp(a, 0.0, 1.0))); }

// The nearest override on the way up wins, starting with the view's own. Without one, the root
// window's traits apply, and a tree with no window or a window without traits counts as light.
UITraitCollection* UIView::traitCollection() const {
    const UIView* v = this;
    while (true) {
        if (v->override_ != UIUserInterfaceStyleUnspecified) return traitsFor(v->override_);
        if (!v->superview_) break;
        v = v->superview_;
    }
    if (auto* w = objc::cast<UIWindow>(const_cast<UIView*>(v)); w && UIKitInternals::windowTraits(w))
        return UIKitInternals::windowTraits(w);
    return traitsFor(UIUserInterfaceStyleLight);
}

// Compares the effective style before and after. Forcing dark inside a parent that is already dark
// changes nothing visible, so no messages go out.
void UIView::setOverrideUserInterfaceStyle(UIUserInterfaceStyle style) {
    objc::assertMainThread();
    UITraitCollectionRef previous = traitCollection();
    override_ = style;
    if (traitCollection()->userInterfaceStyle() == previous->userInterfaceStyle()) return;
    UIKitInternals::sendTraitChange(this, previous.get());
}

// Tells the view first, then its descendants. A child with its own override is skipped together
// with its subtree, because the style it sees has not changed.
void UIKitInternals::sendTraitChange(UIView* view, UITraitCollection* previous) {
    objc::send<void>(static_cast<id>(view), "traitCollectionDidChange:"_sel, static_cast<id>(previous));
    // Loops over a copy, since a handler may add or remove subviews; the copied references also
    // keep them alive meanwhile.
    for (auto& v : std::vector<UIViewRef>(view->subviews_))
        if (v->override_ == UIUserInterfaceStyleUnspecified) sendTraitChange(v.get(), previous);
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
    const auto& subviews = static_cast<UIView*>(self)->subviews();
    // The caller gets a separate array, so later changes to the tree do not alter it.
    return objc::autoreleased(
        NSArray::arrayWithObjects(std::vector<objc::strong<NSObject>>(subviews.begin(), subviews.end())));
}
// An empty base handler, so sendTraitChange can message any view without checking whether its
// class implements this.
static void view_traitChange(id, SEL, id) {}
static id view_initWithFrame(id self, SEL, CGRect f) {
    // Goes through the message so that a subclass's setFrame: also applies during initialisation.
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
    objc::addMethod<&UIView::overrideUserInterfaceStyle>(c, "overrideUserInterfaceStyle");
    objc::addMethod<&UIView::setOverrideUserInterfaceStyle>(c, "setOverrideUserInterfaceStyle:");
    objc::addFunction(c, "traitCollection", &view_traits);
    objc::addFunction(c, "traitCollectionDidChange:", &view_traitChange);
})

namespace {
// Registers the class during static initialisation, before anything has to ask for it from C++.
struct RegisterView {
    RegisterView() { (void)UIView::class_(); }
} registerView;
}  // namespace
