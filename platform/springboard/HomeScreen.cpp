/*
 * Builds the home screen's view tree from a saved layout and keeps it in step with the light or
 * dark appearance. build() makes the window, wallpaper, dock and an off-window shelf for folder
 * icons first, since the other methods draw on them, then walks the pages and the dock list. Each
 * bundle identifier goes through the application controller to makeAppIcon, and the resulting icon
 * through addIcon, which makes its views and records it in icons_. setAppearance needs the views
 * build() made, while refreshStatusBar returns early without a window.
 */
#include <plat/device/FileSystem.h>
#include <plat/springboard/HomeScreen.h>
#include <plat/ui/StatusBar.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace sb {

namespace {

constexpr double kIcon = kIconPoints;
// Only the horizontal pitch uses this; the slot arithmetic in build() spells the 4 out, so the two
// must change together.
constexpr double kColumns = 4;
constexpr double kSideInset = 27;
constexpr double kTopInset = 72;
constexpr double kRowPitch = 102;
constexpr double kLabelHeight = 16;

NSString* str(const char* s) { return ns::str(s); }

// The home screen lays its views out through their messages, as hooks expect.
void place(UIView* view, CGRect frame) { objc::send<void>(static_cast<id>(view), "setFrame:"_sel, frame); }
void add(UIView* parent, UIView* child) {
    objc::send<void>(static_cast<id>(parent), "addSubview:"_sel, static_cast<id>(child));
}

objc::strong<CATextLayer> makeLabel(const std::string& text, CGRect frame, double size, bool bold) {
    auto label = CATextLayer::layer();
    label->setFrame(frame);
    label->setString(ns::str(text));
    label->setFontSize(size);
    label->setBoldFont(bold);
    label->setForegroundColor(UIColor::whiteColor()->CGColor());
    label->setAlignmentMode(kCAAlignmentCenter);
    // A text layer rasterises at scale 1 unless told otherwise, which would blur the text on a
    // high-resolution screen.
    label->setContentsScale(UIScreen::mainScreen()->scale());
    // The soft shadow iOS gives home-screen text, so that it reads on a pale wallpaper.
    label->setShadowOpacity(0.9f);
    label->setShadowRadius(2.5);
    label->setShadowOffset(CGSizeMake(0, 0.5));
    return label;
}

// The device's iOS major version (0 when unknown).
long systemMajorVersion() {
    NSString* version = UIDevice::currentDevice()->systemVersion();
    long major = 0;
    for (char c : version ? version->str() : std::string()) {
        // Stops at the first character that is not a digit, so "16.4" gives 1, then 16, and ends
        // at the dot. The bound on major keeps a long run of digits from overflowing: the result
        // can't pass 10009.
        if (c < '0' || c > '9' || major > 1000) break;
        major = major * 10 + (c - '0');
    }
    return major;
}

}  // namespace

HomeScreen::HomeScreen() = default;
HomeScreen::~HomeScreen() = default;

// Answers nothing when the application names no icon class or the initialiser gives nothing;
// build() then skips the entry without using up a slot.
objc::strong<NSObject> HomeScreen::makeAppIcon(SBApplication* app) {
    // The home screen asks the application's info for the class of its icon.
    Class iconClass = objc::send<Class>(objc::send<id>(static_cast<id>(app), "info"_sel), "iconClass"_sel);
    if (!iconClass) return nullptr;
    id raw = objc::send<id>(iconClass, "alloc"_sel);
    raw = objc::send<id>(raw, "initWithApplication:"_sel, static_cast<id>(app));
    // alloc gave a +1 reference that init passed on, so it is adopted; retaining it again would
    // leak the icon.
    return objc::strong<NSObject>::adopt(static_cast<NSObject*>(raw));
}

