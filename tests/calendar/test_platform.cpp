// The platform pieces under the overlay, through their messages: NSExpression,
// NSScanner, NSCalendar with the device's settings, styled strings and measuring.
#include "TempDevice.h"

#include <UIKit/UIKit.h>
#include <plat/render/Bitmap.h>
#include <plat/render/Text.h>

#include <gtest/gtest.h>

namespace {

// Declared first in a test, it is destroyed last: strong references made after it are released
// before the pool drains, and autoreleased objects stay valid to the end of the body.
struct Pool {
    void* token = objc_autoreleasePoolPush();
    ~Pool() { objc_autoreleasePoolPop(token); }
};

// A class is itself an Objective-C object, so the cast lets it be the receiver of objc::send.
id classObject(Class c) { return reinterpret_cast<id>(c); }

// Goes through the selectors, not the C++ methods, so the message table is tested as well. When
// the first message returns nil, the second goes to nil and gives nil too, which is what the
// refused texts below rely on.
id expressionValue(const char* text) {
    id e = objc::send<id>(classObject(NSExpression::class_()), "expressionWithFormat:"_sel,
                          static_cast<id>(ns::str(text)));
    return objc::send<id>(e, "expressionValueWithObject:context:"_sel, static_cast<id>(nullptr),
                          static_cast<id>(nullptr));
}

// Precedence and real division are both checked: 60 - 60/4 is 60 - 15 = 45, and 7/2 is 3.5, not 3.
TEST(NSExpressionTest, ArithmeticOnly) {
    Pool pool;
    struct Case {
        const char* text;
        double value;
    } values[] = {{"(1 + 2) * 3 / 2", 4.5}, {"-(4)", -4}, {" 7/2 ", 3.5}, {"60 - 60/4", 45}};
    for (const Case& c : values) {
        SCOPED_TRACE(c.text);
        auto* n = objc::cast<NSNumber>(expressionValue(c.text));
        // Ends the test here rather than letting the next line dereference null.
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->doubleValue(), c.value);
    }
    // Where the device would raise, or run far more than arithmetic: no expression.
    for (const char* text : {"FUNCTION(1, 'system:', 'ls')", "%@", "1 +", "1/0", "", "width", "now()", "{1, 2}", "'a'",
                             "1 == 1", "SELF"}) {
        SCOPED_TRACE(text);
        // Each text is refused on both paths: by the direct call and through the messages.
        EXPECT_EQ(NSExpression::expressionWithFormat(ns::str(text)), nullptr);
        EXPECT_EQ(expressionValue(text), nullptr);
    }
    EXPECT_EQ(NSExpression::expressionWithFormat(nullptr), nullptr);
}

