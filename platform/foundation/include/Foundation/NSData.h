#pragma once

#include <Foundation/NSString.h>

#include <cstdint>
#include <memory>
#include <vector>

// How dataWithContentsOfFile:options:error: reads a file.
using NSDataReadingOptions = unsigned long;
enum : NSDataReadingOptions {
    NSDataReadingMappedIfSafe = 1UL << 0,  // map the file rather than copy it, where that is safe
    NSDataReadingUncached = 1UL << 1,
    NSDataReadingMappedAlways = 1UL << 3,
};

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
    // The same, mapped read-only instead of copied when the options ask for it: the
    // pages are the file's, clean, read when touched. A file under 256 KB is read
    // all the same unless mapping is asked for always. (The error out-parameter of
    // dataWithContentsOfFile:options:error: is left out: callers take nothing as
    // the failure.)
    static NSDataRef dataWithContentsOfFile(const NSString* path, NSDataReadingOptions options);
    const uint8_t* bytes() const { return bytes_; }
    unsigned long length() const { return length_; }
    std::vector<uint8_t> vec() const { return {bytes(), bytes() + length()}; }
    bool writeToFile(const NSString* path, bool atomically) const;

private:
    friend struct FoundationInternals;
    // The platform's shared bytes (a buffer, or a mapping of the file) behind bytes_.
    std::shared_ptr<const void> storage_;
    const uint8_t* bytes_ = nullptr;
    unsigned long length_ = 0;
    // The device path the bytes were read from (dataWithContentsOfFile:), else nothing.
    NSStringRef sourcePath_;
};
