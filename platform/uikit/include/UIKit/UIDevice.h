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
