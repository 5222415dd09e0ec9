/*
 * Runs the home screen, or one icon or image file on its own, inside this process and reports what
 * was shown and which images were loaded. Each run works within the home screen's image budget and
 * an autorelease pool of its own. An icon view is then examined to tell an animated picture, a
 * still one, the app's own icon or nothing apart. The budget and load observer are process-wide,
 * so runs must not overlap.
 */
#include <simcli/HomeScreenRun.h>

#include <simcli/HomeScreenIcons.h>

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <morvane/engine/SystemVersion.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/springboard/HomeScreen.h>
#include <plat/ui/Render.h>

#include <functional>

namespace simcli::theme {

namespace {

// The home screen's budget and an observer of its loads, for as long as this lives;
// then the process's own again.
class Budgeted {
public:
    // The old capacity is read in the initialiser, before the body replaces it.
    explicit Budgeted(std::function<void(const plat::ui::ImageLoad&)> observer)
        : capacity_(plat::ui::imageBudget().capacity()) {
        plat::ui::imageBudget().setCapacity(plat::image_policy::kHomeScreenBudgetBytes);
        plat::ui::setImageLoadObserver(std::move(observer));
    }
    // The observer may refer to a caller's local variables, so it is removed before that scope
    // ends.
    ~Budgeted() {
        plat::ui::setImageLoadObserver(nullptr);
        plat::ui::imageBudget().setCapacity(capacity_);
    }
    Budgeted(const Budgeted&) = delete;
    Budgeted& operator=(const Budgeted&) = delete;

private:
    size_t capacity_;
};

}  // namespace

// Looks at the animated view first, then falls back to the view's own layer. `view` must not be
// null.
ShownIcon shownBy(SBIconImageView* view) {
    ShownIcon s;
    auto* animated =
        objc::cast<FLAnimatedImageView>(objc::send<id>(static_cast<id>(view), "briskenAnimatedIconView"_sel));
    // A hidden animated view does not count, even if it still holds an image.
    if (animated && !animated->isHidden()) {
        if (FLAnimatedImage* image = animated->animatedImage()) {
            s.shows = ShownIcon::Shows::Animated;
            if (NSString* path = plat::animatedgif::sourcePathOf(image)) s.path = path->str();
            return s;
        }
        if (UIImage* still = animated->image()) {
            s.shows = ShownIcon::Shows::Still;
            if (NSString* path = plat::ui::sourcePathOf(still)) s.path = path->str();
            return s;
        }
    }
    s.shows = view->layer()->contents() ? ShownIcon::Shows::OwnIcon : ShownIcon::Shows::Nothing;
    return s;
}

namespace {

AppearanceRun runIn(UIUserInterfaceStyle style, double pictureScale) {
    AppearanceRun run;
    void* pool = objc_autoreleasePoolPush();
    {
        // Declared before the home screen and so destroyed after it: the observer and budget stay
        // in force until the home screen is gone.
        Budgeted budgeted([&](const plat::ui::ImageLoad& load) { run.loads.emplace(load.path, load); });
        sb::HomeScreen home;
        // The appearance is set before build, so the icons are built for it from the start.
        home.setInitialAppearance(style);
        home.build();
        // Measured while the home screen is alive and still holds its images.
        run.used = plat::ui::imageBudget().used();
        for (const sb::IconEntry& e : home.icons()) {
            auto* node = objc::cast<NSString>(objc::send<id>(static_cast<id>(e.icon.get()), "nodeIdentifier"_sel));
            // Folders are skipped, as are entries without an identifier or a view.
            if (!node || !e.view || objc::cast<SBFolderIcon>(static_cast<id>(e.icon.get()))) continue;
            ShownIcon shown = shownBy(e.view.get());
            // Only an app's own icon is rendered here; for the others the source path tells what
            // was shown. showAlone renders whatever the view shows.
            if (pictureScale > 0 && shown.shows == ShownIcon::Shows::OwnIcon)
                shown.picture = plat::ui::renderView(e.view.get(), pictureScale);
            run.apps.emplace(node->str(), std::move(shown));
        }
    }
    objc_autoreleasePoolPop(pool);
    return run;
}

}  // namespace

HomeScreenRun runHomeScreen(double pictureScale) {
    HomeScreenRun run;
    run.light = runIn(UIUserInterfaceStyleLight, pictureScale);
    // Before system version 13.0 there is no dark run, and run.dark keeps its default value.
    if (morvane::engine::systemVersionAtLeast(13, 0)) run.dark = runIn(UIUserInterfaceStyleDark, pictureScale);
    return run;
}

ShownIcon showAlone(const std::string& bundleId, bool dark, double pictureScale) {
    ShownIcon shown;
    void* pool = objc_autoreleasePoolPush();
    {
        Budgeted budgeted(nullptr);
        SBApplication* app = SBApplicationController::sharedInstance()->applicationWithBundleIdentifier(bundleId);
        SBApplicationRef made;
        // An app the controller does not know is made up, with its identifier as display name.
        // `made` owns it until the end of the scope.
        if (!app) made = makeApplication(bundleId, bundleId), app = made.get();
        auto parent = objc::make<UIView>();
        parent->setOverrideUserInterfaceStyle(dark ? UIUserInterfaceStyleDark : UIUserInterfaceStyleLight);
        auto icon = makeAppIcon(app);
        auto view = icon ? makeIconImageView(static_cast<id>(icon.get()), parent.get(),
                                             CGRectMake(0, 0, sb::kIconPoints, sb::kIconPoints))
                         : nullptr;
        // Without an icon or a view, the result stays a default ShownIcon.
        if (view) {
            shown = shownBy(view.get());
            if (pictureScale > 0) shown.picture = plat::ui::renderView(view.get(), pictureScale);
        }
    }
    objc_autoreleasePoolPop(pool);
    return shown;
}

std::optional<plat::ui::ImageLoad> loadAlone(const std::string& devicePath) {
    std::optional<plat::ui::ImageLoad> told;
    void* pool = objc_autoreleasePoolPush();
    {
        Budgeted budgeted([&](const plat::ui::ImageLoad& load) {
            // Loads of other files are ignored. If nothing is reported under exactly this path,
            // the result is empty.
            if (load.path == devicePath) told = load;
        });
        NSString* path = ns::str(devicePath);
        // The decoded image is thrown away; the observer's report is what counts. Any name not
        // ending in "png" is read as a GIF.
        if (path->hasSuffix("png")) (void)UIImage::imageWithContentsOfFile(path);
        else (void)FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithContentsOfFile(path));
    }
    objc_autoreleasePoolPop(pool);
    return told;
}

}  // namespace simcli::theme
