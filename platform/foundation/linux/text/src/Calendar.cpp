/*
 * Answers calendar questions through ICU: weekday names for a locale, the fields of an instant in
 * a zone, and the instant a date text stands for. The date functions build a fresh Gregorian
 * calendar per call, in the root locale and with UTC in place of unknown zones, so no state is
 * shared between calls. ICU reports through a status code that is checked before a result is used,
 * and each function then falls back to a fixed answer or an empty one.
 */
#include "plat/text/Calendar.h"

#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace plat::text {
namespace {

// Roughly ±5.7 million years; inside ICU's representable range.
constexpr double kMaxAbsSeconds = 1.8e14;

// ICU answers an unrecognised id with its special unknown zone rather than an error, hence the
// comparison. getGMT returns a shared object, so it is cloned before the pointer takes ownership.
std::unique_ptr<icu::TimeZone> zoneFor(const std::string& id) {
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    if (!tz || *tz == icu::TimeZone::getUnknown()) {
        tz.reset(icu::TimeZone::getGMT()->clone());
    }
    return tz;
}

std::unique_ptr<icu::GregorianCalendar> calendarIn(const std::string& zoneId) {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the zone and deletes it, which is why the pointer is released here.
    auto cal = std::make_unique<icu::GregorianCalendar>(zoneFor(zoneId).release(), icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) return nullptr;
    return cal;
}

std::vector<std::string> namesFrom(const icu::DateFormatSymbols& symbols) {
    int32_t count = 0;
    const icu::UnicodeString* days =
        symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
    std::vector<std::string> out;
    // ICU's array is indexed by UCAL_SUNDAY (1) .. UCAL_SATURDAY (7); slot 0 is empty.
    if (!days || count < 8) return out;
    for (int32_t d = UCAL_SUNDAY; d <= UCAL_SATURDAY; ++d) {
        std::string s;
        days[d].toUTF8String(s);
        out.push_back(std::move(s));
    }
    return out;
}

// ICU answers a language it has no data for with the process's default
// locale. Spot that (the data's language is the default's, not the one asked
// for) so the answer never depends on the environment.
bool answeredByDefaultLocale(const icu::Locale& asked, const icu::DateFormatSymbols& symbols) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale valid = symbols.getLocale(ULOC_VALID_LOCALE, status);
    if (U_FAILURE(status)) return true;
    const char* got = valid.getLanguage();
    // Asked for "xx" under a default of "de", data marked "de" is the default's and gives true.
    // Asked for "de" itself, the first comparison finds them equal and the data is kept.
    return std::strcmp(got, asked.getLanguage()) != 0 && std::strcmp(got, icu::Locale::getDefault().getLanguage()) == 0;
}

}  // namespace

std::vector<std::string> weekdaySymbols(const std::string& localeId) {
    icu::Locale locale(localeId.c_str());
    if (localeId.empty() || locale.isBogus()) locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(locale, status);
    if (U_SUCCESS(status) && !answeredByDefaultLocale(locale, symbols)) return namesFrom(symbols);
    // ICU calls do nothing when handed a status that already holds a failure, so it is reset for
    // the second try.
    status = U_ZERO_ERROR;
    icu::DateFormatSymbols root(icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) return {};
    return namesFrom(root);
}

