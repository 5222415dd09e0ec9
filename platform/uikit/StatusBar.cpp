/*
 * Builds the status bar as a layer tree: the clock on the left, then battery, Wi-Fi and signal
 * drawn from the right edge inwards. All sizes follow from the bar height; above 20 points the
 * larger layout with ears is used. A running x marks the right edge still free, and each block
 * moves it left by its own width, so the order of the blocks decides their places. The result is a
 * snapshot: the time is read once, and nothing here updates it.
 */
#include <Foundation/NSCalendar.h>
#include <QuartzCore/CAShapeLayer.h>
#include <UIKit/UIKit.h>
#include <plat/ui/StatusBar.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace plat::ui {

namespace {

// Releases the path at the end of the scope, after shape() has handed it to a layer, so the layer
// must hold its own copy or reference.
struct PathOwner {
    CGMutablePathRef p = CGPathCreateMutable();
    ~PathOwner() { CGPathRelease(p); }
};

objc::strong<CAShapeLayer> shape(CGPathRef path, CGColor* fill, CGColor* stroke, double width) {
    auto s = CAShapeLayer::layer();
    s->setPath(path);
    s->setFillColor(fill);
    s->setStrokeColor(stroke);
    s->setLineWidth(width);
    return s;
}

// "9:41": the hour of a 12-hour clock without a leading zero, as the device shows it.
std::string clockText() {
    auto components =
        NSCalendar::currentCalendar()->components(NSCalendarUnitHour | NSCalendarUnitMinute, NSDate::date().get());
    // Falls back to 9:41 when the calendar gives no components.
    long hour = components ? components->hour() : 9, minute = components ? components->minute() : 41;
    char buf[16];
    // Hours 0 and 12 both show as 12, and 13:05 becomes "1:05".
    std::snprintf(buf, sizeof buf, "%ld:%02ld", hour % 12 == 0 ? 12 : hour % 12, minute);
    return buf;
}

}  // namespace

objc::strong<CALayer> makeStatusBar(CGColor* ink, bool overWallpaper) {
    const double width = UIScreen::mainScreen()->bounds().size.width;
    const double barHeight = UIApplication::sharedApplication()->statusBarFrame().size.height;
    const bool ears = barHeight > 20;  // a notch or an island between the two halves
    auto root = CALayer::layer();
    root->setFrame(CGRectMake(0, 0, width, barHeight));
    if (overWallpaper) {
        root->setShadowOpacity(0.35f);
        root->setShadowRadius(3);
        root->setShadowOffset(CGSizeMake(0, 0.5));
    }

    // With a 59-point bar the row is centred at 32.5; with a 20-point bar at 10, its middle.
    const double mid = ears ? barHeight / 2 + 3 : 10;  // the row of the ears
    auto clock = CATextLayer::layer();
    clock->setString(ns::str(clockText()));
    clock->setFont(UIFont::systemFontOfSize(ears ? 17 : 12, UIFontWeightSemibold).get());
    clock->setFontSize(ears ? 17 : 12);
    clock->setForegroundColor(ink);
    clock->setAlignmentMode(ears ? kCAAlignmentCenter : kCAAlignmentLeft);
    const double clockH = ears ? 22 : 16;
    // Centred on the row: with mid 32.5 and a height of 22 the clock's top is at 21.5.
    clock->setFrame(CGRectMake(ears ? 24 : 6, mid - clockH / 2, ears ? 60 : 40, clockH));
    clock->setContentsScale(UIScreen::mainScreen()->scale());
    root->addSublayer(clock.get());

    // On a screen 393 wide with ears, x starts at 363, is 332 after the battery and its gap, 311
    // after Wi-Fi, and 294.2 where the first signal bar begins.
    double x = width - (ears ? 30 : 8);
    {  // battery: outline, charge and nub
        const double w = 25, h = 12;
        x -= w;
        PathOwner outline, charge, nub;
        CGPathAddRoundedRect(outline.p, nullptr, CGRectMake(x + 0.5, mid - h / 2 + 0.5, w - 3, h - 1), 3.5, 3.5);
        // The charge is a fixed four fifths of the inner width, 14.4 of 18 points, and does not
        // follow a real battery level.
        CGPathAddRoundedRect(charge.p, nullptr, CGRectMake(x + 2.5, mid - h / 2 + 2.5, (w - 7) * 0.8, h - 5), 1.8, 1.8);
        CGPathAddRoundedRect(nub.p, nullptr, CGRectMake(x + w - 2, mid - 2, 1.5, 4), 0.7, 0.7);
        // The first three components are taken as red, green and blue, so ink must not be null and
        // needs at least three.
        const CGFloat* v = ink->components();
        auto dim = CGColor::make(v[0], v[1], v[2], 0.4);
        root->addSublayer(shape(outline.p, nullptr, dim.get(), 1));
        root->addSublayer(shape(charge.p, ink, nullptr, 0));
        root->addSublayer(shape(nub.p, dim.get(), nullptr, 0));
        x -= 6;
    }
    {  // Wi-Fi: three arcs and a dot
        const double r = 7.5, cx = x - r, cy = mid + 4.5;
        // Passes 0 and 1 stroke quarter-circle arcs of radius 7.5 and 4.5 that open upwards; pass
        // 2 fills a dot of radius 1.6 and does not use ri.
        for (int i = 0; i < 3; ++i) {
            PathOwner arc;
            const double ri = r - i * 3;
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
            // Heights run 4, 6.4, 8.8 and 11.2; subtracting h from a fixed bottom at mid + 5.5
            // keeps the bars on one baseline.
            const double h = 4 + i * 2.4;
            PathOwner bar;
            CGPathAddRoundedRect(bar.p, nullptr, CGRectMake(x + i * (w + gap), mid + 5.5 - h, w, h), 0.8, 0.8);
            root->addSublayer(shape(bar.p, ink, nullptr, 0));
        }
    }
    return root;
}

}  // namespace plat::ui
