#pragma once

#include <Foundation/NSString.h>

#include <cstdint>
#include <vector>

class NSData;
using NSDataRef = objc::strong<NSData>;

class NSData : public NSObject {
    MV_OBJC_CLASS(NSData)
public:
    NSData() = default;
    static NSDataRef dataWithBytes(const void* bytes, size_t length);
    static NSDataRef dataWithVector(std::vector<uint8_t> bytes);
    // The file's bytes, or nothing when it is missing or unreadable.
    static NSDataRef dataWithContentsOfFile(const NSString* path);
    const uint8_t* bytes() const { return bytes_.data(); }
    unsigned long length() const { return bytes_.size(); }
    const std::vector<uint8_t>& vec() const { return bytes_; }
    bool writeToFile(const NSString* path, bool atomically) const;

    std::vector<uint8_t> bytes_;
    // The device path the bytes were read from (dataWithContentsOfFile:), else nothing.
    objc::strong<NSString> sourcePath_;
};

class NSDate : public NSObject {
    MV_OBJC_CLASS(NSDate)
public:
    NSDate() = default;
    // The simulator's clock may be set (a device setting); otherwise the host's.
    static objc::strong<NSDate> date();
    static objc::strong<NSDate> dateWithTimeIntervalSince1970(double seconds);
    double timeIntervalSince1970() const { return t_; }
    double timeIntervalSinceReferenceDate() const { return t_ - 978307200.0; }
    double t_ = 0;
};

namespace ns {
// The current time as the device sees it (seconds since 1970).
double now();
// Fixes the device clock for this process (the simulator's --date), or releases it.
void setFixedNow(double secondsSince1970);
void clearFixedNow();
}  // namespace ns
