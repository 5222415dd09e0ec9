// The device: its system version, from System/Library/CoreServices/SystemVersion.plist.
#pragma once

#include <Foundation/Foundation.h>

class UIDevice : public NSObject {
    MV_OBJC_CLASS(UIDevice)
public:
    UIDevice() = default;
    static UIDevice* currentDevice();
    // "13.0", "14.2.1": the plist's ProductVersion; empty when the device has none.
    NSString* systemVersion() const;
};

namespace plat::ui {
// The platform version test: the system version is major.minor or later. A device
// without a readable version counts as the oldest system supported (11.0).
bool systemVersionAtLeast(int major, int minor);
}  // namespace plat::ui
