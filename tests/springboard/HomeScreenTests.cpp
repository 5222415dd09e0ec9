// The home screen as injected code sees it: libraries chosen by their filter,
// icons built through messages that hooks can change.
#include <mvtest/TempDevice.h>
#include <plat/render/Bitmap.h>
#include <plat/springboard/HomeScreen.h>
#include <plat/ui/Render.h>
#include <substrate/Loader.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace fs = std::filesystem;

namespace {

// Builds one home screen inside the test's own process, on a small device with four apps and an
// injected hook library, then reads back its classes, places, pictures and message counts. The
// helpers write the property lists the device needs. Setup must keep its order: files first, then
// injection, then build, because hooks can only change what is built after them. The tests share
// that screen, so those that turn it dark turn it light again before they end.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Names AppIcon.png for whichever app it describes, though Notes alone is given such a file, so
// the missing icon is covered as well.
std::string app(const std::string& id, const std::string& name) {
    return plist("<dict><key>CFBundleIdentifier</key><string>" + id +
                 "</string><key>CFBundleDisplayName</key><string>" + name +
                 "</string><key>CFBundleIconFile</key><string>AppIcon.png</string></dict>");
}

// The list a library carries beside it: it asks to be loaded into the one process whose bundle is
// named here.
std::string filter(const std::string& bundle) {
    return plist("<dict><key>Filter</key><dict><key>Bundles</key><array><string>" + bundle +
                 "</string></array></dict></dict>");
}

class HomeScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The device comes first, as the apps, the layout and the libraries are written under its
        // root.
        device = new TempDevice;
        root = device->root;
        for (auto [id, name] : {std::pair{"com.apple.Maps", "Maps"},
                                {"com.apple.mobilenotes", "Notes"},
                                {"com.apple.mobilecal", "Calendar"},
                                {"com.apple.Music", "Music"}}) {
            write(root / "Applications" / (std::string(name) + ".app/Info.plist"), app(id, name));
        }
        // Notes has a square icon file; the others are drawn or get a placeholder.
        std::vector<uint32_t> px(120 * 120, 0xff3366ccu);
        // The pixels are alpha, red, green, blue from the high byte down: 0xff3366cc is opaque
        // with red 0x33 and blue 0xcc, the two values the picture tests look for.
        plat::render::Bitmap::fromPixels(120, 120, px)->savePNG((root / "Applications/Notes.app/AppIcon.png").string());
        // Maps, Notes and the folder Tools share the one page, Calendar lies inside Tools and
        // Music in the dock, so the three kinds of location occur.
        write(root / "var/mobile/Library/SpringBoard/IconState.plist",
              plist("<dict><key>iconLists</key><array><array><string>com.apple.Maps</string>"
                    "<string>com.apple.mobilenotes</string><dict><key>displayName</key><string>Tools</string>"
                    "<key>iconLists</key><array><array><string>com.apple.mobilecal</string></array></array></dict>"
                    "</array></array><key>buttonBar</key><array><string>com.apple.Music</string></array></dict>"));
        fs::path libs = root / "Library/MobileSubstrate/DynamicLibraries";
        fs::create_directories(libs);
        fs::copy_file(HOOKS_DYLIB, libs / "TestHooks.dylib");
        write(libs / "TestHooks.plist", filter("com.apple.springboard"));
        fs::copy_file(OTHER_DYLIB, libs / "Other.dylib");
        write(libs / "Other.plist", filter("com.apple.Preferences"));
        // A library without a filter is not loaded either.
        fs::copy_file(OTHER_DYLIB, libs / "NoFilter.dylib");
        // Opened before the first object is made and closed after the home screen is deleted, so
        // what is autoreleased during injection and build stays alive for the tests.
        pool = objc_autoreleasePoolPush();
        loaded = substrate::injectLibraries("com.apple.springboard");
        home = new sb::HomeScreen;
        // Only stored here; a test asserts it, so a failed build is reported as a test failure.
        built = home->build();
    }
    // Undoes the setup backwards: the home screen goes while its autoreleased objects still exist,
    // and the device last.
    static void TearDownTestSuite() {
        delete home;
        objc_autoreleasePoolPop(pool);
        delete device;
    }

    // Finds an icon by the name it answers to when sent displayName, the same way injected code
    // would ask. The first match wins, and an unknown name gives null, which callers check.
    static const sb::IconEntry* entry(const std::string& name) {
        for (auto& e : home->icons()) {
            NSString* n = objc::send<NSString*>(static_cast<id>(e.icon.get()), "displayName"_sel);
            if (n && n->str() == name) return &e;
        }
        return nullptr;
    }

    // The counter is looked up by name at run time because it lives in the injected library. -1
    // tells "library not loaded" from "loaded, but nothing counted".
    static int count(const char* what) {
        auto fn = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_DEFAULT, "testHooksCount"));
        return fn ? fn(what) : -1;
    }

    static inline TempDevice* device = nullptr;
    static inline fs::path root;
    static inline void* pool = nullptr;
    static inline std::vector<std::string> loaded;
    static inline sb::HomeScreen* home = nullptr;
    static inline bool built = false;
};