TEST(NSScannerTest, HexWithSkippedCharacters) {
    Pool pool;
    id scanner =
        objc::send<id>(classObject(NSScanner::class_()), "scannerWithString:"_sel, static_cast<id>(ns::str("$+ff zz")));
    objc::send<void>(scanner, "setCharactersToBeSkipped:"_sel,
                     static_cast<id>(objc::send<id>(classObject(NSCharacterSet::class_()), "symbolCharacterSet"_sel)));
    // Starts at a value that the scan cannot produce, so that a write and the lack of one can be
    // told apart.
    unsigned v = 7;
    EXPECT_TRUE(objc::send<bool>(scanner, "scanHexInt:"_sel, &v));
    EXPECT_EQ(v, 0xFFu);
    // The symbols $ and + take positions 0 and 1 and ff takes 2 and 3, so the scan stops at 4, on
    // the space.
    EXPECT_EQ(objc::send<unsigned long>(scanner, "scanLocation"_sel), 4u);
    EXPECT_FALSE(objc::send<bool>(scanner, "isAtEnd"_sel));  // a space is no symbol
    v = 7;
    // The space is neither skipped nor a hex digit. A failed scan must leave both the output and
    // the location as they were.
    EXPECT_FALSE(objc::send<bool>(scanner, "scanHexInt:"_sel, &v));
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(objc::send<unsigned long>(scanner, "scanLocation"_sel), 4u);

    // By default white space and newlines are skipped; nothing set skips nothing.
    auto ws = NSScanner::scannerWithString(ns::str(" \n0x1A "));
    // The 0x prefix is taken as part of the number, giving 1A = 26.
    EXPECT_TRUE(ws->scanHexInt(&v));
    EXPECT_EQ(v, 0x1Au);
    // One space is still unread, yet this counts as the end because only skippable characters are
    // left.
    EXPECT_TRUE(ws->isAtEnd());
    auto none = NSScanner::scannerWithString(ns::str(" 1"));
    none->setCharactersToBeSkipped(nullptr);
    EXPECT_FALSE(none->scanHexInt(&v));
    EXPECT_FALSE(none->isAtEnd());

    // Locations count UTF-16 units: the skipped symbol U+1F600 takes two.
    auto wide =
        NSScanner::scannerWithString(ns::str("\xF0\x9F\x98\x80"
                                             "A"));
    // The literal above is in two pieces because a hex escape takes every hex digit that follows:
    // in one piece the A would become part of \x80.
    wide->setCharactersToBeSkipped(NSCharacterSet::symbolCharacterSet());
    EXPECT_TRUE(wide->scanHexInt(&v));
    EXPECT_EQ(v, 0xAu);
    // Two units for the symbol and one for the A make 3; counting code points would give 2,
    // counting UTF-8 bytes 5.
    EXPECT_EQ(wide->scanLocation(), 3u);

    EXPECT_TRUE(NSCharacterSet::symbolCharacterSet()->characterIsMember(U'$'));
    EXPECT_FALSE(NSCharacterSet::symbolCharacterSet()->characterIsMember(U' '));
    EXPECT_TRUE(NSCharacterSet::whitespaceAndNewlineCharacterSet()->characterIsMember(U'\n'));
}

// gtest builds a new fixture object for each test, so each has a TempDevice of its own and
// settings written by one never reach the next.
class NSCalendarTest : public ::testing::Test {
protected:
    // Takes raw key and value elements and wraps them in a property list. Tests call it again
    // midway and expect the next lookup to follow, so the locale and zone must not be cached from
    // an earlier read.
    void settings(const std::string& dict) {
        device.write(
            "/.simulator/device.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dict + "</dict></plist>\n");
    }
    // Asks for the day and weekday alone; the other components stay undefined in the result.
    NSDateComponents* today(double seconds) {
        id cal = objc::send<id>(classObject(NSCalendar::class_()), "currentCalendar"_sel);
        auto date = NSDate::dateWithTimeIntervalSince1970(seconds);
        return objc::cast<NSDateComponents>(objc::send<id>(
            cal, "components:fromDate:"_sel, static_cast<unsigned long>(NSCalendarUnitDay | NSCalendarUnitWeekday),
            static_cast<id>(date.get())));
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        NSArrayRef symbols = NSCalendar::currentCalendar()->weekdaySymbols();
        for (auto& n : *symbols) out.push_back(objc::cast<NSString>(n.get())->str());
        return out;
    }
    TempDevice device;
};

// Chosen half an hour before midnight UTC, so that a zone east of it is already on the next day,
// and a zone that is ignored shows in both day and weekday.
constexpr double kSaturdayLateUTC = 1710027000;  // 2024-03-09 23:30 UTC

TEST_F(NSCalendarTest, DefaultsAreEnglishAndUTC) {
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier()->str(), "en_US");
    NSDateComponents* c = today(kSaturdayLateUTC);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(objc::send<long>(c, "day"_sel), 9);
    // Weekdays count from Sunday as 1, so Saturday is 7.
    EXPECT_EQ(objc::send<long>(c, "weekday"_sel), 7);
    EXPECT_EQ(c->month(), NSDateComponentUndefined);  // not asked for
    EXPECT_EQ(names(),
              (std::vector<std::string>{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}));
}

TEST_F(NSCalendarTest, DeviceSettingsChooseLanguageAndZone) {
    settings("<key>locale</key><string>de_DE</string><key>timeZone</key><string>Europe/Berlin</string>");
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier()->str(), "de_DE");
    // Half past midnight on Sunday in Berlin.
    NSDateComponents* c = today(kSaturdayLateUTC);
    // Berlin is one hour ahead in early March: 23:30 on the 9th becomes 00:30 on the 10th.
    EXPECT_EQ(c->day(), 10);
    EXPECT_EQ(c->weekday(), 1);
    EXPECT_EQ(names().front(), "Sonntag");

    // Settings of the wrong type, or empty, are no settings.
    settings("<key>locale</key><integer>3</integer><key>timeZone</key><string></string>");
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier()->str(), "en_US");
    EXPECT_EQ(today(kSaturdayLateUTC)->day(), 9);
    device.write("/.simulator/device.plist", "not a property list");
    // A file that does not parse falls back to the defaults as well, without an error.
    EXPECT_EQ(names().front(), "Sunday");
}

