/*
 * Checks three calendar functions: weekday names for a locale, an instant broken into date fields
 * in a time zone, and date text turned into an instant. Instants are seconds since 1970 in UTC,
 * and weekdays count from Sunday as 1. The table tests trace the current row, so a failure names
 * its case. One test joins the last two functions, parsing a day in several zones and breaking the
 * result down again in the same zone.
 */
#include "plat/text/Calendar.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using plat::text::DateParts;
using plat::text::dateParts;
using plat::text::parseDate;
using plat::text::weekdaySymbols;

namespace {

using Names = std::vector<std::string>;

TEST(Calendar, WeekdaySymbolsSundayFirst) {
    EXPECT_EQ(weekdaySymbols("en_US"),
              (Names{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}));
    // de_DE and fr_FR start their weeks on Monday; the list still starts on Sunday.
    EXPECT_EQ(weekdaySymbols("de_DE"),
              (Names{"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"}));
    EXPECT_EQ(weekdaySymbols("fr_FR"),
              (Names{"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"}));
    EXPECT_EQ(weekdaySymbols("ja_JP").front(), "\xE6\x97\xA5\xE6\x9B\x9C\xE6\x97\xA5");  // 日曜日
}

// An unknown, empty or malformed locale must give the root locale's names, not those of ICU's
// process-wide default. The default is German meanwhile, so falling back to it would give
// "Sonntag" and differ from the root list.
TEST(Calendar, UnknownLocaleIgnoresProcessDefault) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const Names unknown = weekdaySymbols("xx_YY");
    const Names empty = weekdaySymbols("");
    // An oversized identifier that ends in a byte no valid UTF-8 contains.
    const Names garbage = weekdaySymbols(std::string(300, '@') + "\xFF");
    // The default belongs to the whole process, so it goes back before the checks below, where a
    // failed ASSERT returns early.
    icu::Locale::setDefault(saved, status);

    const Names root = weekdaySymbols("root");
    ASSERT_EQ(root.size(), 7u);
    for (const auto& n : root) EXPECT_FALSE(n.empty());
    EXPECT_NE(root.front(), "Sonntag");
    EXPECT_EQ(unknown, root);
    EXPECT_EQ(empty, root);
    EXPECT_EQ(garbage, root);
}

// Compares field by field with EXPECT, so one run reports every field that differs.
void expectParts(const DateParts& got, const DateParts& want) {
    EXPECT_EQ(got.year, want.year);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.weekday, want.weekday);
    EXPECT_EQ(got.hour, want.hour);
    EXPECT_EQ(got.minute, want.minute);
    EXPECT_EQ(got.second, want.second);
}