// Only the origin of frame is used: the size comes from kIcon and the label height. The folder
// name is empty for icons that stand on a page or in the dock.
void HomeScreen::addIcon(id icon, NSString* location, UIView* parent, CGRect frame, const std::string& folder,
                         int page) {
    Class viewClass = objc::send<Class>(icon, "iconImageViewClassForLocation:"_sel, static_cast<id>(location));
    // Leaves before any view or icons_ entry is made. The caller still counts the slot, so that
    // place in the grid stays empty.
    if (!viewClass) return;
    auto iconView = objc::make<SBIconView>();
    place(iconView, CGRectMake(frame.origin.x, frame.origin.y, kIcon, kIcon + kLabelHeight + 6));
    iconView->setIcon(icon, location);
    add(parent, iconView);

    // Made at the icon's size, then given the icon, then laid out, as the home screen does.
    id raw =
        objc::send<id>(objc::send<id>(viewClass, "alloc"_sel), "initWithFrame:"_sel, CGRectMake(0, 0, kIcon, kIcon));
    auto view = objc::strong<SBIconImageView>::adopt(static_cast<SBIconImageView*>(raw));
    iconView->setImageView(view);
    add(iconView, view);
    // As the home screen does it: the icon first, then the frame.
    objc::send<void>(static_cast<id>(view.get()), "setIcon:location:animated:"_sel, icon, static_cast<id>(location),
                     false);
    place(view, CGRectMake(0, 0, kIcon, kIcon));

    NSString* name = objc::send<NSString*>(icon, "displayName"_sel);
    iconView->setLabel(
        makeLabel(name ? name->str() : "", CGRectMake(-16, kIcon + 5, kIcon + 32, kLabelHeight), 11.5, false));
    // This compares pointers, not text, so callers must pass the SBIconLocationDock constant
    // itself. A dock icon's label is still made and given to its view, but never joins the layer
    // tree here.
    if (location != SBIconLocationDock) iconView->layer()->addSublayer(iconView->label());
    icons_.push_back(
        IconEntry{objc::strong<NSObject>(static_cast<NSObject*>(icon)), view, iconView, location->str(), folder, page});
}

// Takes the style back from the window through appearance(), so the window's style must be set
// before this runs, and wallpaper_ and dock_ must exist.
void HomeScreen::layoutWallpaper() {
    bool dark = appearance() == UIUserInterfaceStyleDark;
    const char* path = dark ? "/var/mobile/Library/SpringBoard/HomeBackgroundDark.png"
                            : "/var/mobile/Library/SpringBoard/HomeBackground.png";
    auto image = UIImage::imageWithContentsOfFile(str(path));
    // Dark falls back to the light picture. The background colour below is set whether or not a
    // picture was found, so a device with neither file still gets a backdrop.
    if (!image && dark)
        image = UIImage::imageWithContentsOfFile(str("/var/mobile/Library/SpringBoard/HomeBackground.png"));
    wallpaper_->setImage(image);
    wallpaper_->setBackgroundColor(dark ? UIColor::colorWithRed(0.05, 0.06, 0.1, 1)
                                        : UIColor::colorWithRed(0.55, 0.7, 0.9, 1));
    dock_->setBackgroundColor(dark ? UIColor::colorWithWhite(0.12, 0.45) : UIColor::colorWithWhite(1, 0.32));
}

