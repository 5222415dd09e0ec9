#pragma once
// Gregorian calendar facts backed by ICU.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::text {

// Seven full (format-context, wide) weekday names, Sunday first, UTF-8.
// A locale ICU has no data for, or an empty id, gives the root names rather
// than whatever the process's default locale happens to be.
std::vector<std::string> weekdaySymbols(const std::string& localeId);

struct DateParts {
    int year;     // astronomical: 0 is 1 BC, -1 is 2 BC
    int month;    // 1..12
    int day;      // 1..31
    int weekday;  // 1..7, 1 = Sunday whatever the locale's first day
    int hour;     // 0..23
    int minute;
    int second;
};

// Calendar fields of an instant in a zone. Unknown zone ids mean UTC; a
// non-finite instant means the epoch and far instants are clamped to the
// range ICU can represent.
DateParts dateParts(double unixSeconds, const std::string& timeZoneId);

// "YYYY-MM-DD" (taken as 12:00 local, so that no zone offset can move the
// instant onto a neighbouring day) or "YYYY-MM-DDTHH:MM[:SS]" local to the
// zone. Years 0001..9999. Fields out of range, or any other shape, give
// nullopt. A local time skipped by a DST jump moves forward by the jump; a
// repeated one takes its first occurrence. Unknown zone ids mean UTC.
std::optional<double> parseDate(std::string_view text, const std::string& timeZoneId);

// Whether ICU has data for the locale ("en_US", "de_DE", "fr"), and knows the
// time zone ("Europe/Berlin", "UTC"). Both are what a device may be set to.
bool isKnownLocale(const std::string& localeId);
bool isKnownTimeZone(const std::string& timeZoneId);

}  // namespace plat::text
