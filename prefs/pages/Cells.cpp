// The bundle's two cell classes: the rows' cell with its fixed-size image, and the
// root page's banner.
#include <morvane/prefs/PageClasses.h>
#include <morvane/prefs/PageSupport.h>

#include <QuartzCore/QuartzCore.h>
#include <UIKit/UIKit.h>

namespace {

constexpr double kImagePoints = 32;
constexpr double kBannerHeight = 130;
constexpr const char* kLogoPath = "/Library/PreferenceBundles/MorvanePrefs.bundle/Logo.png";

id colour(double r, double g, double b, double a) {
    return objc::send<id>(reinterpret_cast<id>(UIColor::class_()), "colorWithRed:green:blue:alpha:"_sel, r, g, b, a);
}

// ---- MorvaneTableViewCell

void cellLayoutSubviews(id self, SEL cmd) {
    objc::sendSuper<void>(self, MorvaneTableViewCell::class_(), cmd);
    // setBounds: keeps the centre, so the image stays where the standard layout put it.
    objc::send<void>(objc::send<id>(self, "imageView"_sel), "setBounds:"_sel,
                     CGRectMake(0, 0, kImagePoints, kImagePoints));
}

void setUpTableViewCell(Class c) { objc::addFunction(c, "layoutSubviews", &cellLayoutSubviews); }

// ---- MorvaneBannerCell

id bannerInit(id self, SEL cmd, long, id reuseIdentifier, id specifier) {
    // The banner always has the default style, whatever it is asked for.
    self = objc::sendSuper<id>(self, MorvaneBannerCell::class_(), cmd, static_cast<long>(UITableViewCellStyleDefault),
                               reuseIdentifier, specifier);
    if (!self) return nullptr;
    const CGRect noted = objc::send<CGRect>(self, "frame"_sel);

    auto gradient = CAGradientLayer::layer();
    const double screenWidth = UIScreen::mainScreen()->bounds().size.width;
    objc::send<void>(static_cast<id>(gradient.get()), "setFrame:"_sel, CGRectMake(0, 0, screenWidth, kBannerHeight));
    id top = objc::send<id>(colour(1, 1, 1, 1), "CGColor"_sel);
    id bottom = objc::send<id>(colour(71 / 255.0, 177 / 255.0, 228 / 255.0, 1), "CGColor"_sel);
    auto colours = NSMutableArray::array();
    colours->addObject(top);
    colours->addObject(bottom);
    objc::send<void>(static_cast<id>(gradient.get()), "setColors:"_sel, static_cast<id>(colours.get()));
    objc::send<void>(objc::send<id>(self, "layer"_sel), "insertSublayer:atIndex:"_sel, static_cast<id>(gradient.get()),
                     0u);

    objc::send<void>(self, "setSelectionStyle:"_sel, static_cast<long>(UITableViewCellSelectionStyleNone));

    id container = objc::send<id>(morvane::prefs::allocOf(UIView::class_()), "initWithFrame:"_sel,
                                  CGRectMake(noted.origin.x, noted.origin.y, noted.size.width, kBannerHeight));
    objc::send<void>(container, "setAutoresizingMask:"_sel,
                     static_cast<unsigned long>(UIViewAutoresizingFlexibleWidth));
    objc::send<void>(container, "setClipsToBounds:"_sel, true);

    id image = objc::send<id>(reinterpret_cast<id>(UIImage::class_()), "imageWithContentsOfFile:"_sel,
                              static_cast<id>(ns::str(kLogoPath)));
    id imageView = objc::send<id>(morvane::prefs::allocOf(UIImageView::class_()), "initWithFrame:"_sel,
                                  CGRectMake(0, 0, noted.size.width, kBannerHeight));
    objc::send<void>(imageView, "setImage:"_sel, image);
    objc::send<void>(imageView, "setContentMode:"_sel, static_cast<long>(UIViewContentModeScaleAspectFit));
    objc::send<void>(
        imageView, "setAutoresizingMask:"_sel,
        static_cast<unsigned long>(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin));

    objc::send<void>(container, "addSubview:"_sel, imageView);
    objc::send<void>(objc::send<id>(self, "contentView"_sel), "addSubview:"_sel, container);
    objc_release(imageView);
    objc_release(container);
    return self;
}

// The banner keeps its own dark teal whatever colour the table gives its cells.
void bannerSetBackgroundColor(id self, SEL cmd, id) {
    objc::sendSuper<void>(self, MorvaneBannerCell::class_(), cmd, colour(5 / 255.0, 56 / 255.0, 53 / 255.0, 1));
}

void setUpBannerCell(Class c) {
    objc::addFunction(c, "initWithStyle:reuseIdentifier:specifier:", &bannerInit);
    objc::addFunction(c, "setBackgroundColor:", &bannerSetBackgroundColor);
}

}  // namespace

MV_OBJC_IMPLEMENT(MorvaneTableViewCell, UITableViewCell, &setUpTableViewCell)
MV_OBJC_IMPLEMENT(MorvaneBannerCell, PSTableCell, &setUpBannerCell)
