// The home screen's classes. Everything the home screen itself does with them
// goes through messages, so that code loaded into the process can extend and
// hook them exactly as on the device.
//
// Messages (type encodings):
//   SBApplication            -bundleIdentifier "@@:"  -displayName "@@:"  -info "@@:"
//   SBApplicationInfo        -bundleIdentifier "@@:"  -displayName "@@:"  -iconClass "#@:"
//   SBApplicationController  +sharedInstance "@@:"  -allApplications "@@:"
//                            -applicationWithBundleIdentifier: "@@:@"
//   SBIcon                   -nodeIdentifier "@@:"  -displayName "@@:"
//   SBApplicationIcon        -initWithApplication: "@@:@"  -application "@@:"
//                            -iconImageViewClassForLocation: "#@:@"
//   SBCalendarApplicationIcon, SBClockApplicationIcon : SBApplicationIcon
//   SBFolderIcon             -iconImageViewClassForLocation: "#@:@"  -folderIcons "@@:"
//   SBIconImageView : UIView -setIcon:location:animated: "v@:@@B"  -icon "@@:"  -location "@@:"
//                            -contentsImage "@@:"  -setFrame: "v@:{CGRect=...}"
//                            -traitCollectionDidChange: "v@:@"
//   SBClockApplicationIconImageView, SBFolderIconImageView : SBIconImageView
//   SBIconView : UIView      an icon on the home screen: its image view and label
#pragma once

#include <SpringBoard/SBApplication.h>
#include <SpringBoard/SBApplicationController.h>
#include <SpringBoard/SBIcon.h>
#include <SpringBoard/SBIconImageView.h>
#include <SpringBoard/SBIconView.h>
