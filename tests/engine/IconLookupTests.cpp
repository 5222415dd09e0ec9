// How a theme file is found for an app, when an app is themed, and how each reader takes a stored choice.
#include "EngineFixture.h"

namespace {

using namespace morvane::testing::engine_fixture;

// ---- icon path lookup and enablement ---------------------------------------------------

TEST_F(Engine, LookupAnswersTheFirstExistingCandidate) {
    enum File { DarkGif, Gif, DarkPng, Png, SecondGif, SecondDarkGif, SecondPng };
    auto write = [&](const std::string& theme, File f) {
        switch (f) {
            case DarkGif:
                return device->gif(theme, kApp + "-dark.gif");
            case Gif:
                return device->gif(theme, kApp + ".gif");
            case DarkPng:
                return device->png(theme, kApp + "-dark.png");
            case Png:
                return device->png(theme, kApp + ".png");
            case SecondGif:
                return device->gif(theme, kApp + ".gif", kThemeRootSecond);
            case SecondDarkGif:
                return device->gif(theme, kApp + "-dark.gif", kThemeRootSecond);
            case SecondPng:
                return device->png(theme, kApp + ".png", kThemeRootSecond);
        }
        return std::string();
    };
    const struct {
        const char* suffix;
        std::vector<File> files;
        int answered;  // index into files; -1: the second root's GIF path, which does not exist
    } cases[] = {
        {"-dark", {DarkGif, Gif}, 0},
        {"-dark", {Gif, DarkPng}, 0},  // a plain GIF beats a dark PNG
        {"-dark", {DarkPng, Png}, 0},
        {"-dark", {Png}, 0},
        {"", {Gif, Png}, 0},
        {"", {Png, SecondGif}, 0},
        {"", {SecondGif}, 0},
        {"", {Gif, SecondGif}, 0},     // the first root before the second
        {"", {DarkGif, DarkPng}, -1},  // no plain file and no suffix asked for
        {"", {}, -1},
        {"-dark", {SecondDarkGif, SecondPng}, -1},  // the second root serves plain GIFs only
    };
    auto probe = objc::make<SBIconImageView>();
    int n = 0;
    for (const auto& c : cases) {
        std::string theme = "case" + std::to_string(n++) + ".theme";
        std::vector<std::string> paths;
        for (File f : c.files) paths.push_back(write(theme, f));
        std::string expected = c.answered < 0 ? EngineDevice::icon(kThemeRootSecond, theme, kApp + ".gif")
                                              : paths[static_cast<size_t>(c.answered)];
        auto* answer = objc::cast<NSArray>(objc::send<id>(
            obj(probe), "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel,
            static_cast<id>(ns::str(theme)), static_cast<id>(ns::str(kApp)), static_cast<id>(ns::str(c.suffix))));
        ASSERT_NE(answer, nullptr);
        ASSERT_EQ(answer->count(), 2u) << theme;
        EXPECT_EQ(objc::cast<NSString>(answer->objectAtIndex(0))->str(), expected) << theme;
        EXPECT_EQ(objc::cast<NSString>(answer->objectAtIndex(1))->str(), theme);
    }
}

TEST_F(Engine, EnablementNeedsAPlainFileAndNoChoiceOtherThanThree) {
    enum Files { FirstGif, FirstPng, SecondGif, DarkOnly, NoFile };
    const struct {
        Files files;
        std::optional<Choice> choice;
        bool enabled;
    } cases[] = {
        {FirstGif, std::nullopt, true},  {FirstGif, Choice{3LL}, true},   {FirstGif, Choice{0LL}, false},
        {FirstGif, Choice{7LL}, false},  {FirstGif, Choice{"3"}, false},  {FirstPng, std::nullopt, true},
        {SecondGif, std::nullopt, true}, {SecondGif, Choice{0LL}, false}, {DarkOnly, std::nullopt, false},
        {NoFile, std::nullopt, false},   {NoFile, Choice{3LL}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string theme = "enable" + std::to_string(n++) + ".theme";
        switch (c.files) {
            case FirstGif:
                device->gif(theme, kApp + ".gif");
                break;
            case FirstPng:
                device->png(theme, kApp + ".png");
                break;
            case SecondGif:
                device->gif(theme, kApp + ".gif", kThemeRootSecond);
                break;
            case DarkOnly:
                device->gif(theme, kApp + "-dark.gif");
                device->png(theme, kApp + "-dark.png");
                break;
            case NoFile:
                break;
        }
        Settings s;
        if (c.choice) s.choices[theme][kApp] = *c.choice;
        device->settings(s);
        bool enabled = objc::send<bool>(obj(appInfo(kApp)), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                                        static_cast<id>(ns::str(theme)), static_cast<id>(ns::str(kApp)));
        EXPECT_EQ(enabled, c.enabled) << theme;
    }
    // Without any settings file an existing file enables the app.
    device->remove(morvane::kSettingsPath);
    EXPECT_TRUE(objc::send<bool>(obj(appInfo(kApp)), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                                 static_cast<id>(ns::str("enable0.theme")), static_cast<id>(ns::str(kApp))));
}

TEST_F(Engine, AThemeNameThatIsNotOneFolderProvidesNothing) {
    // A file reachable through each name, were it joined into a path.
    device->gif("real.theme", kApp + ".gif");
    device->gif("x", kApp + ".gif");
    device->writeBytes(std::string(kThemeRootFirst) + "Icons/" + kApp + ".gif", morvane::testing::tinyGif());
    device->writeBytes(std::string("/var/mobile/Library/Icons/") + kApp + ".gif", morvane::testing::tinyGif());
    auto probe = objc::make<SBIconImageView>();
    for (const char* name : {"sub/../real.theme", "../Morvane/real.theme", "x/", ".", "..", ""}) {
        Settings s;
        s.enabledThemes = {name};
        s.choices[name][kApp] = kThemed;
        device->settings(s);
        EXPECT_FALSE(objc::send<bool>(obj(appInfo(kApp)), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                                      static_cast<id>(ns::str(name)), static_cast<id>(ns::str(kApp))))
            << name;
        EXPECT_EQ(iconClassFor(kApp), SBApplicationIcon::class_()) << name;
        EXPECT_FALSE(objc::send<bool>(SBIconImageView::class_(), "iconEnabledForBundleIdentifier:"_sel,
                                      static_cast<id>(ns::str(kApp))))
            << name;
        auto* answer = objc::cast<NSArray>(objc::send<id>(
            obj(probe), "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel,
            static_cast<id>(ns::str(name)), static_cast<id>(ns::str(kApp)), static_cast<id>(ns::str(""))));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(objc::cast<NSString>(answer->objectAtIndex(0))->str(), "") << name;
        EXPECT_EQ(updateAndShow(kApp), "") << name;
    }
    // A NUL would end the path early at the file system, before "/Icons/...".
    NSString* withNul = ns::str(std::string_view("real.theme\0", 11));
    EXPECT_FALSE(objc::send<bool>(obj(appInfo(kApp)), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                                  static_cast<id>(withNul), static_cast<id>(ns::str(kApp))));
    auto* answer = objc::cast<NSArray>(
        objc::send<id>(obj(probe), "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel,
                       static_cast<id>(withNul), static_cast<id>(ns::str(kApp)), static_cast<id>(ns::str(""))));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(objc::cast<NSString>(answer->objectAtIndex(0))->str(), "");
}

TEST_F(Engine, TheIconUpdateTestsAPathTheLookupDidNotMake) {
    // A hook on the lookup may answer paths of its own: only the lookup's own answer
    // carries its test of the file, any other path is tested.
    std::string own = device->gif("t.theme", kApp + ".gif");
    std::string other = device->gif("other.theme", kApp + ".gif");
    device->settings(checkedIn("t.theme"));
    Method lookup = class_getInstanceMethod(SBIconImageView::class_(),
                                            "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel);
    static IMP original;
    static std::optional<std::string> substitute;  // nothing: the lookup's own answer
    original = method_getImplementation(lookup);
    method_setImplementation(lookup, reinterpret_cast<IMP>(+[](id self, SEL cmd, id theme, id bundle, id suffix) {
                                 id answer = objc::call<id>(original, self, cmd, theme, bundle, suffix);
                                 if (!substitute) return answer;
                                 return static_cast<id>(objc::autoreleased(NSArray::of(ns::str(*substitute), theme)));
                             }));
    const struct {
        std::optional<std::string> answered;
        std::string shows;
    } cases[] = {
        {std::nullopt, own},
        {other, other},
        {EngineDevice::icon(kThemeRootFirst, "t.theme", "com.example.none.gif"), ""},
        {own, own},
    };
    for (const auto& c : cases) {
        substitute = c.answered;
        EXPECT_EQ(updateAndShow(kApp), c.shows) << c.answered.value_or("(the lookup's)");
    }
    method_setImplementation(lookup, original);
}

// ---- the readers of a per-app choice ------------------------------------------------------

TEST_F(Engine, EachReaderGivesAMissingChoiceItsOwnMeaning) {
    // The icon update counts a missing choice as the checkmark the icon list shows,
    // as the class decision does; only iconEnabledForBundleIdentifier: counts it as no.
    const struct {
        const char* label;
        std::optional<Choice> choice;
        bool engineClass, iconEnabled, themedView;
    } cases[] = {
        {"missing", std::nullopt, true, false, true},     {"3", Choice{3LL}, true, true, true},
        {"0", Choice{0LL}, false, false, false},          {"5", Choice{5LL}, false, false, false},
        {"the text 3", Choice{"3"}, false, false, false},
    };
    std::string path = device->gif("one.theme", kApp + ".gif");
    for (const auto& c : cases) {
        Settings s;
        s.enabledThemes = {"one.theme"};
        if (c.choice) s.choices["one.theme"][kApp] = *c.choice;
        device->settings(s);
        const std::string label = c.label;
        EXPECT_EQ(iconClassFor(kApp) == objc_getClass("SBMorvaneApplicationIcon"), c.engineClass) << label;
        EXPECT_EQ(objc::send<bool>(SBIconImageView::class_(), "iconEnabledForBundleIdentifier:"_sel,
                                   static_cast<id>(ns::str(kApp))),
                  c.iconEnabled)
            << label;
        EXPECT_EQ(updateAndShow(kApp), c.themedView ? path : "") << label;
    }
}

TEST_F(Engine, TheLaterStoredThemeIsConsultedFirst) {
    // Stored A then B: the order is B, A.
    const std::string both = "com.example.both", onlyA = "com.example.onlya", neither = "com.example.none",
                      bOff = "com.example.boff", bMissing = "com.example.bmissing";
    std::string bothInB = device->gif("B.theme", both + ".gif");
    device->gif("A.theme", both + ".gif");
    std::string onlyInA = device->gif("A.theme", onlyA + ".gif");
    for (const auto& app : {bOff, bMissing}) {
        device->gif("A.theme", app + ".gif");
        device->gif("B.theme", app + ".gif");
    }
    Settings s;
    s.enabledThemes = {"A.theme", "B.theme"};
    for (const auto& app : {both, onlyA, neither, bOff, bMissing}) s.choices["A.theme"][app] = kThemed;
    s.choices["B.theme"][both] = kThemed;
    s.choices["B.theme"][bOff] = 0LL;
    device->settings(s);

    const struct {
        std::string app;
        std::string shows;
        bool iconEnabled;
    } cases[] = {
        {both, bothInB, true},
        {onlyA, onlyInA, true},
        {neither, "", false},
        {bOff, "", false},  // B decides the picture, and B says no
        // B decides, and B has no choice: the checkmark, though only A records a 3.
        {bMissing, EngineDevice::icon(kThemeRootFirst, "B.theme", bMissing + ".gif"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updateAndShow(c.app), c.shows) << c.app;
        EXPECT_EQ(objc::send<bool>(SBIconImageView::class_(), "iconEnabledForBundleIdentifier:"_sel,
                                   static_cast<id>(ns::str(c.app))),
                  c.iconEnabled)
            << c.app;
    }
    // The class decision walks on: A enables the app that B refuses.
    EXPECT_EQ(iconClassFor(bOff), objc_getClass("SBMorvaneApplicationIcon"));
    EXPECT_EQ(iconClassFor(neither), SBApplicationIcon::class_());
}

TEST_F(Engine, ChoicesAreReadAfreshButTheSnapshotIsNot) {
    std::string path = device->gif("t.theme", kApp + ".gif");
    Settings s;
    s.enabledThemes = {"t.theme"};
    s.choices["t.theme"][kApp] = 0LL;
    device->settings(s);
    EXPECT_EQ(updateAndShow(kApp), "");
    s.choices["t.theme"][kApp] = kThemed;
    s.master = false;  // not seen until the next load
    device->settings(s, /*takeSnapshot=*/false);
    EXPECT_EQ(updateAndShow(kApp), path);
}

}  // namespace
