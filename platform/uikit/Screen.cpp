/*
 * Turns a window into a picture of the whole screen. prepareForDisplay() first brings layout and
 * colours up to date for the window's appearance, then renderScreen() builds the render tree, puts
 * the status bar and home indicator on top and rasterises it; writeScreenPNG() saves the result.
 * The order matters, because the render tree is read from the layers as they stand at that moment.
 * The last appearance prepared is remembered on the window itself, so a change of style can be
 * noticed on the next call.
 */
#include <plat/ui/Screen.h>

#include <Foundation/NSCalendar.h>
#include <QuartzCore/CAShapeLayer.h>
#include <plat/render/Node.h>

#include <cstdio>
#include <map>

#include "TextMeasure.h"
#include "UIKitInternals.h"

namespace plat::ui {

namespace {

// Only the address serves as the key of the associated object; the value is not read.
const char kPreparedStyleKey = 0;

// Visits a view before its subviews. The list of subviews is copied first, so fn may add or remove
// views without upsetting the loop, and the copied references keep them alive meanwhile.
void forEachView(UIView* view, const std::function<void(UIView*)>& fn) {
    fn(view);
    for (auto& sub : std::vector<UIViewRef>(view->subviews())) forEachView(sub.get(), fn);
}

// A layer holds a plain CGColor that knows nothing of light and dark, so the view's colour is
// resolved here and the outcome written to the layer. Views without a background colour are left
// as they are.
void resolveColours(UIView* view, UITraitCollection* traits) {
    forEachView(view, [&](UIView* v) {
        if (UIColor* c = v->backgroundColor())
            v->layer()->setBackgroundColor(c->resolvedColorWithTraitCollection(traits)->CGColor());
    });
}

UITraitCollection* windowTraits(UIWindow* window) { return window->traitCollection(); }

// Releases the path at the end of the enclosing block. It must not be copied, since both copies
// would release the same path.
struct PathOwner {
    CGMutablePathRef p = CGPathCreateMutable();
    ~PathOwner() { CGPathRelease(p); }
};

// A null fill or stroke colour leaves that part undrawn, so one helper serves both outlines and
// solid shapes.
objc::strong<CAShapeLayer> shape(CGPathRef path, CGColor* fill, CGColor* stroke, double width) {
    auto s = CAShapeLayer::layer();
    s->setPath(path);
    s->setFillColor(fill);
    s->setStrokeColor(stroke);
    s->setLineWidth(width);
    return s;
}

std::string clockText() {
    auto components =
        NSCalendar::currentCalendar()->components(NSCalendarUnitHour | NSCalendarUnitMinute, NSDate::date().get());
    long hour = components ? components->hour() : 9, minute = components ? components->minute() : 41;
    char buf[16];
    // Twelve-hour time without AM or PM: hour 0 gives 12, and 15:07 gives "3:07". Without calendar
    // components the text is 9:41.
    std::snprintf(buf, sizeof buf, "%ld:%02ld", hour % 12 == 0 ? 12 : hour % 12, minute);
    return buf;
}

// The status bar (clock, signal, Wi-Fi, battery) and the home indicator, over the window.
CALayerRef overlay(UIWindow* window) {
    const CGRect screen = window->bounds();
    UITraitCollection* traits = windowTraits(window);
    // Black in the light appearance and white in the dark one, so the symbols stand out against
    // the system background.
    CGColor* ink = UIColor::labelColor()->resolvedColorWithTraitCollection(traits)->CGColor();
    const double barHeight = UIApplication::sharedApplication()->statusBarFrame().size.height;
    auto root = CALayer::layer();
    root->setFrame(screen);

    // The vertical centre shared by all symbols in the bar: a 44-point bar gives 44 / 2 + 3 = 25,
    // a 20-point bar gives 10.
    const double mid = barHeight > 20 ? barHeight / 2 + 3 : 10;  // the row of the notch's ears
    auto clock = CATextLayer::layer();
    clock->setString(ns::str(clockText()));
    clock->setFontSize(barHeight > 20 ? 16 : 12);
    clock->setBoldFont(true);
    clock->setForegroundColor(ink);
    clock->setAlignmentMode(kCAAlignmentCenter);
    // Measuring one digit gives the line height, which lets the frame below be centred on mid.
    const double clockH = plat::ui::detail::measureLine("9", UIFont::boldSystemFontOfSize(clock->fontSize())).height;
    clock->setFrame(CGRectMake(barHeight > 20 ? 24 : 6, mid - clockH / 2, barHeight > 20 ? 60 : 40, clockH));
    if (barHeight <= 20) clock->setAlignmentMode(kCAAlignmentLeft);
    root->addSublayer(clock.get());

    // x is the left edge of what has been drawn so far and moves from right to left. On a
    // 375-point screen with a tall bar it starts at 345; the battery and its gap bring it to 314,
    // the Wi-Fi symbol to 293 and the signal bars to 276.2.
    double x = screen.size.width - (barHeight > 20 ? 30 : 8);
    {  // battery: outline, charge and nub
        const double w = 25, h = 12;
        x -= w;
        PathOwner outline, charge, nub;
        CGPathAddRoundedRect(outline.p, nullptr, CGRectMake(x + 0.5, mid - h / 2 + 0.5, w - 3, h - 1), 3.5, 3.5);
        // The charge is drawn at a fixed 80 percent: 0.8 * 18 = 14.4 points wide.
        CGPathAddRoundedRect(charge.p, nullptr, CGRectMake(x + 2.5, mid - h / 2 + 2.5, (w - 7) * 0.8, h - 5), 1.8, 1.8);
        CGPathAddRoundedRect(nub.p, nullptr, CGRectMake(x + w - 2, mid - 2, 1.5, 4), 0.7, 0.7);
        // The ink comes from a colour made of red, green, blue and alpha, so the first three
        // components can be reused with a lower alpha.
        const CGFloat* v = ink->components();
        auto dim = CGColor::make(v[0], v[1], v[2], 0.4);
        root->addSublayer(shape(outline.p, nullptr, dim.get(), 1));
        root->addSublayer(shape(charge.p, ink, nullptr, 0));
        root->addSublayer(shape(nub.p, dim.get(), nullptr, 0));
        x -= 6;
    }
    {  // Wi-Fi: three arcs and a dot
        const double r = 7.5, cx = x - r, cy = mid + 4.5;
        for (int i = 0; i < 3; ++i) {
            PathOwner arc;
            const double ri = r - i * 3;
            // The two arcs have radii 7.5 and 4.5 and run from -135 to -45 degrees, the upper
            // quarter of a circle where y grows downwards. The last pass draws the dot, which is
            // filled where the arcs are stroked.
            if (i == 2) CGPathAddArc(arc.p, nullptr, cx, cy - 0.5, 1.6, 0, 2 * M_PI, false);
            else CGPathAddArc(arc.p, nullptr, cx, cy, ri, -M_PI * 0.75, -M_PI * 0.25, false);
            auto s = i == 2 ? shape(arc.p, ink, nullptr, 0) : shape(arc.p, nullptr, ink, 2);
            if (i != 2) s->setLineCap(kCALineCapRound);
            root->addSublayer(s.get());
        }
        x -= 2 * r + 6;
    }
    {  // signal: four bars
        const double w = 3, gap = 1.6;
        x -= 4 * w + 3 * gap;
        for (int i = 0; i < 4; ++i) {
            // Heights run 4, 6.4, 8.8 and 11.2. Subtracting h from a fixed baseline at mid + 5.5
            // lines up the feet of the bars.
            const double h = 4 + i * 2.4;
            PathOwner bar;
            CGPathAddRoundedRect(bar.p, nullptr, CGRectMake(x + i * (w + gap), mid + 5.5 - h, w, h), 0.8, 0.8);
            root->addSublayer(shape(bar.p, ink, nullptr, 0));
        }
    }
    if (barHeight > 20) {  // the home indicator of a screen without a home button
        auto home = CALayer::layer();
        const double w = 134, h = 5;
        home->setFrame(CGRectMake((screen.size.width - w) / 2, screen.size.height - 8 - h, w, h));
        home->setCornerRadius(h / 2);
        home->setBackgroundColor(ink);
        root->addSublayer(home.get());
    }
    return root;
}

}  // namespace

// The background is a dynamic system colour, so it follows the style set here once
// prepareForDisplay() resolves it.
objc::strong<UIWindow> makeWindow(UIUserInterfaceStyle style) {
    auto window = objc::make<UIWindow>();
    window->setFrame(UIScreen::mainScreen()->bounds());
    window->setBackgroundColor(UIColor::systemBackgroundColor());
    window->setUserInterfaceStyle(style);
    return window;
}

// Marks, lays out and then colours the window's views; a null window is ignored. The pool frees
// the temporary objects of each call instead of leaving them to the caller's pool.
void prepareForDisplay(UIWindow* window) {
    if (!window) return;
    void* pool = objc_autoreleasePoolPush();
    UITraitCollection* traits = windowTraits(window);
    // A new appearance lays out everything again: labels, glyphs and switches take its colours.
    auto* last = objc::cast<NSNumber>(objc_getAssociatedObject(window, &kPreparedStyleKey));
    const long style = traits->userInterfaceStyle();
    // The first call finds no stored style and so lays out everything as well.
    if (!last || last->integerValue() != style) {
        forEachView(window, [](UIView* v) { v->setNeedsLayout(); });
        objc_setAssociatedObject(window, &kPreparedStyleKey, NSNumber::numberWithInteger(style).get(),
                                 OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    }
    // Only a root controller that implements layoutPages is asked. This comes before the rounds
    // below, so that views it marks for layout are settled there.
    if (UIViewController* root = plat::ui::rootViewController(window))
        if (objc::send<bool>(static_cast<id>(root), "respondsToSelector:"_sel, "layoutPages"_sel))
            objc::send<void>(static_cast<id>(root), "layoutPages"_sel);
    // Layout may show new views that need layout in turn (a table's new cells); a few
    // rounds settle any sane tree, and a view that keeps asking cannot hang the app.
    for (int round = 0; round < 4; ++round) {
        bool pending = false;
        forEachView(window, [&](UIView* v) { pending = pending || v->needsLayout(); });
        if (!pending) break;
        window->layoutIfNeeded();
    }
    // Has to follow layout, or views created during the rounds would miss their resolved colours.
    resolveColours(window, traits);
    objc_autoreleasePoolPop(pool);
}

std::shared_ptr<plat::render::Bitmap> renderScreen(UIWindow* window, double scale) {
    if (!window) return nullptr;
    prepareForDisplay(window);
    void* pool = objc_autoreleasePoolPush();
    auto tree = UIKitInternals::renderTree(window->layer());
    // Pushed last, so it is drawn above the window's content. It joins only this render tree; the
    // window's own layers stay untouched.
    tree->sublayers.push_back(UIKitInternals::renderTree(overlay(window)));
    // A scale of zero or less means the main screen's own scale.
    auto bitmap = plat::render::render(*tree, scale > 0 ? scale : UIScreen::mainScreen()->scale());
    objc_autoreleasePoolPop(pool);
    return bitmap;
}

plat::Result<void> writeScreenPNG(UIWindow* window, const std::string& hostPath, double scale) {
    auto bitmap = renderScreen(window, scale);
    if (!bitmap) return plat::Result<void>::failure("the screen could not be drawn");
    if (!bitmap->savePNG(hostPath)) return plat::Result<void>::failure("cannot write " + hostPath);
    return {};
}

}  // namespace plat::ui
