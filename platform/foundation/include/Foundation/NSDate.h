/*
 * A date is one double, seconds since 1970, from which other readings are derived.
 */
#pragma once

#include <objc/NSObject.h>

class NSDate;
using NSDateRef = objc::strong<NSDate>;

class NSDate : public NSObject {
    MV_OBJC_CLASS(NSDate)
public:
    NSDate() = default;
    // Now, by the device's clock.
    static NSDateRef date();
    static NSDateRef dateWithTimeIntervalSince1970(double seconds);
    double timeIntervalSince1970() const { return t_; }
    // Dates before the reference date come out negative: 978307199 gives -1.
    double timeIntervalSinceReferenceDate() const { return t_ - 978307200.0; }

private:
    double t_ = 0;
};
