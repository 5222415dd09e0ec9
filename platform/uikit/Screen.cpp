/*
 * Draws a window as a whole device screen, with the status bar and home indicator on top.
 * prepareForDisplay brings the views up to date in a fixed order: mark everything for layout if
 * the appearance changed, lay out, then resolve background colours. renderScreen runs it, turns
 * the window's layers into render nodes, appends the overlay's nodes and rasterises the lot;
 * writeScreenPNG saves that bitmap. The style last prepared is kept on the window itself, as an
 * associated object.
 */
#include <plat/ui/Screen.h>

#include <plat/render/Node.h>
#include <plat/ui/StatusBar.h>

#include <map>

#include "UIKitInternals.h"

namespace plat::ui {

namespace {

// Only the address matters, as the key of the associated object; the value is not read.
const char kPreparedStyleKey = 0;

// Visits a parent before its children. The list of subviews is copied with owning references, so
// fn may add or remove views while the walk is under way.
void forEachView(UIView* view, const std::function<void(UIView*)>& fn) {
    fn(view);
    for (auto& sub : std::vector<UIViewRef>(view->subviews())) forEachView(sub.get(), fn);
}

// Writes the concrete colour for these traits into each layer; views without a background colour
// are left as they are.
void resolveColours(UIView* view, UITraitCollection* traits) {
    forEachView(view, [&](UIView* v) {
        if (UIColor* c = v->backgroundColor())
            v->layer()->setBackgroundColor(c->resolvedColorWithTraitCollection(traits)->CGColor());
    });
}

UITraitCollection* windowTraits(UIWindow* window) { return window->traitCollection(); }

// The status bar and the home indicator, over the window.
CALayerRef overlay(UIWindow* window) {
    const CGRect screen = window->bounds();
    UITraitCollection* traits = windowTraits(window);
    CGColor* ink = UIColor::labelColor()->resolvedColorWithTraitCollection(traits)->CGColor();
    auto root = CALayer::layer();
    root->setFrame(screen);
    root->addSublayer(makeStatusBar(ink, false).get());
    // 20 is the bar height statusBarFrame gives to screens less than 812 points high.
    if (UIApplication::sharedApplication()->statusBarFrame().size.height > 20) {
        // the home indicator of a screen without a home button
        auto home = CALayer::layer();
        const double w = 134, h = 5;
        // Centred, with its lower edge 8 points above the bottom: on a 393 x 852 screen it starts
        // at x 129.5, y 839.
        home->setFrame(CGRectMake((screen.size.width - w) / 2, screen.size.height - 8 - h, w, h));
        home->setCornerRadius(h / 2);
        home->setBackgroundColor(ink);
        root->addSublayer(home.get());
    }
    return root;
}

}  // namespace

objc::strong<UIWindow> makeWindow(UIUserInterfaceStyle style) {
    auto window = objc::make<UIWindow>();
    window->setFrame(UIScreen::mainScreen()->bounds());
    window->setBackgroundColor(UIColor::systemBackgroundColor());
    window->setUserInterfaceStyle(style);
    return window;
}

void prepareForDisplay(UIWindow* window) {
    if (!window) return;
    // Drains the autoreleased objects that layout and colour lookup create, at the end of each
    // call.
    void* pool = objc_autoreleasePoolPush();
    UITraitCollection* traits = windowTraits(window);
    // A new appearance lays out everything again: labels, glyphs and switches take its colours.
    auto* last = objc::cast<NSNumber>(objc_getAssociatedObject(window, &kPreparedStyleKey));
    const long style = traits->userInterfaceStyle();
    // No stored style means the window was not prepared before, which counts as a change. The
    // number is retained by the window and goes away with it.
    if (!last || last->integerValue() != style) {
        forEachView(window, [](UIView* v) { v->setNeedsLayout(); });
        objc_setAssociatedObject(window, &kPreparedStyleKey, NSNumber::numberWithInteger(style).get(),
                                 OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    }
    // Not every root view controller has layoutPages, so it is asked first; sending it unasked
    // would fail on the others.
    if (UIViewController* root = plat::ui::rootViewController(window))
        if (objc::send<bool>(static_cast<id>(root), "respondsToSelector:"_sel, "layoutPages"_sel))
            objc::send<void>(static_cast<id>(root), "layoutPages"_sel);
    // Layout may show new views that need layout in turn (a table's new cells); a few
    // rounds settle any sane tree, and a view that keeps asking cannot hang the app.
    for (int round = 0; round < 4; ++round) {
        // Looks at the whole tree, since a view deep down may need layout when the window does
        // not. A settled tree leaves the loop without a layout pass.
        bool pending = false;
        forEachView(window, [&](UIView* v) { pending = pending || v->needsLayout(); });
        if (!pending) break;
        window->layoutIfNeeded();
    }
    // Comes after layout so that views created during layout get their colours too.
    resolveColours(window, traits);
    objc_autoreleasePoolPop(pool);
}

std::shared_ptr<plat::render::Bitmap> renderScreen(UIWindow* window, double scale) {
    if (!window) return nullptr;
    prepareForDisplay(window);
    void* pool = objc_autoreleasePoolPush();
    auto tree = UIKitInternals::renderTree(window->layer());
    // Appended last, so the bars are drawn over the window's own content.
    tree->sublayers.push_back(UIKitInternals::renderTree(overlay(window)));
    // A scale of zero or less means the main screen's own scale.
    auto bitmap = plat::render::render(*tree, scale > 0 ? scale : UIScreen::mainScreen()->scale());
    objc_autoreleasePoolPop(pool);
    // The bitmap is held by a shared pointer, so it outlives the pool drained above.
    return bitmap;
}

plat::Result<void> writeScreenPNG(UIWindow* window, const std::string& hostPath, double scale) {
    auto bitmap = renderScreen(window, scale);
    if (!bitmap) return plat::Result<void>::failure("the screen could not be drawn");
    if (!bitmap->savePNG(hostPath)) return plat::Result<void>::failure("cannot write " + hostPath);
    return {};
}

}  // namespace plat::ui