TEST_F(HomeScreenTest, LoaderOpensOnlyLibrariesWhoseFilterNamesTheHomeScreen) {
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], "/Library/MobileSubstrate/DynamicLibraries/TestHooks.dylib");
    // Other.dylib and NoFilter.dylib are copies of one file, so this symbol would betray either of
    // them.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "otherProcessDylibLoaded"), nullptr);
}

TEST_F(HomeScreenTest, IconClassesComeFromTheMessagesHooksAnswer) {
    ASSERT_TRUE(built);
    // Maps is the row the hooks answer themselves; the others show that a hook passing the call on
    // leaves the platform's choice as it was.
    struct Case {
        const char* name;
        const char* iconClass;
        const char* viewClass;
        const char* location;
    } cases[] = {
        {"Maps", "TestMapsIcon", "TestIconImageView", "SBIconLocationRoot"},
        {"Notes", "SBApplicationIcon", "SBIconImageView", "SBIconLocationRoot"},
        {"Calendar", "SBCalendarApplicationIcon", "SBIconImageView", "SBIconLocationFolder"},
        {"Tools", "SBFolderIcon", "SBFolderIconImageView", "SBIconLocationRoot"},
        {"Music", "SBApplicationIcon", "SBIconImageView", "SBIconLocationDock"},
    };
    for (auto& c : cases) {
        auto* e = entry(c.name);
        ASSERT_TRUE(e) << c.name;
        EXPECT_STREQ(object_getClassName(static_cast<id>(e->icon.get())), c.iconClass) << c.name;
        EXPECT_STREQ(object_getClassName(static_cast<id>(e->view.get())), c.viewClass) << c.name;
        EXPECT_EQ(e->location, c.location) << c.name;
    }
}

TEST_F(HomeScreenTest, HooksRunWhenTheHomeScreenCallsThem) {
    size_t views = home->icons().size();
    EXPECT_EQ(count("setIcon"), static_cast<int>(views));
    // A view may be given a frame more than once, so this is a lower bound, while setIcon must
    // come exactly once for a view.
    EXPECT_GE(count("setFrame"), static_cast<int>(views));
    // The counters run on from the moment the library loads and other tests change the appearance
    // too, so differences are compared.
    int before = count("trait");
    home->setAppearance(UIUserInterfaceStyleDark);
    // Every icon view hears the change once: those on screen and those of closed folders.
    EXPECT_EQ(count("trait") - before, static_cast<int>(views));
    EXPECT_EQ(home->appearance(), UIUserInterfaceStyleDark);
    before = count("trait");
    home->setAppearance(UIUserInterfaceStyleDark);  // no change, no message
    EXPECT_EQ(count("trait"), before);
    home->setAppearance(UIUserInterfaceStyleLight);
}

// A closed folder's icons are outside the window, yet take the home screen's
// appearance, and are drawn again when it changes.
TEST_F(HomeScreenTest, AClosedFoldersIconsFollowTheAppearance) {
    auto* calendar = entry("Calendar");
    ASSERT_TRUE(calendar);
    ASSERT_EQ(calendar->folder, "Tools");
    ASSERT_EQ(calendar->view->window(), nullptr);
    // The calendar's own picture: a white plate by day, a dark one at night.
    auto plate = [&] {
        // Samples the middle column nine tenths of the way down: in a picture of 180 by 180 that
        // is pixel (90, 162).
        auto bmp = plat::ui::bitmapOf(calendar->view->contentsImage());
        return bmp->pixel(bmp->width() / 2, bmp->height() * 9 / 10);
    };
    auto styleOf = [](UIView* v) { return v->traitCollection()->userInterfaceStyle(); };
    EXPECT_EQ(styleOf(calendar->view), UIUserInterfaceStyleLight);
    // The limits of 200 and 60 lie far apart, so the plate's exact shade may change without
    // breaking the test, but day and night cannot be confused.
    EXPECT_GT(plate().r, 200);
    home->setAppearance(UIUserInterfaceStyleDark);
    EXPECT_EQ(styleOf(calendar->view), UIUserInterfaceStyleDark);
    EXPECT_LT(plate().r, 60);
    home->setAppearance(UIUserInterfaceStyleLight);
    EXPECT_EQ(styleOf(calendar->view), UIUserInterfaceStyleLight);
    EXPECT_GT(plate().r, 200);
}

