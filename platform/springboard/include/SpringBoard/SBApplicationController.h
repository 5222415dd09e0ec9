/*
 * Keeps the installed apps behind one shared instance. The list starts empty, so lookups find
 * nothing until loadInstalledApplications has run, and each further run rebuilds it from the
 * device.
 */
#pragma once

#include <SpringBoard/SBApplication.h>

#include <string_view>

class SBApplicationController : public NSObject {
    MV_OBJC_CLASS(SBApplicationController)
public:
    SBApplicationController() = default;
    static SBApplicationController* sharedInstance();
    // Reads every Applications/*.app/Info.plist of the device, in name order.
    void loadInstalledApplications();
    SBApplication* applicationWithBundleIdentifier(std::string_view bundleId) const;
    NSArray* applications() const { return applications_.get(); }

private:
    NSMutableArrayRef applications_ = NSMutableArray::array();
};
