// The Gregorian calendar in the user's language and time zone (device settings).
#pragma once

#include <Foundation/NSArray.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSLocale.h>

#include <climits>

enum NSCalendarUnit : unsigned long {
    NSCalendarUnitEra = 1UL << 1,
    NSCalendarUnitYear = 1UL << 2,
    NSCalendarUnitMonth = 1UL << 3,
    NSCalendarUnitDay = 1UL << 4,
    NSCalendarUnitHour = 1UL << 5,
    NSCalendarUnitMinute = 1UL << 6,
    NSCalendarUnitSecond = 1UL << 7,
    NSCalendarUnitWeekday = 1UL << 9,
};

inline constexpr long NSDateComponentUndefined = LONG_MAX;

class NSDateComponents : public NSObject {
    MV_OBJC_CLASS(NSDateComponents)
public:
    NSDateComponents() = default;
    long year() const { return year_; }
    long month() const { return month_; }
    long day() const { return day_; }
    // 1 to 7, 1 being Sunday, the first of the calendar's weekdaySymbols.
    long weekday() const { return weekday_; }
    long hour() const { return hour_; }
    long minute() const { return minute_; }
    long second() const { return second_; }

private:
    friend class NSCalendar;
    // Units that were not asked for stay undefined.
    long year_ = NSDateComponentUndefined, month_ = NSDateComponentUndefined, day_ = NSDateComponentUndefined,
         weekday_ = NSDateComponentUndefined, hour_ = NSDateComponentUndefined, minute_ = NSDateComponentUndefined,
         second_ = NSDateComponentUndefined;
};
using NSDateComponentsRef = objc::strong<NSDateComponents>;

class NSCalendar;
using NSCalendarRef = objc::strong<NSCalendar>;

class NSCalendar : public NSObject {
    MV_OBJC_CLASS(NSCalendar)
public:
    NSCalendar() = default;
    // The device's language and time zone at the time of the call.
    static NSCalendarRef currentCalendar();
    // -components:fromDate: "@@:Q@". Nothing for no date.
    NSDateComponentsRef components(unsigned long units, const NSDate* date) const;
    // The seven full weekday names in the calendar's language, Sunday first.
    NSArrayRef weekdaySymbols() const;
    NSLocale* locale() const { return locale_.get(); }
    // The name of the calendar's time zone ("Europe/Berlin").
    NSString* timeZoneName() const { return timeZone_.get(); }

private:
    NSLocaleRef locale_;
    NSStringRef timeZone_;
};