TEST_F(HomeScreenTest, IconPicturesHaveTheRoundedShape) {
    for (const char* name : {"Notes", "Calendar", "Tools"}) {
        auto* e = entry(name);
        ASSERT_TRUE(e);
        UIImage* image = e->view->contentsImage();
        ASSERT_TRUE(image) << name;
        auto bmp = plat::ui::bitmapOf(image);
        EXPECT_EQ(bmp->pixel(0, 0).a, 0) << name;  // outside the shape
        // Inside it: opaque, but for the folder's frosted plate.
        auto centre = bmp->pixel(bmp->width() / 2, bmp->height() / 2).a;
        if (std::string(name) == "Tools") EXPECT_GT(centre, 0) << name;
        else EXPECT_EQ(centre, 255) << name;
        // Compares the image references themselves: the layer must show this very image, and a
        // copy with equal pixels would fail.
        EXPECT_EQ(e->view->layer()->contents(), image->CGImage()) << name;
    }
    // The square PNG's colour fills the middle of Notes' icon.
    auto px = plat::ui::bitmapOf(entry("Notes")->view->contentsImage())->pixel(90, 90);
    EXPECT_EQ(px.r, 0x33);
    EXPECT_EQ(px.b, 0xcc);
}

TEST_F(HomeScreenTest, ScreenshotShowsWallpaperColourAndIcons) {
    // At scale 1 a point is one pixel, so the layout's numbers can be used directly as pixel
    // positions below.
    auto bmp = plat::ui::renderView(home->window(), 1);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width(), 390);
    EXPECT_EQ(bmp->height(), 844);
    // Notes' icon sits in the second column of the first row.
    auto px = bmp->pixel(27 + 92 + 30, 72 + 30);
    // The point read is (149, 102), 30 points in from the icon's left and top edges and so clear
    // of its rounded corners.
    EXPECT_EQ(px.r, 0x33);
    EXPECT_EQ(px.b, 0xcc);
}

// Every layer under `layer`, depth first.
void forEachLayer(CALayer* layer, const std::function<void(CALayer*)>& fn) {
    fn(layer);
    for (auto& sub : std::vector<objc::strong<CALayer>>(layer->sublayerList())) forEachLayer(sub.get(), fn);
}

// What the device's version and shape put around the icons: the status bar with
// its time, signal, Wi-Fi and battery, as in the Settings app, and above the dock
// the Search button from iOS 16 on, the page dots before.
TEST(HomeScreenChrome, StatusBarAndWhatShowsAboveTheDockFollowTheDevice) {
    struct Case {
        const char* version;
        bool search;
    } cases[] = {{"16.0", true}, {"16.4.1", true}, {"15.7", false}, {"12.0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TempDevice device;
        device.setSystemVersion(c.version);
        write(device.root / "Applications/Maps.app/Info.plist", app("com.apple.Maps", "Maps"));
        write(device.root / "var/mobile/Library/SpringBoard/IconState.plist",
              plist("<dict><key>iconLists</key><array><array><string>com.apple.Maps</string></array></array></dict>"));
        sb::HomeScreen home;
        ASSERT_TRUE(home.build());
        std::vector<std::string> texts;
        int dots = 0;
        forEachLayer(home.window()->layer(), [&](CALayer* l) {
            if (auto* t = objc::cast<CATextLayer>(l))
                if (auto* s = objc::cast<NSString>(t->string())) texts.push_back(s->str());
            const CGRect f = l->frame();
            if (f.size.width == 7 && f.size.height == 7 && l->cornerRadius() == 3.5) ++dots;
        });
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Search"), c.search ? 1 : 0);
        EXPECT_EQ(dots, c.search ? 0 : 1);
        // The time, as the status bar of every app shows it.
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
            return t.size() >= 4 && t.find(':') != std::string::npos;
        }));
        // Signal, Wi-Fi and battery: white ink in the status bar's right half, over the wallpaper.
        auto bmp = plat::ui::renderView(home.window(), 1);
        ASSERT_TRUE(bmp);
        const int barHeight = static_cast<int>(UIApplication::sharedApplication()->statusBarFrame().size.height);
        int white = 0;
        for (int y = 0; y < barHeight; ++y)
            for (int x = bmp->width() / 2; x < bmp->width(); ++x) {
                auto p = bmp->pixel(x, y);
                white += p.r > 235 && p.g > 235 && p.b > 235;
            }
        EXPECT_GT(white, 40);
    }
}

}  // namespace
