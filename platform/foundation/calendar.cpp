// NSLocale, NSCalendar and NSDateComponents, with ICU through the text core.
#include <Foundation/Foundation.h>
#include <plat/text/calendar.h>
#include <platform/device.h>
#include <plat/plist/file.hpp>

// ---- device settings ----------------------------------------------------------------

namespace {

// The user's language and time zone are settings of the device, kept by the
// simulator beside the device's files; read at each use, as the device's own
// settings may change between two calls.
std::string deviceSetting(const char* key, const char* fallback) {
    // Each failure ends in the fallback: no simulator directory, no readable file, no such key, a
    // value that is not a string, or an empty string. With no locale entry, for example, the
    // identifier is en_US.
    std::string dir = plat::device::simulatorDirectory();
    if (dir.empty()) return fallback;
    auto settings = plat::plist::readFile(dir + "/device.plist");
    if (!settings) return fallback;
    const plat::plist::Value* v = settings->find(key);
    const std::string* s = v ? v->getIf<std::string>() : nullptr;
    return s && !s->empty() ? *s : fallback;
}

}  // namespace

std::string ns::deviceLocaleIdentifier() { return deviceSetting("locale", "en_US"); }
std::string ns::deviceTimeZoneName() { return deviceSetting("timeZone", "UTC"); }

// ---- NSLocale -----------------------------------------------------------------------

NSLocaleRef NSLocale::localeWithLocaleIdentifier(const NSString* identifier) {
    auto l = objc::make<NSLocale>();
    l->identifier_ = NSString::string(identifier ? identifier->str() : std::string());
    return l;
}

// Made anew at each call, so a changed setting shows in the next locale, while those already
// handed out keep their identifier.
NSLocaleRef NSLocale::currentLocale() {
    return localeWithLocaleIdentifier(NSString::string(ns::deviceLocaleIdentifier()));
}

static id locale_identifier(id self, SEL) { return static_cast<NSLocale*>(self)->localeIdentifier(); }

MV_OBJC_IMPLEMENT(NSLocale, NSObject, [](Class c) {
    // Class methods go on the metaclass, which is what object_getClass returns for a class; added
    // to c itself they would answer instances.
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)), "currentLocale",
        +[](id, SEL) -> id { return objc::autoreleased(NSLocale::currentLocale()); });
    objc::addFunction(c, "localeIdentifier", &locale_identifier);
})

// ---- NSDateComponents and NSCalendar ---------------------------------------------------

static long component_day(id self, SEL) { return static_cast<NSDateComponents*>(self)->day(); }
static long component_weekday(id self, SEL) { return static_cast<NSDateComponents*>(self)->weekday(); }
static long component_month(id self, SEL) { return static_cast<NSDateComponents*>(self)->month(); }
static long component_year(id self, SEL) { return static_cast<NSDateComponents*>(self)->year(); }

MV_OBJC_IMPLEMENT(NSDateComponents, NSObject, [](Class c) {
    objc::addFunction(c, "day", &component_day);
    objc::addFunction(c, "weekday", &component_weekday);
    objc::addFunction(c, "month", &component_month);
    objc::addFunction(c, "year", &component_year);
})

NSCalendarRef NSCalendar::currentCalendar() {
    // The locale and the zone are read here and not at each use, so a calendar made before a
    // settings change keeps the old ones; a new calendar is needed to see the change.
    auto cal = objc::make<NSCalendar>();
    cal->locale_ = NSLocale::currentLocale();
    cal->timeZone_ = NSString::string(ns::deviceTimeZoneName());
    return cal;
}

// The parts are worked out together, and units only picks which are copied; the others keep the
// value a new object has. For 0 seconds since 1970 in UTC, asking for year and day sets 1970 and 1
// and leaves the month alone. A null date gives nothing.
NSDateComponentsRef NSCalendar::components(unsigned long units, const NSDate* date) const {
    if (!date) return nullptr;
    plat::text::DateParts p = plat::text::dateParts(date->timeIntervalSince1970(), timeZone_ ? timeZone_->str() : "");
    auto c = objc::make<NSDateComponents>();
    if (units & NSCalendarUnitYear) c->year_ = p.year;
    if (units & NSCalendarUnitMonth) c->month_ = p.month;
    if (units & NSCalendarUnitDay) c->day_ = p.day;
    if (units & NSCalendarUnitWeekday) c->weekday_ = p.weekday;
    if (units & NSCalendarUnitHour) c->hour_ = p.hour;
    if (units & NSCalendarUnitMinute) c->minute_ = p.minute;
    if (units & NSCalendarUnitSecond) c->second_ = p.second;
    return c;
}

NSArrayRef NSCalendar::weekdaySymbols() const {
    auto a = NSArray::array();
    // A calendar without a locale, or a locale without an identifier, passes an empty identifier
    // instead of following a null pointer.
    std::string id = locale_ && locale_->localeIdentifier() ? locale_->localeIdentifier()->str() : std::string();
    // The array's items are filled in directly, which must happen before the array is handed out,
    // since its holders expect it not to change.
    for (auto& name : plat::text::weekdaySymbols(id)) a->items_.emplace_back(NSString::string(name));
    return a;
}

static id calendar_components(id self, SEL, unsigned long units, id date) {
    // An object that is not an NSDate casts to null, which components answers with nothing.
    return objc::autoreleased(static_cast<NSCalendar*>(self)->components(units, objc::cast<NSDate>(date)));
}
static id calendar_weekdaySymbols(id self, SEL) {
    return objc::autoreleased(static_cast<NSCalendar*>(self)->weekdaySymbols());
}
static id calendar_locale(id self, SEL) { return static_cast<NSCalendar*>(self)->locale(); }

MV_OBJC_IMPLEMENT(NSCalendar, NSObject, [](Class c) {
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)), "currentCalendar",
        +[](id, SEL) -> id { return objc::autoreleased(NSCalendar::currentCalendar()); });
    objc::addFunction(c, "components:fromDate:", &calendar_components);
    objc::addFunction(c, "weekdaySymbols", &calendar_weekdaySymbols);
    objc::addFunction(c, "locale", &calendar_locale);
})

namespace {
// Constructing the object below runs class_() on the three classes during static initialization;
// the calls are made for their effect and the results dropped.
struct RegisterCalendar {
    RegisterCalendar() {
        (void)NSLocale::class_();
        (void)NSDateComponents::class_();
        (void)NSCalendar::class_();
    }
} registerCalendar;
}  // namespace
