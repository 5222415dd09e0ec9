#pragma once

#include <Foundation/NSArray.h>

class NSFileManager : public NSObject {
    MV_OBJC_CLASS(NSFileManager)
public:
    NSFileManager() = default;
    static NSFileManager* defaultManager();
    // True for any existing entry at the path.
    bool fileExistsAtPath(const NSString* path) const;
    bool fileExistsAtPath(const NSString* path, bool* isDirectory) const;
    // Entry names in the file system's order; nothing when the folder cannot be listed.
    NSArrayRef contentsOfDirectoryAtPath(const NSString* path) const;
    bool createDirectoryAtPath(const NSString* path, bool intermediates) const;
};