namespace {

constexpr const char* kLayoutPath = "/var/mobile/Library/SpringBoard/IconState.plist";

// The layout, unless its file is larger than any home screen's (then none).
NSDictionaryRef readLayout() {
    // The descriptor serves only to learn the size. O_NONBLOCK keeps the open from waiting should
    // the path be a pipe with no writer.
    int fd = plat::device::open(kLayoutPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0;
    ::close(fd);
    // A file of exactly kMaxLayoutBytes is still read.
    if (sized && static_cast<uint64_t>(st.st_size) > kMaxLayoutBytes) {
        NSLog("SpringBoard: IconState.plist is %llu bytes, over the %llu a home screen's layout takes; not read",
              static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(kMaxLayoutBytes));
        return nullptr;
    }
    return NSDictionary::dictionaryWithContentsOfFile(str(kLayoutPath));
}

// What the layout names beyond what the home screen shows, told once per kind.
struct Dropped {
    // The counts are taken at different points: pageEntries takes in whatever lies past the limit,
    // a folder counting as one, while folderIcons and dockIcons count only entries whose
    // application was found.
    size_t pages = 0, pageEntries = 0, folderIcons = 0, dockIcons = 0, repeated = 0;
    void log() const {
        if (pages) NSLog("SpringBoard: IconState.plist: %zu pages past the first %zu dropped", pages, kMaxPages);
        if (pageEntries)
            NSLog("SpringBoard: IconState.plist: %zu icons past %zu on a page dropped", pageEntries, kSlotsPerPage);
        if (folderIcons)
            NSLog("SpringBoard: IconState.plist: %zu icons past %zu in a folder dropped", folderIcons, kMaxFolderIcons);
        if (dockIcons) NSLog("SpringBoard: IconState.plist: %zu dock icons past %zu dropped", dockIcons, kMaxDockIcons);
        if (repeated) NSLog("SpringBoard: IconState.plist: %zu repeated places of an app dropped", repeated);
    }
};

}  // namespace

// Returns whether a layout was read. Without one the window, wallpaper, dock, status bar and
// indicator are still made, just with no icons.
bool HomeScreen::build() {
    auto* controller = SBApplicationController::sharedInstance();
    controller->loadInstalledApplications();
    auto state = readLayout();
    Dropped dropped;
    std::set<std::string> placed;  // each app shows once, in its first place
    // Asking also claims the place, so this is called only after the app is found and the limit
    // checked. An app dropped from a full folder is thus still free to appear later, for example
    // in the dock.
    auto firstPlace = [&](const std::string& bundleId) {
        if (placed.insert(bundleId).second) return true;
        ++dropped.repeated;
        return false;
    };

    CGRect screen = UIScreen::mainScreen()->bounds();
    window_ = objc::make<UIWindow>();
    place(window_, screen);
    window_->setUserInterfaceStyle(initial_);
    // Later pages lie to the right of the window's bounds; clipping keeps them from being drawn.
    window_->setClipsToBounds(true);
    wallpaper_ = objc::make<UIImageView>();
    place(wallpaper_, screen);
    // Subviews added later lie on top, so the wallpaper has to go in first.
    add(window_, wallpaper_);
    dock_ = objc::make<UIView>();
    place(dock_, CGRectMake(12, screen.size.height - 112, screen.size.width - 24, 96));
    dock_->layer()->setCornerRadius(32);
    add(window_, dock_);
    // Not added to the window: the icons in it get real views and the usual messages without being
    // drawn on the home screen.
    folderShelf_ = objc::make<UIView>();
    place(folderShelf_, CGRectMake(0, 0, screen.size.width, screen.size.height));
    folderShelf_->setOverrideUserInterfaceStyle(initial_);
    layoutWallpaper();
    refreshStatusBar();

    // The distance between the left edges of neighbouring icons. With a 390-point screen and a
    // 60-point icon it is (390 - 54 - 60) / 3 = 92, which puts the fourth icon's right edge 27
    // points from the screen's.
    double pitch = (screen.size.width - 2 * kSideInset - kIcon) / (kColumns - 1);
    auto* pages = state ? objc::cast<NSArray>(state->objectForKey("iconLists")) : nullptr;
    // Counts accepted pages only, so an entry that is not an array leaves no blank page behind.
    int pageIndex = 0;
    for (auto& pageObj : pages ? pages->items() : std::vector<objc::strong<NSObject>>{}) {
        auto* page = objc::cast<NSArray>(pageObj.get());
        if (!page) continue;
        // Goes on rather than breaking off, so that the log can give the full number of dropped
        // pages.
        if (size_t(pageIndex) >= kMaxPages) {
            ++dropped.pages;
            continue;
        }
        auto pageView = objc::make<UIView>();
        place(pageView, CGRectMake(screen.size.width * pageIndex, 0, screen.size.width, screen.size.height));
        add(window_, pageView);
        // Advances only when an icon or a folder takes the place; unknown or repeated apps
        // therefore leave no holes.
        int slot = 0;
        for (auto& entry : page->items()) {
            if (size_t(slot) >= kSlotsPerPage) {
                ++dropped.pageEntries;
                continue;
            }
            // With a pitch of 92, slot 5 is column 1 of row 1: x = 27 + 92 = 119, y = 72 + 102 =
            // 174.
            CGRect frame =
                CGRectMake(kSideInset + (slot % 4) * pitch, kTopInset + (slot / 4) * kRowPitch, kIcon, kIcon);
            if (auto* bundleId = objc::cast<NSString>(entry.get())) {
                auto* app = controller->applicationWithBundleIdentifier(bundleId->str());
                if (!app || !firstPlace(bundleId->str())) continue;
                auto icon = makeAppIcon(app);
                if (!icon) continue;
                addIcon(icon, SBIconLocationRoot, pageView, frame, "", pageIndex);
                ++slot;
            } else if (auto* folderDict = objc::cast<NSDictionary>(entry.get())) {
                auto* name = objc::cast<NSString>(folderDict->objectForKey("displayName"));
                auto folder = objc::make<SBFolderIcon>();
                folder->initWithDisplayName(name);
                // A closed folder's icons are built as the open folder would show them.
                auto* lists = objc::cast<NSArray>(folderDict->objectForKey("iconLists"));
                // Runs on across all of the folder's lists, so the limit and the grid apply to the
                // folder as a whole, not to each list.
                int inner = 0;
                for (auto& listObj : lists ? lists->items() : std::vector<objc::strong<NSObject>>{}) {
                    auto* list = objc::cast<NSArray>(listObj.get());
                    for (auto& idObj : list ? list->items() : std::vector<objc::strong<NSObject>>{}) {
                        auto* bid = objc::cast<NSString>(idObj.get());
                        auto* app = bid ? controller->applicationWithBundleIdentifier(bid->str()) : nullptr;
                        if (!app) continue;
                        if (size_t(inner) >= kMaxFolderIcons) {
                            ++dropped.folderIcons;
                            continue;
                        }
                        if (!firstPlace(bid->str())) continue;
                        auto icon = makeAppIcon(app);
                        if (!icon) continue;
                        folder->addIcon(icon);
                        // Three to a row: inner 4 is column 1 of row 1, at x = 150, y = 360.
                        CGRect innerFrame = CGRectMake(40 + (inner % 3) * 110, 250 + (inner / 3) * 110, kIcon, kIcon);
                        addIcon(icon, SBIconLocationFolder, folderShelf_, innerFrame, folder->displayName()->str(),
                                pageIndex);
                        ++inner;
                    }
                }
                // The folder gets its view only after its icons were added, so its image view
                // receives a filled folder. It also follows them in icons_. A folder left empty
                // still takes a slot.
                addIcon(folder, SBIconLocationRoot, pageView, frame, "", pageIndex);
                ++slot;
            }
        }
        ++pageIndex;
    }
    auto* dockIds = state ? objc::cast<NSArray>(state->objectForKey("buttonBar")) : nullptr;
    if (dockIds) {
        size_t n = std::min<size_t>(dockIds->count(), kMaxDockIcons);
        double width = dock_->frame().size.width;
        // Equal gaps before, between and after the icons: four 60-point icons in a 366-point dock
        // give (366 - 240) / 5 = 25.2. Since n comes from the listed entries, ones skipped below
        // leave free room at the right end.
        double gap = (width - n * kIcon) / (n + 1);
        size_t i = 0;
        for (auto& idObj : dockIds->items()) {
            auto* bid = objc::cast<NSString>(idObj.get());
            auto* app = bid ? controller->applicationWithBundleIdentifier(bid->str()) : nullptr;
            if (!app) continue;
            // Compares with icons placed so far, not entries seen, so an app further down the list
            // can fill in for one that was skipped.
            if (i >= n) {
                ++dropped.dockIcons;
                continue;
            }
            if (!firstPlace(bid->str())) continue;
            auto icon = makeAppIcon(app);
            if (!icon) continue;
            addIcon(icon, SBIconLocationDock, dock_, CGRectMake(gap + i * (kIcon + gap), 18, kIcon, kIcon), "", 0);
            ++i;
        }
    }
    dropped.log();
    // Without any pages the indicator still stands for one.
    addPageIndicator(std::max(pageIndex, 1));
    return state != nullptr;
}

void HomeScreen::setAppearance(UIUserInterfaceStyle style) {
    // This has to come before layoutWallpaper(), which picks the picture and colours from the
    // window's style.
    window_->setUserInterfaceStyle(style);
    // A closed folder's icons are outside the window: they take the appearance from their shelf.
    folderShelf_->setOverrideUserInterfaceStyle(style);
    layoutWallpaper();
}

UIUserInterfaceStyle HomeScreen::appearance() const {
    return window_ && window_->windowTraits() ? window_->windowTraits()->userInterfaceStyle()
                                              : UIUserInterfaceStyleLight;
}

void HomeScreen::refreshStatusBar() {
    if (!window_) return;
    // The old bar goes first, or each refresh would stack another one over it.
    if (statusBar_) statusBar_->removeFromSuperlayer();
    // Over the wallpaper the bar is white with the soft shadow of the labels, in either appearance.
    statusBar_ = plat::ui::makeStatusBar(UIColor::whiteColor()->CGColor(), true);
    window_->layer()->addSublayer(statusBar_);
}

// Above the dock: from iOS 16 the Search button, before it the page dots.
void HomeScreen::addPageIndicator(int pages) {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    // The dock's top is 112 points above the screen's bottom, so on an 844-point screen this is
    // 732 - 24 = 708.
    const double centreY = dock_->frame().origin.y - 24;
    // An unknown version counts as 0 and gets the dots.
    if (systemMajorVersion() >= 16) {
        auto pill = CALayer::layer();
        auto font = UIFont::systemFontOfSize(13, UIFontWeightMedium);
        // The frame stays empty until the text has been measured, as the pill's width depends on
        // it.
        auto text = makeLabel("Search", CGRectZero, 13, false);
        text->setFont(font.get());
        text->setShadowOpacity(0);
        auto attributes = NSMutableDictionary::dictionary();
        attributes->setObject(static_cast<id>(font.get()), static_cast<id>(NSFontAttributeName));
        const double textW = NSStringSizeWithAttributes(ns::str("Search"), attributes).width;
        const double glyph = 11, gap = 4, pad = 12, h = 30;
        // Text 42.3 points wide gives 12 + 11 + 4 + 42.3 + 12 = 81.3, rounded up to 82; on a
        // 390-point screen the pill then starts at x = 154.
        const double w = std::ceil(pad + glyph + gap + textW + pad);
        pill->setFrame(CGRectMake(std::round((screen.size.width - w) / 2), centreY - h / 2, w, h));
        pill->setCornerRadius(h / 2);
        // The home screen's light material: lighter than the wallpaper under it.
        pill->setBackgroundColor(UIColor::colorWithWhite(1, 0.28)->CGColor());
        const double lineH = 16;
        text->setFrame(CGRectMake(pad + glyph + gap, (h - lineH) / 2, textW + 1, lineH));
        text->setAlignmentMode(kCAAlignmentLeft);
        pill->addSublayer(text);
        // The magnifier: a ring and its handle.
        auto lens = CAShapeLayer::layer();
        CGMutablePathRef path = CGPathCreateMutable();
        // The ring's centre is (16.5, 14) inside the pill. The handle leaves the ring near its
        // 45-degree point, 0.72 being just over the cosine of 45 degrees, and ends at about (22.6,
        // 20.1), short of the text at x = 27.
        const double r = 4, cx = pad + r + 0.5, cy = h / 2 - 1;
        CGPathAddArc(path, nullptr, cx, cy, r, 0, 2 * M_PI, false);
        // Starts a new subpath; without it a line would join the end of the arc to the handle.
        CGPathMoveToPoint(path, nullptr, cx + r * 0.72, cy + r * 0.72);
        CGPathAddLineToPoint(path, nullptr, cx + r * 0.72 + 3.2, cy + r * 0.72 + 3.2);
        lens->setPath(path);
        CGPathRelease(path);
        // A shape layer fills with black by default, which would turn the ring into a disc.
        lens->setFillColor(nullptr);
        lens->setStrokeColor(UIColor::whiteColor()->CGColor());
        lens->setLineWidth(1.6);
        lens->setLineCap(kCALineCapRound);
        pill->addSublayer(lens.get());
        window_->layer()->addSublayer(pill);
        return;
    }
    for (int p = 0; p < pages; ++p) {
        auto dot = CALayer::layer();
        // Dots stand 16 points apart and the row is centred: three on a 390-point screen start at
        // 175.5, 191.5 and 207.5, the middle one centred on 195.
        double x = screen.size.width / 2 - (pages - 1) * 8 + p * 16 - 3.5;
        dot->setFrame(CGRectMake(x, centreY - 3.5, 7, 7));
        dot->setCornerRadius(3.5);
        // The first dot is the bright one, since page 0 is the page inside the window.
        dot->setBackgroundColor(UIColor::colorWithWhite(1, p == 0 ? 0.95 : 0.45)->CGColor());
        window_->layer()->addSublayer(dot);
    }
}

}  // namespace sb
