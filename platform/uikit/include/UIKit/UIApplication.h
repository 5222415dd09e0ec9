// The app: its shared instance and the opening of URLs.
#pragma once

#include <Foundation/NSURL.h>
#include <QuartzCore/QuartzCore.h>
#include <UIKit/NSAttributedString.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIFont.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIImageView.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIView.h>
#include <UIKit/UIWindow.h>

enum UIUserInterfaceLayoutDirection : long {
    UIUserInterfaceLayoutDirectionLeftToRight = 0,
    UIUserInterfaceLayoutDirectionRightToLeft = 1,
};

// Messages: +sharedApplication  -openURL:options:completionHandler: "v@:@@@"  -openURL: "B@:@"
// -canOpenURL: "B@:@"  -statusBarFrame  -userInterfaceLayoutDirection.
// The device has no browser or other app to open a URL with: opening one writes it to
// the platform log ("UIApplication: openURL: <url>") and opens nothing.
// Posted on the process's local notification centre when the system runs short
// of memory; whoever keeps caches lets them go.
extern NSString* const UIApplicationDidReceiveMemoryWarningNotification;

class UIApplication : public NSObject {
    MV_OBJC_CLASS(UIApplication)
public:
    UIApplication() = default;
    static UIApplication* sharedApplication();
    void openURL(const NSURL* url);
    // The status bar's frame on the device's screen.
    CGRect statusBarFrame() const;
    // The direction of the app's language (the device's, which every app here
    // speaks), taken once per device as the app starts. Main thread only.
    long userInterfaceLayoutDirection() const;

private:
    static void registerMessages(Class c);
};
