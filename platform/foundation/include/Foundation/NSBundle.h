// Bundles: a folder with an Info.plist and, for loadable bundles, an executable that
// load opens (its classes register as it loads).
#pragma once

#include <Foundation/NSDictionary.h>

class NSBundle;
using NSBundleRef = objc::strong<NSBundle>;

// Messages: +bundleWithPath: "@@:@" (nothing when the path is no folder; one bundle per
// path)  -bundlePath  -infoDictionary  -objectForInfoDictionaryKey:  -bundleIdentifier
// -executablePath  -load "B@:"  -isLoaded  -principalClass "#@:"  -pathForResource:ofType:.
class NSBundle : public NSObject {
    MV_OBJC_CLASS(NSBundle)
public:
    NSBundle() = default;
    static NSBundle* bundleWithPath(const NSString* path);
    NSString* bundlePath() const { return path_.get(); }
    NSDictionary* infoDictionary();
    // Info.plist's CFBundleExecutable, else the folder's name without its extension.
    NSStringRef executablePath();
    // Opens the executable through the device (never a file outside it). False, with a
    // line in the platform log, when it is missing or does not load.
    bool load();
    bool isLoaded() const { return loaded_; }
    // Loads, then the class Info.plist's NSPrincipalClass names; nothing when either fails.
    Class principalClass();
    // The resource's path when it exists in the bundle's folder.
    NSStringRef pathForResource(const NSString* name, const NSString* type) const;

private:
    NSStringRef path_;
    NSDictionaryRef info_;
    bool infoRead_ = false, loaded_ = false;
    void* handle_ = nullptr;
    static void registerMessages(Class c);
};
