// Dates, and the device's clock.
#include <Foundation/Foundation.h>
#include <plat/sim/Environment.h>

#include <cmath>
#include <ctime>

namespace {
// The device's clock: fixed by the simulator environment, or the host's.
double now() {
    // The environment is asked on each call, and a fixed date takes precedence over the host's
    // clock.
    if (auto fixed = plat::sim::current().fixedDate) return *fixed;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds become a fraction: 1 s and 500000000 ns give 1.5.
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
}  // namespace

NSDateRef NSDate::date() { return dateWithTimeIntervalSince1970(now()); }

NSDateRef NSDate::dateWithTimeIntervalSince1970(double seconds) {
    auto d = objc::make<NSDate>();
    d->t_ = seconds;
    return d;
}

static NSString* date_description(id self, SEL) {
    // floor rounds towards the past, where a plain cast would round towards zero: -0.5 becomes -1,
    // printed as 23:59:59 on 1969-12-31.
    time_t t = static_cast<time_t>(std::floor(static_cast<NSDate*>(self)->timeIntervalSince1970()));
    tm parts{};
    // Broken down in UTC, which the literal +0000 in the format relies on.
    gmtime_r(&t, &parts);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return objc::autoreleased(NSString::string(buf));
}
static id date_copy(id self, SEL) { return objc_retain(self); }

MV_OBJC_IMPLEMENT(NSDate, NSObject, [](Class c) {
    objc::addFunction(c, "description", &date_description);
    objc::addFunction(c, "copy", &date_copy);
})

namespace {
struct RegisterDate {
    RegisterDate() { (void)NSDate::class_(); }
} registerDate;
}  // namespace
