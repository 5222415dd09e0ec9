// URLs: a string that parses as a URL (RFC 3986 characters, a scheme), or a file path.
#pragma once

#include <Foundation/NSString.h>

class NSURL;
using NSURLRef = objc::strong<NSURL>;

// Messages: +URLWithString: "@@:@" (nothing for a string that is no URL)  +fileURLWithPath:
// -absoluteString  -scheme  -host  -path  -isFileURL  -description.
class NSURL : public NSObject {
    MV_OBJC_CLASS(NSURL)
public:
    NSURL() = default;
    static NSURLRef URLWithString(const NSString* string);
    static NSURLRef fileURLWithPath(const NSString* path);
    NSString* absoluteString() const { return string_.get(); }
    NSStringRef scheme() const;
    NSStringRef host() const;
    NSStringRef path() const;
    bool isFileURL() const;

private:
    NSStringRef string_;
    static void registerMessages(Class c);
};