TEST(Calendar, DateParts) {
    const struct {
        double seconds;
        const char* zone;
        // In the order year, month, day, weekday, hour, minute, second: the 5 in the epoch's row
        // is a Thursday. A zone that is unknown or empty reads as UTC.
        DateParts want;
    } cases[] = {
        {0, "UTC", {1970, 1, 1, 5, 0, 0, 0}},
        {1797724800, "UTC", {2026, 12, 20, 1, 0, 0, 0}},  // a Sunday
        {1797724800 - 1, "UTC", {2026, 12, 19, 7, 23, 59, 59}},
        {951825600, "UTC", {2000, 2, 29, 3, 12, 0, 0}},  // leap day, a Tuesday
        {-1, "UTC", {1969, 12, 31, 4, 23, 59, 59}},
        {-0.5, "UTC", {1969, 12, 31, 4, 23, 59, 59}},  // floors, not truncates
        // Saturday evening in UTC is already Sunday morning in Tokyo.
        {1797710400, "UTC", {2026, 12, 19, 7, 20, 0, 0}},
        {1797710400, "Asia/Tokyo", {2026, 12, 20, 1, 5, 0, 0}},
        {1797710400, "America/Los_Angeles", {2026, 12, 19, 7, 12, 0, 0}},
        {1797710400, "Asia/Kolkata", {2026, 12, 20, 1, 1, 30, 0}},
        // Foundation numbers weekdays from Sunday whatever the zone's customs.
        {1797724800, "Europe/Berlin", {2026, 12, 20, 1, 1, 0, 0}},
        {1797724800, "No/Such_Zone", {2026, 12, 20, 1, 0, 0, 0}},
        {1797724800, "", {2026, 12, 20, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " " + c.zone);
        expectParts(dateParts(c.seconds, c.zone), c.want);
    }
}

TEST(Calendar, DatePartsOfNonsenseInstantsStayInRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    expectParts(dateParts(nan, "UTC"), {1970, 1, 1, 5, 0, 0, 0});
    // The year is not checked: 1e15 seconds is already some 31.7 million years, so only the fields
    // with fixed bounds are held to them.
    for (double s : {inf, -inf, 1e300, -1e300, 1e15}) {
        SCOPED_TRACE(s);
        const DateParts p = dateParts(s, "Asia/Tokyo");
        EXPECT_GE(p.month, 1);
        EXPECT_LE(p.month, 12);
        EXPECT_GE(p.day, 1);
        EXPECT_LE(p.day, 31);
        EXPECT_GE(p.weekday, 1);
        EXPECT_LE(p.weekday, 7);
        EXPECT_GE(p.hour, 0);
        EXPECT_LE(p.hour, 23);
    }
}

// The text carries no zone, so it is wall-clock time in the zone given. A date alone means noon
// there: in Tokyo, nine hours ahead, that is 03:00 UTC. The spring row expects 07:30 UTC, which is
// 02:30 at the EST offset; the autumn row expects 05:30 UTC.
TEST(Calendar, ParseDate) {
    const double sunday = 1797724800;  // 2026-12-20T00:00Z
    const struct {
        const char* text;
        const char* zone;
        double want;
    } cases[] = {
        {"2026-12-20", "UTC", sunday + 12 * 3600},
        {"2026-12-20", "Asia/Tokyo", sunday + 3 * 3600},
        {"2026-12-20T05:30", "UTC", sunday + 5 * 3600 + 30 * 60},
        {"2026-12-20T05:30:15", "UTC", sunday + 5 * 3600 + 30 * 60 + 15},
        {"2026-12-20T00:00", "Asia/Tokyo", sunday - 9 * 3600},
        {"2026-12-20T00:00", "Bogus/Zone", sunday},
        {"2024-02-29", "UTC", 1709208000},
        {"1969-12-31T23:59:59", "UTC", -1},
        // Skipped by the spring jump: 02:30 reads as 03:30 EDT.
        {"2026-03-08T02:30", "America/New_York", 1772955000},
        // Repeated in the autumn: the first, EDT, occurrence.
        {"2026-11-01T01:30", "America/New_York", 1793511000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.zone);
        EXPECT_EQ(parseDate(c.text, c.zone), c.want);
    }
}

TEST(Calendar, DateOnlyKeepsItsDayInEveryZone) {
    // The zones reach both extremes. Noon in Kiritimati (+14) is 22:00 UTC the day before, and
    // noon in Pago Pago (-11) is 23:00 UTC the same day.
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Asia/Kolkata", "America/St_Johns",
                             "Asia/Tokyo", "America/Los_Angeles"}) {
        SCOPED_TRACE(zone);
        auto t = parseDate("2026-12-20", zone);
        ASSERT_TRUE(t.has_value());
        const DateParts p = dateParts(*t, zone);
        EXPECT_EQ(p.year, 2026);
        EXPECT_EQ(p.month, 12);
        EXPECT_EQ(p.day, 20);
        EXPECT_EQ(p.weekday, 1);
        EXPECT_EQ(p.hour, 12);
    }
}

// The first rows break the form: field widths, separators, signs, spaces, zone suffixes,
// fractions. The later ones have the form but no such date or time: 2100 is no leap year, and
// neither hour 24 nor second 60 is accepted.
TEST(Calendar, ParseDateRefusesOtherShapes) {
    const char* cases[] = {
        "",
        "2026",
        "2026-12",
        "2026-1-20",
        "26-12-20",
        "2026/12/20",
        "20261220",
        " 2026-12-20",
        "2026-12-20 ",
        "2026-12-20x",
        "+2026-12-20",
        "-2026-12-20",
        "2026-12-20 12:00",
        "2026-12-20T12",
        "2026-12-20T12:0",
        "2026-12-20T12:00:",
        "2026-12-20T12:00:0",
        "2026-12-20T12:00Z",
        "2026-12-20T12:00+01:00",
        "2026-12-20T12:00:00.5",
        "2026-12-20t12:00",
        "2026-00-10",
        "2026-13-01",
        "2026-12-00",
        "2026-12-32",
        "2026-02-29",
        "2100-02-29",
        "2026-04-31",
        "2026-12-20T24:00",
        "2026-12-20T12:60",
        "2026-12-20T12:00:60",
        "0000-01-01",
        "\xEF\xBC\x92\x30\x32\x36-12-20",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(parseDate(c, "UTC"), std::nullopt);
    }
    // The explicit length of 11 keeps the NUL in the view; as a plain C string this would be a
    // valid date.
    EXPECT_EQ(parseDate(std::string_view("2026-12-20\0", 11), "UTC"), std::nullopt);
}

}  // namespace