DateParts dateParts(double unixSeconds, const std::string& timeZoneId) {
    // Must come before the clamp, which cannot order a NaN; infinities also become the epoch, not
    // the nearest bound.
    if (!std::isfinite(unixSeconds)) unixSeconds = 0;
    unixSeconds = std::clamp(unixSeconds, -kMaxAbsSeconds, kMaxAbsSeconds);
    DateParts parts{1970, 1, 1, 5, 0, 0, 0};  // the epoch, a Thursday
    auto cal = calendarIn(timeZoneId);
    if (!cal) return parts;
    UErrorCode status = U_ZERO_ERROR;
    // Floor keeps instants before 1970 on the right side: -0.0005 s becomes -1 ms, which in UTC is
    // 23:59:59 on 31 December 1969, where truncation would give the epoch.
    cal->setTime(std::floor(unixSeconds * 1000.0), status);
    const auto get = [&](UCalendarDateFields f) { return cal->get(f, status); };
    // The extended year runs through 0 into negatives without an era, and ICU counts months from
    // 0. A failure in one get stays in status, so one check at the end covers them all.
    DateParts got{get(UCAL_EXTENDED_YEAR), get(UCAL_MONTH) + 1, get(UCAL_DAY_OF_MONTH), get(UCAL_DAY_OF_WEEK),
                  get(UCAL_HOUR_OF_DAY),   get(UCAL_MINUTE),    get(UCAL_SECOND)};
    return U_FAILURE(status) ? parts : got;
}

namespace {

// Reads exactly n ASCII digits at s[i].
bool digits(std::string_view s, std::size_t& i, std::size_t n, int& out) {
    // Needs i no greater than the size, or the unsigned subtraction wraps. Both helpers advance i
    // only on success, which keeps this true.
    if (s.size() - i < n) return false;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const char c = s[i + k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
}

bool literal(std::string_view s, std::size_t& i, char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
}

}  // namespace

std::optional<double> parseDate(std::string_view text, const std::string& timeZoneId) {
    std::size_t i = 0;
    // A date without a time leaves these defaults in place, giving 12:00:00.
    int year = 0, month = 0, day = 0, hour = 12, minute = 0, second = 0;
    if (!digits(text, i, 4, year) || !literal(text, i, '-') || !digits(text, i, 2, month) || !literal(text, i, '-') ||
        !digits(text, i, 2, day)) {
        return std::nullopt;
    }
    if (i != text.size()) {
        if (!literal(text, i, 'T') || !digits(text, i, 2, hour) || !literal(text, i, ':') ||
            !digits(text, i, 2, minute)) {
            return std::nullopt;
        }
        if (i != text.size() && (!literal(text, i, ':') || !digits(text, i, 2, second))) {
            return std::nullopt;
        }
        if (i != text.size()) return std::nullopt;
    }
    // Month and day are left to the strict calendar below, which knows month lengths and leap
    // years. Four digits already cap the year at 9999.
    if (year < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    // Validate the date strictly in UTC, where no wall time is skipped, so a
    // DST gap is never mistaken for a bad date.
    auto strict = calendarIn("UTC");
    if (!strict) return std::nullopt;
    // A lenient calendar would roll 2024-02-30 over to 1 March; a strict one fails in getTime,
    // which is where the fields are checked.
    strict->setLenient(false);
    strict->clear();
    strict->set(year, month - 1, day, hour, minute, second);
    UErrorCode status = U_ZERO_ERROR;
    strict->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;

    auto cal = calendarIn(timeZoneId);
    if (!cal) return std::nullopt;
    // This calendar stays lenient, as the option needs. In New York, 2024-03-10T02:30 falls in the
    // gap and is read as 03:30.
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    // A new calendar holds the current time, and set does not touch milliseconds; without clear
    // they would leak into the result.
    cal->clear();
    cal->set(year, month - 1, day, hour, minute, second);
    const UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return ms / 1000.0;
}

bool isKnownLocale(const std::string& localeId) {
    if (localeId.empty()) return false;
    const icu::Locale asked(localeId.c_str());
    if (asked.isBogus()) return false;
    int32_t count = 0;
    const icu::Locale* available = icu::Locale::getAvailableLocales(count);
    for (int32_t i = 0; i < count; ++i)
        if (std::strcmp(available[i].getName(), asked.getName()) == 0) return true;
    return false;
}

bool isKnownTimeZone(const std::string& timeZoneId) {
    if (timeZoneId.empty()) return false;
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId)));
    // Unlike zoneFor, this reports the unknown zone instead of replacing it with GMT.
    return tz && *tz != icu::TimeZone::getUnknown();
}

}  // namespace plat::text
