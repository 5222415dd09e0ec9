// The calendar overlay on a stand-in icon view: texts, layout keys and their
// defaults, the weekday fitting, colours, label reuse and untrusted theme input.
#include "OverlayFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace calendar_test;

namespace {

// Lies in the Test.theme folder under the Morvane root. What writeInfo puts here is what a layout
// with the fixture's usual theme reads back.
constexpr const char* kInfoPath = "/var/mobile/Library/Morvane/Test.theme/Info.plist";

// The one-point walk of the fitting, measured the way the renderer draws.
float walkedWeekdaySize(const std::string& name, float start, double iconWidth) {
    // A start of 1 or less never enters the loop and comes back unchanged, so 0.5 stays 0.5. Above
    // that each step takes off one point and clamps at 1: 12.5 goes to 11.5 and 10.5, while 1.5
    // goes to 1 and not to 0.5.
    float s = start;
    // Measures in bold although the label shows the regular font, because the fitting itself is
    // done in bold. The bound is the icon's width less 6, so 54 on a 60-point icon, and a text
    // exactly that wide still counts as too wide.
    auto tooWide = [&](float size) {
        auto attributes = NSMutableDictionary::dictionary();
        attributes->setObject(static_cast<id>(UIFont::boldSystemFontOfSize(size).get()),
                              static_cast<id>(NSFontAttributeName));
        return NSStringSizeWithAttributes(ns::str(name), attributes.get()).width >= iconWidth - 6;
    };
    while (s > 1 && tooWide(s)) s = std::max(s - 1.0f, 1.0f);
    return s;
}

// Gives the tests a width to build icons and bounds from without going through the walk above, so
// the edge cases don't rest on walkedWeekdaySize alone.
double boldWidth(const std::string& name, double size) {
    return UIMeasureText(name, UIFont::boldSystemFontOfSize(size).get()).width;
}

// Font and colour are read from the attributed string, not from the layer's own properties. textOf
// and fontSizeOf use the result without a null check, so a label must hold an attributed string
// before they are called.
NSAttributedString* styled(CATextLayer* label) { return objc::cast<NSAttributedString>(label->string()); }
std::string textOf(CATextLayer* label) { return styled(label)->string()->str(); }
// Comparing this with the walk's float by plain equality works because widening a float to a
// double loses nothing.
double fontSizeOf(CATextLayer* label) { return styled(label)->font()->pointSize(); }

// Each test gets its own fixture object and with it its own TempDevice, so a theme file written in
// one test belongs to that test's device. A test that needs another day or locale sets it before
// laying out.
class Overlay : public ::testing::Test {
protected:
    // The expected "Wednesday" and "13" hold only because the date is pinned before the test body
    // runs.
    void SetUp() override { device.setDate(kWednesday13March2024); }
    void TearDown() override { device.setDate(std::nullopt); }

    // Entries may be empty, which leaves a plist without keys and so every default in force.
    // Writing again to the same path replaces the earlier layout, as the reuse test needs.
    void writeInfo(const std::map<std::string, std::string>& entries, const char* path = kInfoPath) {
        device.write(path, plistOf(entries));
    }
    // Lays out a 60 x 60 view with `entries` as the theme's Info.plist.
    objc::strong<UIView> layOutWith(const std::map<std::string, std::string>& entries, double width = 60,
                                    double height = 60) {
        // The file must be in place before layOut, which reads it. Callers keep the returned view
        // for as long as they use the plain label pointers taken from it, since the view's layer
        // tree holds those labels.
        writeInfo(entries);
        auto view = makeIconView(width, height);
        layOut(view.get());
        return view;
    }

