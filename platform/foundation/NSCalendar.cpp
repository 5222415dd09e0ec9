// NSCalendar and NSDateComponents, with ICU through the text core.
#include <Foundation/Foundation.h>
#include <plat/text/Calendar.h>

#include "DeviceSettings.h"

// These adapters have the self and selector parameters that a message implementation receives, and
// pass the call on to the C++ getters.
static long component_day(id self, SEL) { return static_cast<NSDateComponents*>(self)->day(); }
static long component_weekday(id self, SEL) { return static_cast<NSDateComponents*>(self)->weekday(); }
static long component_month(id self, SEL) { return static_cast<NSDateComponents*>(self)->month(); }
static long component_year(id self, SEL) { return static_cast<NSDateComponents*>(self)->year(); }
static long component_hour(id self, SEL) { return static_cast<NSDateComponents*>(self)->hour(); }
static long component_minute(id self, SEL) { return static_cast<NSDateComponents*>(self)->minute(); }
static long component_second(id self, SEL) { return static_cast<NSDateComponents*>(self)->second(); }

MV_OBJC_IMPLEMENT(NSDateComponents, NSObject, [](Class c) {
    objc::addFunction(c, "day", &component_day);
    objc::addFunction(c, "weekday", &component_weekday);
    objc::addFunction(c, "month", &component_month);
    objc::addFunction(c, "year", &component_year);
    objc::addFunction(c, "hour", &component_hour);
    objc::addFunction(c, "minute", &component_minute);
    objc::addFunction(c, "second", &component_second);
})

NSCalendarRef NSCalendar::currentCalendar() {
    // Each call builds a new calendar. The time zone name is read from the device now and kept, so
    // a changed setting shows only in calendars made afterwards.
    auto cal = objc::make<NSCalendar>();
    cal->locale_ = NSLocale::currentLocale();
    cal->timeZone_ = NSString::string(ns::detail::deviceTimeZoneName());
    return cal;
}

// Returns null for a null date. Otherwise only the units asked for are filled in; the other fields
// keep the values a new NSDateComponents starts with.
NSDateComponentsRef NSCalendar::components(unsigned long units, const NSDate* date) const {
    if (!date) return nullptr;
    // One call splits the date into its parts in the calendar's own time zone, so the fields
    // copied below belong to the same moment.
    plat::text::DateParts p = plat::text::dateParts(date->timeIntervalSince1970(), timeZone_ ? timeZone_->str() : "");
    auto c = objc::make<NSDateComponents>();
    // The units are bit flags tested one by one: year and month combined with | set year_ and
    // month_ and leave the day and the time untouched.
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
    // Both the locale and its identifier may be null, so each is checked before the text is read.
    std::string id = locale_ && locale_->localeIdentifier() ? locale_->localeIdentifier()->str() : std::string();
    std::vector<objc::strong<NSObject>> names;
    // The names keep the order in which the text core delivers them for this locale.
    for (auto& name : plat::text::weekdaySymbols(id)) names.emplace_back(NSString::string(name));
    return NSArray::arrayWithObjects(std::move(names));
}

static id calendar_components(id self, SEL, unsigned long units, id date) {
    // The message passes an untyped id. The cast yields null for an object that is not an NSDate,
    // and components then answers null.
    return objc::autoreleased(static_cast<NSCalendar*>(self)->components(units, objc::cast<NSDate>(date)));
}
static id calendar_weekdaySymbols(id self, SEL) {
    // The C++ method returns an owning reference; autoreleasing it lets the caller of the message
    // use the array without releasing it.
    return objc::autoreleased(static_cast<NSCalendar*>(self)->weekdaySymbols());
}
static id calendar_locale(id self, SEL) { return static_cast<NSCalendar*>(self)->locale(); }

MV_OBJC_IMPLEMENT(NSCalendar, NSObject, [](Class c) {
    // Added to the metaclass, so currentCalendar is sent to the class, while the messages below go
    // to an instance.
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)), "currentCalendar",
        +[](id, SEL) -> id { return objc::autoreleased(NSCalendar::currentCalendar()); });
    objc::addFunction(c, "components:fromDate:", &calendar_components);
    objc::addFunction(c, "weekdaySymbols", &calendar_weekdaySymbols);
    objc::addFunction(c, "locale", &calendar_locale);
})

namespace {
// Sets up the components class along with the calendar during static initialization, since
// components creates objects of it.
struct RegisterCalendar {
    RegisterCalendar() {
        (void)NSDateComponents::class_();
        (void)NSCalendar::class_();
    }
} registerCalendar;
}  // namespace
