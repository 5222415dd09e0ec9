// NSLocale and NSCalendar in the device's language and time zone.
#include <mvtest/TempDevice.h>

#include <gtest/gtest.h>

namespace {

id classObject(Class c) { return reinterpret_cast<id>(c); }

// Tests write the simulated device's settings file and then ask NSLocale and NSCalendar. Settings
// change within a single test, so the answers must follow the file as it is now, not a value kept
// from an earlier question.
class NSCalendarTest : public ::testing::Test {
protected:
    void settings(const std::string& dict) {
        device.write(
            "/.simulator/device.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + dict + "</dict></plist>\n");
    }
    // Goes through messages, as device code does, and asks for day and weekday alone, which is why
    // the month stays undefined.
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

// Half an hour before midnight, so a zone one hour east already has the next day and the next
// weekday.
constexpr double kSaturdayLateUTC = 1710027000;  // 2024-03-09 23:30 UTC

TEST_F(NSCalendarTest, DefaultsAreEnglishAndUTC) {
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier()->str(), "en_US");
    NSDateComponents* c = today(kSaturdayLateUTC);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(objc::send<long>(c, "day"_sel), 9);
    // Weekdays count from 1 for Sunday, so Saturday is 7, while names() starts at index 0 with
    // Sunday.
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
    // Berlin is one hour ahead of UTC on this date, before summer time starts, so 23:30 on the 9th
    // becomes 00:30 on the 10th.
    EXPECT_EQ(c->day(), 10);
    EXPECT_EQ(c->weekday(), 1);
    EXPECT_EQ(names().front(), "Sonntag");

    // Settings of the wrong type, or empty, are no settings.
    settings("<key>locale</key><integer>3</integer><key>timeZone</key><string></string>");
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier()->str(), "en_US");
    EXPECT_EQ(today(kSaturdayLateUTC)->day(), 9);
    device.write("/.simulator/device.plist", "not a property list");
    EXPECT_EQ(names().front(), "Sunday");
}

}  // namespace