    TempDevice device;
};

TEST_F(Overlay, DefaultsWithoutInfoPlist) {
    auto view = makeIconView(60, 60);
    layOut(view.get());

    CATextLayer* date = dateLabel(view.get());
    CATextLayer* day = dayLabel(view.get());
    ASSERT_NE(date, nullptr);
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(textOf(date), "Wednesday");
    EXPECT_EQ(textOf(day), "13");

    // Weekday fitted from 12 points in bold, shown in the regular font of that size.
    float fitted = walkedWeekdaySize("Wednesday", 12, 60);
    EXPECT_LT(fitted, 12);  // "Wednesday" in bold 12 is wider than 54 points
    // Exact equality is meant here: the size must come from the same one-point steps, not from a
    // scale factor that would land between them.
    EXPECT_EQ(fontSizeOf(date), fitted);
    EXPECT_FALSE(styled(date)->font()->isBold());
    EXPECT_EQ(fontSizeOf(day), 39);
    EXPECT_FALSE(styled(day)->font()->isBold());

    CGRect df = date->frame();
    EXPECT_EQ(df.origin.x, 0);
    // 0.09375 of the height: 0.09375 * 60 = 5.625. The day's y below is a quarter of the height,
    // 15.
    EXPECT_EQ(df.origin.y, 5.625);
    EXPECT_EQ(df.size.width, 60);
    // The box is as tall as the regular font at the fitted size, although bold decided that size.
    EXPECT_EQ(df.size.height, UIMeasureText("Wednesday", UIFont::systemFontOfSize(fitted).get()).height);
    CGRect yf = day->frame();
    EXPECT_EQ(yf.origin.x, 0);
    EXPECT_EQ(yf.origin.y, 15);
    EXPECT_EQ(yf.size.width, 60);
    EXPECT_EQ(yf.size.height, UIMeasureText("13", UIFont::systemFontOfSize(39).get()).height);

    Color red = componentsOf(styled(date)->foregroundColor());
    EXPECT_EQ(red.r, 1);
    EXPECT_EQ(red.g, 0);
    EXPECT_EQ(red.b, 0);
    EXPECT_EQ(red.a, 1);
    Color grey = componentsOf(styled(day)->foregroundColor());
    // A third has no exact binary form, so these three allow a few units in the last place, while
    // 0 and 1 are compared exactly.
    EXPECT_DOUBLE_EQ(grey.r, 1.0 / 3);
    EXPECT_DOUBLE_EQ(grey.g, 1.0 / 3);
    EXPECT_DOUBLE_EQ(grey.b, 1.0 / 3);
    EXPECT_EQ(grey.a, 1);

    for (CATextLayer* label : {date, day}) {
        EXPECT_EQ(label->superlayer(), animatedView(view.get())->layer());
        // A text layer starts with a scale of 1, which would look blurred on a denser screen, so
        // each label has to take over the screen's scale.
        EXPECT_EQ(label->contentsScale(), UIScreen::mainScreen()->scale());
        ASSERT_NE(label->alignmentMode(), nullptr);
        EXPECT_EQ(label->alignmentMode()->str(), kCAAlignmentCenter->str());
    }
}

TEST_F(Overlay, KeysPlaceSizeAndColourTheLabels) {
    auto view = layOutWith({{"dateX", "2"},
                            {"dateY", "height / 8"},
                            {"dateFontSize", "(4 + 4) * 1.25"},
                            {"dayX", "-3"},
                            {"dayY", "height/2 - 0.5"},
                            {"dayFontSize", "20"},
                            {"dateColor", "#00F"},
                            {"dayColor", "80FFFFFF"}});
    CATextLayer* date = dateLabel(view.get());
    CATextLayer* day = dayLabel(view.get());
    EXPECT_EQ(date->frame().origin.x, 2);
    // On a height of 60, "height / 8" is 7.5, and "height/2 - 0.5" for the day is 30 - 0.5 = 29.5.
    EXPECT_EQ(date->frame().origin.y, 7.5);
    // (4 + 4) * 1.25 gives 10, but the key sets only where the fitting starts, so the expected
    // size still goes through the walk.
    EXPECT_EQ(fontSizeOf(date), walkedWeekdaySize("Wednesday", 10, 60));
    EXPECT_EQ(day->frame().origin.x, -3);
    EXPECT_EQ(day->frame().origin.y, 29.5);
    EXPECT_EQ(fontSizeOf(day), 20);
    EXPECT_EQ(day->frame().size.height, UIMeasureText("13", UIFont::systemFontOfSize(20).get()).height);
    Color blue = componentsOf(styled(date)->foregroundColor());
    EXPECT_EQ(blue.b, 1);
    EXPECT_EQ(blue.r, 0);
    Color white = componentsOf(styled(day)->foregroundColor());
    EXPECT_EQ(white.r, 1);
    // Eight digits put alpha first: 80 is 128, so the white is about half opaque.
    EXPECT_FLOAT_EQ(static_cast<float>(white.a), 128.0f / 255.0f);
}

TEST_F(Overlay, ValuesAreSinglePrecision) {
    auto view = layOutWith({{"dateX", "1 / 3"}, {"dayY", "0.1"}});
    // The quotient is a fraction and not the 0 of whole-number division, and it is the float
    // nearest to a third, widened again for the frame.
    EXPECT_EQ(dateLabel(view.get())->frame().origin.x, static_cast<double>(1.0f / 3.0f));
    EXPECT_EQ(dayLabel(view.get())->frame().origin.y, static_cast<double>(0.1f));
    // The height-based defaults too: computed in double, then rounded to a float.
    writeInfo({});
    auto odd = makeIconView(60, 60.1);
    layOut(odd.get());
    // Makes sure the example can tell the two precisions apart. With a height of 60 the default
    // 5.625 is exact as a float and would prove nothing, while 0.09375 * 60.1 = 5.634375 is not.
    ASSERT_NE(static_cast<double>(static_cast<float>(0.09375 * 60.1)), 0.09375 * 60.1);
    EXPECT_EQ(dateLabel(odd.get())->frame().origin.y, static_cast<double>(static_cast<float>(0.09375 * 60.1)));
    EXPECT_EQ(dayLabel(odd.get())->frame().origin.y, static_cast<double>(static_cast<float>(0.25 * 60.1)));
}

TEST_F(Overlay, WidthAndHeightAreWholeNumbersInExpressions) {
    // Both views are laid out from this one file, so any difference between them comes from their
    // size alone.
    writeInfo({{"dateX", "width / 7"}, {"dayY", "height / 7"}});
    auto whole = makeIconView(60, 60);
    auto fraction = makeIconView(60.4, 60.4);
    layOut(whole.get());
    layOut(fraction.get());
    // Dividing 60.4 by 7 would give about 8.629 instead of 8.571. The division is done in double
    // and only its result is rounded to a float.
    const double seventh = static_cast<double>(static_cast<float>(60.0 / 7));
    EXPECT_EQ(dateLabel(whole.get())->frame().origin.x, seventh);
    EXPECT_EQ(dateLabel(fraction.get())->frame().origin.x, seventh);
    EXPECT_EQ(dayLabel(fraction.get())->frame().origin.y, seventh);
    // The frame's width is the icon's own.
    EXPECT_EQ(dateLabel(fraction.get())->frame().size.width, 60.4);
}

TEST_F(Overlay, WeekdayFittingStopsAtTheFirstSizeThatFits) {
    // The text's own width at 10 points, from which the two icons at the end are built to sit
    // exactly on the bound and just past it.
    const double w10 = boldWidth("Wednesday", 10);
    struct Case {
        const char* start;
        double iconWidth;
    } cases[] = {
        {"12", 60},                 // lowered
        {"12.5", 60},               // one point at a time, the fraction stays
        {"12", 200},                // already fits: kept
        {"30", 90},   {"0.5", 60},  // starts below the bound: kept as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " on " + std::to_string(c.iconWidth));
        auto view = layOutWith({{"dateFontSize", c.start}, {"dayFontSize", "200"}}, c.iconWidth, 60);
        float start = std::stof(c.start);
        // The start is passed as a float because the walk steps in floats. 12.5 is exact there, so
        // its half survives every step.
        EXPECT_EQ(fontSizeOf(dateLabel(view.get())), walkedWeekdaySize("Wednesday", start, c.iconWidth));
        // The day is never fitted, however far it overflows.
        EXPECT_EQ(fontSizeOf(dayLabel(view.get())), 200);
    }

    // "At least the width less 6" is still too wide: exactly that width lowers by one more point.
    ASSERT_EQ((w10 + 6) - 6, w10);
    // An icon of w10 + 6 leaves a bound of exactly w10, and the text at 10 points is just that
    // wide, so the size drops to 9. The next icon is 0.01 wider and keeps 10.
    auto exact = layOutWith({{"dateFontSize", "10"}}, w10 + 6, 60);
    EXPECT_EQ(fontSizeOf(dateLabel(exact.get())), 9);
    auto roomy = layOutWith({{"dateFontSize", "10"}}, w10 + 6.01, 60);
    EXPECT_EQ(fontSizeOf(dateLabel(roomy.get())), 10);
}

TEST_F(Overlay, WeekdayFittingIsBounded) {
    // No size fits an icon 6 points wide or narrower: the fitting stops at 1 point.
    for (double width : {6.0, 5.0, 0.0}) {
        // These widths leave bounds of 0, -1 and -6. No text is narrower than that, so only the
        // lower limit of 1 point ends the fitting.
        auto view = layOutWith({}, width, 60);
        EXPECT_EQ(fontSizeOf(dateLabel(view.get())), 1);
    }
    // A theme's enormous size ends where the one-point walk would: a size that fits,
    // one point above it does not, the start's fraction kept. Beyond 2^53 points a
    // double no longer counts the walk's steps one by one.
    struct Case {
        // The starts reach nearly to the largest float, about 3.4028e38. 9007199254740993 is 2^53
        // + 1, which a float rounds to 2^53.
        const char* start;
        double fraction;
    } huge[] = {
        {"1000000000", 0},         {"1000.5", 0.5}, {"9007199254740993", 0}, {"1e16", 0},
        {"123456789012345678", 0}, {"1e30", 0},     {"3.4e38", 0},
    };
    for (double width : {60.0, 200.0}) {
        for (const Case& c : huge) {
            SCOPED_TRACE(std::string(c.start) + " on " + std::to_string(width));
            auto view = layOutWith({{"dateFontSize", c.start}}, width, 60);
            // walkedWeekdaySize can't supply the expected value here: near 1e9 neighbouring floats
            // are 64 apart, so taking off 1 rounds back to the same number and its loop would not
            // end.
            double s = fontSizeOf(dateLabel(view.get()));
            // The three checks together pin the size down. The fraction fixes which sizes are
            // possible, and of those the result must fit while the next one up must not.
            EXPECT_EQ(s - std::floor(s), c.fraction);
            EXPECT_LT(boldWidth("Wednesday", s), width - 6);
            EXPECT_GE(boldWidth("Wednesday", s + 1), width - 6);
        }
    }
    // A start that is no finite single-precision number keeps the default, 12.
    for (const char* start : {"1e39", "-1e39", "0/0"}) {
        // 1e39 is past the float range, and its negative must not pass for a very small start that
        // is kept as it is.
        SCOPED_TRACE(start);
        auto view = layOutWith({{"dateFontSize", start}});
        EXPECT_EQ(fontSizeOf(dateLabel(view.get())), walkedWeekdaySize("Wednesday", 12, 60));
    }
}

TEST_F(Overlay, SecondLayoutReusesBothLabels) {
    writeInfo({{"dateColor", "00F"}, {"dayX", "1"}});
    auto view = makeIconView(60, 60);
    layOut(view.get());
    CATextLayer* date = dateLabel(view.get());
    CATextLayer* day = dayLabel(view.get());

    device.setDate(kSunday10March2024);
    // Rewritten between the two layouts, so the second one has to read the file again and not rely
    // on values from the first.
    writeInfo({{"dateColor", "0F0"}, {"dayX", "4"}});
    layOut(view.get());

    // The same pointer means the label was updated in place. The count of two sublayers further
    // down also rules out a second pair drawn over the first.
    EXPECT_EQ(dateLabel(view.get()), date);
    EXPECT_EQ(dayLabel(view.get()), day);
    const auto& sublayers = animatedView(view.get())->layer()->sublayerList();
    ASSERT_EQ(sublayers.size(), 2u);
    EXPECT_EQ(sublayers[0].get(), date);
    EXPECT_EQ(sublayers[1].get(), day);
    EXPECT_EQ(textOf(date), "Sunday");
    EXPECT_EQ(textOf(day), "10");
    EXPECT_EQ(componentsOf(styled(date)->foregroundColor()).g, 1);
    EXPECT_EQ(day->frame().origin.x, 4);
}

TEST_F(Overlay, SundayIsTheFirstWeekdayName) {
    device.setDate(kSunday10March2024);
    auto view = makeIconView(60, 60);
    layOut(view.get());
    auto names = NSCalendar::currentCalendar()->weekdaySymbols();
    // The calendar counts Sunday as weekday 1 while the name list starts at 0, so the index has to
    // be one less. An error there would show "Monday" or read outside the list.
    EXPECT_EQ(textOf(dateLabel(view.get())), objc::cast<NSString>(names->objectAtIndex(0))->str());
    EXPECT_EQ(textOf(dateLabel(view.get())), "Sunday");
}

TEST_F(Overlay, WeekdayInTheUsersLanguage) {
    // The locale is written before the layout because the weekday's name is chosen while laying
    // out.
    device.write("/.simulator/device.plist", plistOf({{"locale", "de_DE"}}));
    auto view = makeIconView(60, 60);
    layOut(view.get());
    EXPECT_EQ(textOf(dateLabel(view.get())), "Mittwoch");
}

TEST_F(Overlay, OnlyTheFirstThemeRootIsRead) {
    // Only this other root has the folder at first, so an x of 10 would mean that the search had
    // gone on past the first root.
    writeInfo({{"dateX", "10"}}, "/var/mobile/Library/Brisken/Old.theme/Info.plist");
    auto view = makeIconView(60, 60);
    layOut(view.get(), "com.apple.mobilecal", ns::str("Old.theme"));
    EXPECT_EQ(dateLabel(view.get())->frame().origin.x, 0);

    // A folder of the same name under the first root does carry the layout.
    writeInfo({{"dateX", "10"}}, "/var/mobile/Library/Morvane/Old.theme/Info.plist");
    // The same view is laid out again, and the only change since the first layout is the new file.
    layOut(view.get(), "com.apple.mobilecal", ns::str("Old.theme"));
    EXPECT_EQ(dateLabel(view.get())->frame().origin.x, 10);
}

TEST_F(Overlay, ThemeNameMustBeOneFolderName) {
    // Info.plist files that a crafted theme name would reach.
    writeInfo({{"dateX", "10"}}, "/var/mobile/Library/Morvane/Info.plist");
    // ".." leads to this file, while "." and the empty name lead to the one directly in the root.
    writeInfo({{"dateX", "10"}}, "/var/mobile/Library/Info.plist");
    // Reached by the three names with a slash in them. They point at a real theme folder and still
    // have to be refused, as the name must be a single path component.
    writeInfo({{"dateX", "10"}}, "/var/mobile/Library/Morvane/Test.theme/Info.plist");
    objc::strong<NSObject> number(NSNumber::numberWithInteger(1));
    // A NUL would end the path early: "Info.plist\0/Info.plist" would read the root's Info.plist.
    for (id theme : std::vector<id>{ns::str("."), ns::str(".."), ns::str(""), ns::str("../Morvane/Test.theme"),
                                    ns::str("Test.theme/"), ns::str("/Test.theme"),
                                    ns::str(std::string_view("Info.plist\0", 11)), nullptr, number.get()}) {
        SCOPED_TRACE(ns::describe(theme));
        auto view = makeIconView(60, 60);
        layOut(view.get(), "com.apple.mobilecal", theme);
        // A refused theme still gets both labels with their defaults. Only its Info.plist is
        // ignored.
        ASSERT_NE(dateLabel(view.get()), nullptr);
        // Each planted file says 10, so any one of them being read would show here.
        EXPECT_EQ(dateLabel(view.get())->frame().origin.x, 0);
    }
}

TEST_F(Overlay, OtherIconsChangeNothing) {
    // The second id begins with the calendar's own, so a match on the prefix alone would fail this
    // test.
    for (const char* bundleId : {"com.apple.mobiletimer", "com.apple.mobilecal.extra", ""}) {
        auto view = makeIconView(60, 60);
        layOut(view.get(), bundleId);
        EXPECT_EQ(dateLabel(view.get()), nullptr);
        EXPECT_EQ(dayLabel(view.get()), nullptr);
        EXPECT_TRUE(animatedView(view.get())->layer()->sublayerList().empty());
    }
    auto view = makeIconView(60, 60);
    // Sends the message itself with no icon at all, which must leave the view without labels.
    objc::send<void>(view.get(), "setCalendarIcon:withTheme:"_sel, static_cast<id>(nullptr),
                     static_cast<id>(ns::str("Test.theme")));
    EXPECT_EQ(dateLabel(view.get()), nullptr);
}

// Would record a call if anything evaluated a format as more than arithmetic.
bool g_trapSprung = false;
// A class name can be registered only once in a process, so the static local keeps the class for
// later calls.
Class trapClass() {
    static Class cls = [] {
        Class c = objc_allocateClassPair(NSObject::class_(), "CalendarTestTrap", 0);
        // Added to the metaclass, which makes "spring" a class method, the kind that the second
        // text in the next test would call. The plus sign turns the lambda into the plain function
        // pointer needed here.
        objc::addFunction(
            object_getClass(reinterpret_cast<id>(c)), "spring", +[](id, SEL) -> id {
                g_trapSprung = true;
                // A usable number, so a call whose result was taken over would also move a label
                // to 50, besides setting the flag.
                return objc::autoreleased(NSNumber::numberWithInteger(50));
            });
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

TEST_F(Overlay, UntrustedValuesKeepTheDefaults) {
    (void)trapClass();
    // A mix of function calls, key paths, format specifiers, broken arithmetic and results that
    // are not finite. Each must be turned down as a whole: "1 +" does not count as 1.
    const char* texts[] = {
        "FUNCTION(1, 'system:', 'ls')",
        "FUNCTION(CAST('CalendarTestTrap', 'Class'), 'spring')",
        "CalendarTestTrap.spring",
        "$spring",
        "%@",
        "1 +",
        "width/0",
        "1e39",  // finite as a double, not as a float
        "   ",
        "(((1)",
    };
    // The same text goes into all six numeric keys, so none of them can take a more lenient way
    // than the others.
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto view = layOutWith({{"dateX", text},
                                {"dateY", text},
                                {"dateFontSize", text},
                                {"dayX", text},
                                {"dayY", text},
                                {"dayFontSize", text}});
        EXPECT_EQ(dateLabel(view.get())->frame().origin.x, 0);
        EXPECT_EQ(dateLabel(view.get())->frame().origin.y, 5.625);
        EXPECT_EQ(fontSizeOf(dateLabel(view.get())), walkedWeekdaySize("Wednesday", 12, 60));
        EXPECT_EQ(dayLabel(view.get())->frame().origin.x, 0);
        EXPECT_EQ(dayLabel(view.get())->frame().origin.y, 15);
        EXPECT_EQ(fontSizeOf(dayLabel(view.get())), 39);
    }
    // Needed besides the defaults above, since a call whose result was thrown away would leave
    // every label in place.
    EXPECT_FALSE(g_trapSprung);

    // Values that are not strings, and an empty text.
    auto view = layOutWith({{"dateX", "<integer>10</integer>"},
                            {"dateY", "<array><string>3</string></array>"},
                            {"dayX", "<real>4</real>"},
                            {"dayY", ""},
                            {"dateColor", "<integer>255</integer>"},
                            {"dayColor", ""}});
    // A number of type integer is not taken as the text "10", even though its value would do as a
    // position.
    EXPECT_EQ(dateLabel(view.get())->frame().origin.x, 0);
    EXPECT_EQ(dateLabel(view.get())->frame().origin.y, 5.625);
    EXPECT_EQ(dayLabel(view.get())->frame().origin.x, 0);
    EXPECT_EQ(dayLabel(view.get())->frame().origin.y, 15);
    EXPECT_EQ(componentsOf(styled(dateLabel(view.get()))->foregroundColor()).r, 1);
    EXPECT_DOUBLE_EQ(componentsOf(styled(dayLabel(view.get()))->foregroundColor()).r, 1.0 / 3);
}

TEST_F(Overlay, UnreadableColourKeepsTheDefaultColour) {
    // The table in the next test gives no colour for either text, so each label falls back to its
    // own default.
    auto view = layOutWith({{"dateColor", " FF0000"}, {"dayColor", "zz"}});
    Color date = componentsOf(styled(dateLabel(view.get()))->foregroundColor());
    EXPECT_EQ(date.r, 1);
    EXPECT_EQ(date.g, 0);
    Color day = componentsOf(styled(dayLabel(view.get()))->foregroundColor());
    EXPECT_DOUBLE_EQ(day.g, 1.0 / 3);
}

TEST(ColorWithHex, ColourTexts) {
    // This test doesn't use the fixture and makes autoreleased objects, so it opens a pool of its
    // own.
    void* pool = objc_autoreleasePoolPush();
    const float half = 128.0f / 255.0f;
    // When colour is false the expected result is null and the four components are not looked at.
    // Otherwise the length left after removing every "#" picks the form: 3, 6 or 8 characters are
    // read as digits, and any other length gives white.
    struct Case {
        const char* text;
        bool colour;
        float r, g, b, a;
    } cases[] = {
        {"F00", true, 1, 0, 0, 1},
        {"0f0", true, 0, 1, 0, 1},
        {"#FF0000", true, 1, 0, 0, 1},
        {"#F#0#0", true, 1, 0, 0, 1},  // every "#" goes, wherever it stands
        {"ff0000", true, 1, 0, 0, 1},
        {"80FF0000", true, 1, 0, 0, half},
        {"FF000080", true, 0, 0, half, 1},                  // alpha first: opaque dark blue
        {"0xFF0000", true, 1, 0, 0, 0},                     // length 8: alpha byte 0, fully transparent
        {"$FF0000", true, 1, 1, 1, 1},                      // length 7: white
        {"+FF000", true, 15 / 255.0f, 240 / 255.0f, 0, 1},  // the skipped "+" counts: six characters
        {"00FF00zz", true, 0, 1, 0, 0},                     // what follows the digits counts too: eight
        {"FFFF", true, 1, 1, 1, 1},
        {"1", true, 1, 1, 1, 1},
        {"123456789", true, 1, 1, 1, 1},
        {" FF0000", false, 0, 0, 0, 0},  // white space is not skipped
        {"zz", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"##", false, 0, 0, 0, 0},
        {"$", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Called directly as a function, with no receiver, so the result depends on the text
        // alone.
        id result = morvane::engine::colorWithHex(nullptr, "colorWithHex:"_sel, ns::str(c.text));
        if (!c.colour) {
            EXPECT_EQ(result, nullptr);
            continue;
        }
        auto* colour = objc::cast<UIColor>(result);
        ASSERT_NE(colour, nullptr);
        Color got = componentsOf(colour);
        // Compared exactly, so a component must be the float quotient. In "+FF000" the value is
        // 0FF000, which splits into 0F, F0 and 00, hence 15/255 and 240/255.
        EXPECT_EQ(got.r, c.r);
        EXPECT_EQ(got.g, c.g);
        EXPECT_EQ(got.b, c.b);
        EXPECT_EQ(got.a, c.a);
    }
    EXPECT_EQ(morvane::engine::colorWithHex(nullptr, "colorWithHex:"_sel, nullptr), nullptr);
    objc_autoreleasePoolPop(pool);
}

TEST_F(Overlay, FrameMethodChangesNothing) {
    auto view = layOutWith({{"dateX", "3"}});
    // A copy of the rectangle, so the later comparison sees any move. An x of 3 also differs from
    // the default 0, which would reveal a reset.
    CGRect before = dateLabel(view.get())->frame();
    objc::send<void>(view.get(), "setCalendarFrameWithTheme:"_sel, static_cast<id>(ns::str("Test.theme")));
    EXPECT_TRUE(CGRectEqualToRect(dateLabel(view.get())->frame(), before));
}

}  // namespace
