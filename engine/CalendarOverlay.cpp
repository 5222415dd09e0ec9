// Today's weekday name and day of the month over the calendar app's themed icon,
// placed, sized and coloured by the calendar keys of the theme's Info.plist.
//
// Runs on the home screen's main thread, inside the icon update: after the
// animated icon view exists and before the theme's file is loaded into it.
#include <morvane/engine/CalendarOverlay.h>

#include <morvane/engine/ThemePaths.h>

#include <UIKit/UIKit.h>
#include <morvane/Shared.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string_view>

namespace morvane::engine {
namespace {

constexpr const char* kDateColorKey = kCalendarColourKeys[0];
constexpr const char* kDayColorKey = kCalendarColourKeys[1];

// Defaults; the two tops are fractions of the icon height (3/32 and 1/4).
constexpr float kDefaultDateX = 0;
constexpr double kDefaultDateYFraction = 0.0625 * 1.5;
constexpr float kDefaultDateFontSize = 12;
constexpr float kDefaultDayX = 0;
constexpr double kDefaultDayYFraction = 0.0625 * 4;
constexpr float kDefaultDayFontSize = 39;
// Default colours: the platform's red (weekday) and dark grey (day).

// The weekday must be narrower than the icon less this margin.
constexpr double kWeekdayMargin = 6;
// The fitting never lowers the weekday font below this size: on an icon 6 points
// wide or narrower no size would ever fit.
constexpr double kMinWeekdayFontSize = 1;

NSString* stringOrNothing(const NSDictionary* info, const char* key) {
    return info ? objc::cast<NSString>(info->objectForKey(std::string_view(key))) : nullptr;
}

NSDictionaryRef themeInfo(id themeName) {
    auto* name = objc::cast<NSString>(themeName);
    if (!isThemeFolderName(name)) return nullptr;
    NSStringRef folder = NSString::string(kThemeRootFirst)->stringByAppendingPathComponent(name->str());
    return NSDictionary::dictionaryWithContentsOfFile(NSString::stringWithFormat("%@/Info.plist", folder.get()));
}

objc::strong<UIColor> colourFor(id self, const NSDictionary* info, const char* key, UIColor* fallback) {
    NSString* text = stringOrNothing(info, key);
    if (!text || text->length() == 0) return fallback;
    // A text from which no number can be read gives no colour; the label keeps its default.
    auto* colour = objc::cast<UIColor>(objc::send<id>(self, "colorWithHex:"_sel, static_cast<id>(text)));
    return colour ? colour : fallback;
}

CGSize iconSize(id self) { return objc::send<CGRect>(self, "bounds"_sel).size; }

// Whether the weekday, in the bold system font of `size`, ends the fitting: it is
// narrower than the icon (read afresh) less the margin, or the comparison has no
// answer (a width that is not a number).
bool weekdayFits(id self, NSString* name, float size) {
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(static_cast<id>(UIFont::boldSystemFontOfSize(size).get()),
                          static_cast<id>(NSFontAttributeName));
    CGSize measured =
        objc::send<CGSize>(static_cast<id>(name), "sizeWithAttributes:"_sel, static_cast<id>(attributes.get()));
    return !(measured.width >= iconSize(self).width - kWeekdayMargin);
}

// The weekday font size: `start`, lowered one point at a time until the name fits,
// and never below kMinWeekdayFontSize (a start at or below it is kept). The sizes
// tried keep the start's fraction: 12.5, 11.5, ... and the bound last.
//
// Text width grows with the font size, so the sizes that fit are those below some
// boundary; a bisection over the whole points lowered finds the size the one-point
// walk would stop at, without a walk as long as the theme's number (a theme asking
// for a billion points would otherwise stall the home screen). Whatever the start,
// the answer is a size that was measured to fit, or the bound.
float fittedWeekdaySize(id self, NSString* name, float start) {
    if (!(start > kMinWeekdayFontSize) || weekdayFits(self, name, start)) return start;
    const double fraction = static_cast<double>(start) - std::floor(static_cast<double>(start));
    // The size `points` whole points above the fraction, never below the bound.
    auto size = [fraction](double points) {
        return static_cast<float>(std::max(fraction + points, kMinWeekdayFontSize));
    };
    double fits = 0;                                          // the bound: kept even when nothing fits
    double tooWide = std::floor(static_cast<double>(start));  // the start
    while (tooWide - fits > 1) {
        double mid = std::floor(fits + (tooWide - fits) / 2);
        // Past 2^53 a double holds no whole number between two near neighbours.
        if (!(mid > fits && mid < tooWide)) break;
        if (weekdayFits(self, name, size(mid))) fits = mid;
        else tooWide = mid;
    }
    return size(fits);
}

// The label in `getter`, created, stored and put on the animated icon view's layer
// the first time; the same layer at every later layout.
id labelFor(id self, SEL getter, SEL setter) {
    if (id label = objc::send<id>(self, getter)) return label;
    objc::strong<CATextLayer> label = CATextLayer::layer();
    objc::send<void>(self, setter, static_cast<id>(label.get()));
    id animatedView = objc::send<id>(self, "briskenAnimatedIconView"_sel);
    id hostLayer = objc::send<id>(animatedView, "layer"_sel);
    objc::send<void>(hostLayer, "addSublayer:"_sel, static_cast<id>(label.get()));
    return objc::send<id>(self, getter);
}

// Text, colour, font, scale, alignment and frame of one label. The frame spans the
// icon's width, so centred text sits on the icon's vertical centre line.
void layOutLabel(id self, id label, NSString* text, UIColor* colour, float fontSize, float x, float y) {
    objc::send<void>(label, "setContentsScale:"_sel,
                     objc::send<double>(objc::send<id>(UIScreen::class_(), "mainScreen"_sel), "scale"_sel));
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(static_cast<id>(colour), static_cast<id>(NSForegroundColorAttributeName));
    attributes->setObject(static_cast<id>(UIFont::systemFontOfSize(fontSize).get()),
                          static_cast<id>(NSFontAttributeName));
    NSAttributedStringRef styled = NSAttributedString::withString(text, attributes.get());
    objc::send<void>(label, "setString:"_sel, static_cast<id>(styled.get()));
    objc::send<void>(label, "setAlignmentMode:"_sel, static_cast<id>(kCAAlignmentCenter));
    CGRect frame = CGRectMake(x, y, iconSize(self).width, styled->size().height);
    objc::send<void>(label, "setFrame:"_sel, frame);
}

}  // namespace

// The key's text with "width" and "height" replaced by whole numbers, evaluated
// as arithmetic.
std::optional<float> calendarLayoutValue(const NSDictionary* info, const char* key, CGSize icon) {
    NSString* text = stringOrNothing(info, key);
    if (!text) return std::nullopt;
    NSStringRef replaced =
        text->stringByReplacingOccurrencesOfString("width", NSString::stringWithFormat("%.f", icon.width)->str())
            ->stringByReplacingOccurrencesOfString("height", NSString::stringWithFormat("%.f", icon.height)->str());
    if (replaced->length() == 0) return std::nullopt;
    NSExpressionRef expression = NSExpression::expressionWithFormat(replaced.get());
    if (!expression) return std::nullopt;
    NSNumberRef value = expression->expressionValueWithObject(nullptr, nullptr);
    if (!value) return std::nullopt;
    float v = value->floatValue();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<float> calendarLayoutDefault(const char* key, CGSize icon) {
    const std::string_view k = key ? key : "";
    if (k == kCalendarLayoutKeys[0]) return kDefaultDateX;
    if (k == kCalendarLayoutKeys[1]) return static_cast<float>(kDefaultDateYFraction * icon.height);
    if (k == kCalendarLayoutKeys[2]) return kDefaultDateFontSize;
    if (k == kCalendarLayoutKeys[3]) return kDefaultDayX;
    if (k == kCalendarLayoutKeys[4]) return static_cast<float>(kDefaultDayYFraction * icon.height);
    if (k == kCalendarLayoutKeys[5]) return kDefaultDayFontSize;
    return std::nullopt;
}
void setCalendarIconWithTheme(id self, SEL, id icon, id themeName) {
    objc::assertMainThread();
    auto* bundleId = objc::cast<NSString>(objc::send<id>(icon, "nodeIdentifier"_sel));
    if (!bundleId || *bundleId != kCalendarBundleIdentifier) return;

    // Today's texts.
    NSCalendarRef calendar = NSCalendar::currentCalendar();
    NSDateComponentsRef today = calendar->components(NSCalendarUnitDay | NSCalendarUnitWeekday, NSDate::date().get());
    NSArrayRef names = calendar->weekdaySymbols();
    NSStringRef dayText = NSString::stringWithFormat("%ld", today->day());
    long index = ((today->weekday() - 1) % 7 + 7) % 7;
    auto* weekdayName = static_cast<unsigned long>(index) < names->count()
                            ? objc::cast<NSString>(names->objectAtIndex(static_cast<unsigned long>(index)))
                            : nullptr;
    NSStringRef weekdayText = weekdayName ? NSStringRef(weekdayName) : NSString::string("");

    // Layout values, in the keys' order; each replaces its default when it evaluates.
    NSDictionaryRef info = themeInfo(themeName);
    const CGSize icon0 = iconSize(self);
    float values[std::size(kCalendarLayoutKeys)];
    for (size_t i = 0; i < std::size(kCalendarLayoutKeys); ++i) {
        const char* key = kCalendarLayoutKeys[i];
        values[i] = calendarLayoutValue(info.get(), key, icon0).value_or(*calendarLayoutDefault(key, icon0));
    }
    const float dateX = values[0], dateY = values[1], dateFontSize = values[2];
    const float dayX = values[3], dayY = values[4], dayFontSize = values[5];

    // Only the weekday is fitted, measured in bold; it is shown in the regular font.
    float weekdaySize = fittedWeekdaySize(self, weekdayText.get(), dateFontSize);

    objc::strong<UIColor> dateColour = colourFor(self, info.get(), kDateColorKey, UIColor::redColor());
    objc::strong<UIColor> dayColour = colourFor(self, info.get(), kDayColorKey, UIColor::darkGrayColor());

    id dateLabel = labelFor(self, "dateLabel"_sel, "setDateLabel:"_sel);
    layOutLabel(self, dateLabel, weekdayText.get(), dateColour.get(), weekdaySize, dateX, dateY);
    id dayLabel = labelFor(self, "dayLabel"_sel, "setDayLabel:"_sel);
    layOutLabel(self, dayLabel, dayText.get(), dayColour.get(), dayFontSize, dayX, dayY);
}

id colorWithHex(id, SEL, id text) {
    objc::assertMainThread();
    auto* string = objc::cast<NSString>(text);
    if (!string) return nullptr;
    NSStringRef hex = string->stringByReplacingOccurrencesOfString("#", "");
    // Leading symbols ($ + ^ | ~ ...) are skipped, white space is not.
    NSScannerRef scanner = NSScanner::scannerWithString(hex.get());
    scanner->setCharactersToBeSkipped(NSCharacterSet::symbolCharacterSet());
    unsigned v = 0;
    if (!scanner->scanHexInt(&v)) return nullptr;

    // The length counts every character: skipped symbols and a 0x prefix too.
    unsigned red = 255, green = 255, blue = 255;
    float alpha = 1;
    switch (hex->length()) {
        case 3:
            red = ((v >> 8) & 0xF) * 17;
            green = ((v >> 4) & 0xF) * 17;
            blue = (v & 0xF) * 17;
            break;
        case 6:
            red = (v >> 16) & 0xFF;
            green = (v >> 8) & 0xFF;
            blue = v & 0xFF;
            break;
        case 8:  // alpha first
            alpha = static_cast<float>((v >> 24) & 0xFF) / 255.0f;
            red = (v >> 16) & 0xFF;
            green = (v >> 8) & 0xFF;
            blue = v & 0xFF;
            break;
        default:  // opaque white
            break;
    }
    return objc::autoreleased(UIColor::colorWithRed(static_cast<float>(red) / 255.0f,
                                                    static_cast<float>(green) / 255.0f,
                                                    static_cast<float>(blue) / 255.0f, alpha));
}

// The labels keep what setCalendarIcon:withTheme: gave them; nothing sends this.
void setCalendarFrameWithTheme(id, SEL, id) { objc::assertMainThread(); }

}  // namespace morvane::engine
