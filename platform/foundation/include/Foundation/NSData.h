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

private:
    friend struct FoundationInternals;
    std::vector<uint8_t> bytes_;
    // The device path the bytes were read from (dataWithContentsOfFile:), else nothing.
    NSStringRef sourcePath_;
};
