// Reading numbers from a string. Locations are UTF-16 indexes, as on the device.
#pragma once

#include <Foundation/NSCharacterSet.h>
#include <Foundation/NSString.h>

#include <memory>

class NSScanner;
using NSScannerRef = objc::strong<NSScanner>;

class NSScanner : public NSObject {
    MV_OBJC_CLASS(NSScanner)
public:
    NSScanner();
    ~NSScanner();
    // +scannerWithString: "@@:@". Nothing scans from nothing: an empty scanner.
    static NSScannerRef scannerWithString(const NSString* string);
    NSString* string() const { return string_.get(); }
    // Skipped before each scan; white space and newlines by default, nothing when unset.
    NSCharacterSet* charactersToBeSkipped() const { return skip_.get(); }
    void setCharactersToBeSkipped(NSCharacterSet* set);
    // An optional 0x or 0X, then hexadecimal digits. NO, and the location unmoved,
    // without a digit; a value past 32 bits reads as UINT32_MAX.
    bool scanHexInt(unsigned* result);
    unsigned long scanLocation() const;
    void setScanLocation(unsigned long location);
    // YES when nothing but characters to be skipped remains.
    bool isAtEnd() const;

    struct State;

private:
    NSStringRef string_;
    objc::strong<NSCharacterSet> skip_;
    std::unique_ptr<State> state_;
};
