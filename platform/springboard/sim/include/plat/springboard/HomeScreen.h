// Building the home screen: apps from the device's Applications folder, the
// layout from IconState.plist, every icon and view made through messages.
#pragma once

#include <SpringBoard/SpringBoard.h>

#include <string>
#include <vector>

namespace sb {

struct IconEntry {
    objc::strong<NSObject> icon;         // what iconClass made
    objc::strong<SBIconImageView> view;  // what iconImageViewClassForLocation: chose
    objc::strong<SBIconView> iconView;   // the view with its label
    std::string location;                // SBIconLocationRoot, ...Dock, ...Folder
    std::string folder;                  // the folder's name, for icons inside one
    int page = 0;
};

class HomeScreen {
public:
    HomeScreen();
    ~HomeScreen();
    // The appearance the window starts in (before build).
    void setInitialAppearance(UIUserInterfaceStyle style) { initial_ = style; }
    // Reads the device and builds every icon. False when the device has no layout.
    bool build();
    UIWindow* window() const { return window_.get(); }
    const std::vector<IconEntry>& icons() const { return icons_; }
    // Changes the appearance; every icon view hears traitCollectionDidChange:, those
    // of closed folders too.
    void setAppearance(UIUserInterfaceStyle style);
    UIUserInterfaceStyle appearance() const;
    // The status bar's clock text, refreshed from the device clock.
    void refreshStatusBar();

private:
    void addIcon(id icon, NSString* location, UIView* parent, CGRect frame, const std::string& folder, int page);
    objc::strong<NSObject> makeAppIcon(SBApplication* app);
    void layoutWallpaper();

    objc::strong<UIWindow> window_;
    objc::strong<UIImageView> wallpaper_;
    objc::strong<UIView> dock_;
    objc::strong<CATextLayer> clock_;
    // Icons of closed folders: built, not in the window, in the window's appearance.
    objc::strong<UIView> folderShelf_;
    std::vector<IconEntry> icons_;
    UIUserInterfaceStyle initial_ = UIUserInterfaceStyleLight;
};

}  // namespace sb
