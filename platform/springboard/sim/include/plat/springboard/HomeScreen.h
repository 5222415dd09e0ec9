// Building the home screen: apps from the device's Applications folder, the
// layout from IconState.plist, every icon and view made through messages.
#pragma once

#include <SpringBoard/SpringBoard.h>
#include <plat/ImagePolicy.h>

#include <string>
#include <vector>

namespace sb {

// The size of an icon image view on the home screen, in points, whatever the
// screen: the engine's animated icon view takes it as its frame.
inline constexpr double kIconPoints = 60;

// What a home screen can show, and so what it takes of IconState.plist: the rest
// is dropped, with a line in the platform log. Each app has one place (its first).
inline constexpr size_t kMaxPages = 15;
inline constexpr size_t kSlotsPerPage = 24;
inline constexpr size_t kMaxFolderIcons = 15 * 9;  // 15 pages of 9
inline constexpr size_t kMaxDockIcons = 4;
inline constexpr size_t kMaxLayoutBytes = size_t(1) << 20;  // a full layout is well under 100 KB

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
    // The status bar drawn again: its time from the device clock.
    void refreshStatusBar();

private:
    void addIcon(id icon, NSString* location, UIView* parent, CGRect frame, const std::string& folder, int page);
    objc::strong<NSObject> makeAppIcon(SBApplication* app);
    void layoutWallpaper();
    void addPageIndicator(int pages);

    objc::strong<UIWindow> window_;
    objc::strong<UIImageView> wallpaper_;
    objc::strong<UIView> dock_;
    objc::strong<CALayer> statusBar_;
    // Icons of closed folders: built, not in the window, in the window's appearance.
    objc::strong<UIView> folderShelf_;
    std::vector<IconEntry> icons_;
    UIUserInterfaceStyle initial_ = UIUserInterfaceStyleLight;
};

}  // namespace sb