TEST(NSAttributedStringTest, MeasuresAsTheRendererDraws) {
    Pool pool;
    auto font = UIFont::boldSystemFontOfSize(17);
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(static_cast<id>(font.get()), static_cast<id>(NSFontAttributeName));
    attributes->setObject(static_cast<id>(UIColor::redColor()), static_cast<id>(NSForegroundColorAttributeName));

    id styled = objc::send<id>(objc::send<id>(classObject(NSAttributedString::class_()), "alloc"_sel),
                               "initWithString:attributes:"_sel, static_cast<id>(ns::str("Wednesday")),
                               static_cast<id>(attributes.get()));
    // The object came from alloc and init, which hand over a reference; adopting it balances that
    // with one release.
    auto owned = objc::strong<NSObject>::adopt(static_cast<NSObject*>(styled));
    plat::render::Font drawn;
    // Holds the system font to this family. Widths are compared exactly, so layout and drawing
    // must use the same font and the same measuring.
    drawn.family = "DejaVu Sans";
    drawn.pointSize = 17;
    drawn.bold = true;
    auto expected = plat::render::measureText("Wednesday", drawn);
    CGSize size = objc::send<CGSize>(styled, "size"_sel);
    EXPECT_EQ(size.width, expected.w);
    EXPECT_EQ(size.height, expected.h);
    // Two sizes of zero would also be equal; this rules that out.
    EXPECT_GT(size.width, 0);
    EXPECT_EQ(objc::cast<NSString>(objc::send<id>(styled, "string"_sel))->str(), "Wednesday");

    // sizeWithAttributes: reads the font alone.
    CGSize plain = objc::send<CGSize>(static_cast<id>(ns::str("Wednesday")), "sizeWithAttributes:"_sel,
                                      static_cast<id>(attributes.get()));
    // The dictionary still holds the red colour, which must not change the width.
    EXPECT_EQ(plain.width, expected.w);
    // Without a font: the 12-point system font.
    CGSize fallback = NSStringSizeWithAttributes(ns::str("Wednesday"), nullptr);
    EXPECT_EQ(fallback.width, UIMeasureText("Wednesday", UIFont::systemFontOfSize(12).get()).width);
}

TEST(NSAttributedStringTest, TextLayerDrawsItsColour) {
    Pool pool;
    auto root = objc::make<UIView>();
    root->setFrame(CGRectMake(0, 0, 80, 40));
    auto label = CATextLayer::layer();
    label->setFrame(CGRectMake(0, 0, 80, 40));
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(static_cast<id>(UIFont::boldSystemFontOfSize(30).get()),
                          static_cast<id>(NSFontAttributeName));
    attributes->setObject(static_cast<id>(UIColor::colorWithRed(0, 0, 1, 1).get()),
                          static_cast<id>(NSForegroundColorAttributeName));
    label->setString(NSAttributedString::withString(ns::str("WW"), attributes.get()).get());
    root->layer()->addSublayer(label.get());

    auto bitmap = plat::ui::renderView(root.get(), 1);
    ASSERT_NE(bitmap, nullptr);
    int blue = 0, other = 0;
    for (int y = 0; y < bitmap->height(); ++y)
        for (int x = 0; x < bitmap->width(); ++x) {
            auto p = bitmap->pixel(x, y);
            // Only pixels at least half opaque are counted, each as blue or other, so one solid
            // pixel of another colour fails the test.
            if (p.a < 128) continue;  // edges blend with the transparent ground
            (p.b > 200 && p.r < 30 && p.g < 30 ? blue : other)++;
        }
    // Without a minimum, an empty bitmap would pass the check below.
    EXPECT_GT(blue, 50);  // the glyphs, in the string's colour
    EXPECT_EQ(other, 0);
}

}  // namespace
