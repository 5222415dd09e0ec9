// theme lint as a run: the device it judges on, help with common mistakes, what it copies, the sample's themes, what is
// no folder, its text and JSON.
#include "LintFixture.h"

#include <simcli/ThemePreview.h>

#include <fstream>
#include <map>

namespace {

using namespace themetest;
using namespace themetest::lint;

TEST(ThemeLint, ConsequencesFollowTheDeviceItRunsOn) {
    ThemeDir bare("bare");
    ASSERT_EQ(
        std::system((std::string(MORVANE_SIM) + " create " + bare.folder.string() + " --force >/dev/null").c_str()), 0);
    // The same folder: on the sample device Aurora themes Podcasts, on a device
    // without apps or themes nothing does.
    auto podcasts = [](const ThemeDir& t) { t.file("Icons/com.apple.podcasts-dark.gif", kGif); };
    check({{"on the sample device",
            podcasts,
            {{Level::Warning, "dark-without-plain", "Icons/com.apple.podcasts-dark.gif", "Aurora.theme's"}}}});
    check({{"on a device of no apps",
            podcasts,
            {{Level::Error, "dark-without-plain", "Icons/com.apple.podcasts-dark.gif",
              "com.apple.podcasts keeps its own icon in both appearances"},
             {Level::Note, "unknown-app", "Icons", "1 app " + bare.folder.string() + " does not have"}}}},
          "Test.theme", std::nullopt, bare.folder);
    ThemeDir t;
    t.info(dict({{"displayName", "T"}})).file("Icons/com.apple.Maps.gif", kGif);
    EXPECT_EQ(lintFolder(t.folder).device, fs::path());
    EXPECT_EQ(lintFolder(t.folder, std::nullopt, bare.folder).device, bare.folder);
    EXPECT_FALSE(simcli::theme::lintTheme({t.folder, {}, {}, t.parent}).ok()) << "no device";
}

// Every regular file of a folder, by its path under it, with its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[fs::relative(entry.path(), folder).string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    return files;
}

// Lint and preview judge a theme on a copy of the device; the copy's files may be
// links to the device's own, so nothing they change may reach the device.
TEST(ThemeLint, TheDeviceItRunsOnIsLeftAsItWas) {
    ThemeDir phone("phone");
    ASSERT_EQ(
        std::system(
            (std::string(MORVANE_SIM) + " create " + phone.folder.string() + " --sample --force >/dev/null").c_str()),
        0);
    const auto before = contentsOf(phone.folder);
    ASSERT_TRUE(before.count("var/mobile/Library/Preferences/com.quellix.morvane.plist"));
    ThemeDir t;
    t.info(dict({{"displayName", "T"}}))
        .file("Icons/com.apple.Maps.gif", kGif)
        .file("Icons/com.apple.podcasts-dark.gif", kGif);
    (void)lintFolder(t.folder, std::nullopt, phone.folder);
    ThemeDir out("out");
    simcli::theme::PreviewOptions o{t.folder, out.folder / "sheet.png"};
    o.device = phone.folder;
    auto previewed = simcli::theme::previewTheme(o);
    EXPECT_TRUE(previewed.ok()) << previewed.error();
    const auto after = contentsOf(phone.folder);
    for (auto& [path, bytes] : before) {
        auto now = after.find(path);
        EXPECT_TRUE(now != after.end() && now->second == bytes) << path << " changed";
    }
    EXPECT_EQ(after.size(), before.size());
}

TEST(ThemeLint, HelpsFixCommonMistakes) {
    check({
        {"an icon named after the app's name",
         [](const ThemeDir& t) { t.file("Icons/Health.gif", kGif); },
         {{Level::Warning, "unknown-app", "Icons/Health.gif", "did you mean com.apple.Health (Health)?"}}},
        {"an identifier one letter off",
         [](const ThemeDir& t) { t.file("Icons/com.apple.mobilemial.gif", kGif); },
         {{Level::Warning, "unknown-app", "Icons/com.apple.mobilemial.gif", "did you mean com.apple.mobilemail"}}},
        {"a key one letter off",
         [](const ThemeDir& t) {
             t.info(dict({{"displayName", "T"}, {"iconn", "Preview.png"}}));
         },
         {{Level::Warning, "unknown-key", "Info.plist",
           "\"iconn\" is not a key the system reads: did you mean \"icon\"?"}}},
        {"a PNG named .gif",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", png(180, 180)); },
         {{Level::Error, "gif-undecodable", "Icons/com.apple.Maps.gif",
           "a GIF -> Maps keeps its own icon; named com.apple.Maps.png it would show as a still"}}},
        {"a GIF named .png",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.png", kGif); },
         {{Level::Error, "still-unloadable", "Icons/com.apple.Maps.png", "is a GIF picture named \".png\""}}},
        {"a syntax error in Info.plist",
         [](const ThemeDir& t) {
             t.text("Info.plist",
                    "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n  <key>displayName</key>\n"
                    "  <string>T</strin>\n</dict>\n</plist>\n");
         },
         {{Level::Error, "info-plist", "Info.plist", "at line 5, column"}}},
        {"the default weekday size",
         [](const ThemeDir& t) {
             t.info(dict({{"displayName", "T"}, {"dayY", "height/3"}})).file("Icons/com.apple.mobilecal.gif", kGif);
         },
         {},
         {"calendar-font-size"}},
    });
}

TEST(ThemeLint, LinksAndSpecialFilesAreNotCopied) {
    check({
        {"a link out of the theme",
         [](const ThemeDir& t) {
             t.file("Icons/com.apple.Maps.gif", kGif).link("Icons/com.apple.Music.gif", "/etc/passwd");
         },
         {{Level::Warning, "symlink", "Icons/com.apple.Music.gif", "copies no links"}},
         {"gif-undecodable"}},  // never read: the scratch device has nothing there
        {"a FIFO",
         [](const ThemeDir& t) { t.fifo("Icons/com.apple.Music.gif"); },
         {{Level::Warning, "special-file", "Icons/com.apple.Music.gif", "skips it"}}},
    });
}

// The sample device's themes, as `create --sample` makes them, have no error.
TEST(ThemeLint, SampleThemesHaveNoError) {
    const SampleDevice& device = sampleDevice();
    ASSERT_TRUE(device.ok);
    for (const fs::path& theme : {device.neon(), device.aurora()}) {
        LintReport r = lintFolder(theme);
        EXPECT_EQ(r.count(Level::Error), 0u) << theme << "\n" << describe(r);
        EXPECT_GT(r.gifs, 5u) << theme;
    }
}

TEST(ThemeLint, RefusesWhatIsNoFolder) {
    ThemeDir t;
    t.text("file.theme", "x");
    EXPECT_FALSE(simcli::theme::lintTheme({t.folder / "missing.theme", {}, {}}).ok());
    EXPECT_FALSE(simcli::theme::lintTheme({t.path("file.theme"), {}, {}}).ok());
}

// Progress comes once a GIF, and the text and JSON forms say the same.
TEST(ThemeLint, ProgressTextAndJson) {
    ThemeDir t;
    t.info(dict({{"displayName", "T"}}))
        .file("Icons/com.apple.Maps.gif", kGif)
        .file("Icons/com.apple.Music.gif", gif(180, 180, 2, 1))
        .file("Icons/com.apple.Maps.GIF", kGif);
    std::vector<std::pair<size_t, size_t>> calls;
    auto report = simcli::theme::lintTheme({t.folder, {}, [&](size_t d, size_t n) { calls.push_back({d, n}); }});
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(calls, (std::vector<std::pair<size_t, size_t>>{{1, 2}, {2, 2}}));
    const std::string text = simcli::theme::lintText(*report);
    auto json = simcli::theme::lintJson(*report);
    EXPECT_EQ(json["errors"], 1);
    ASSERT_EQ(json["findings"].size(), report->findings.size());
    for (auto& f : json["findings"]) {
        std::string line = f["level"].get<std::string>() + ": " + f["file"].get<std::string>() + ": " +
                           f["message"].get<std::string>() + " -> " + f["consequence"].get<std::string>();
        EXPECT_NE(text.find(line), std::string::npos) << line;
        EXPECT_FALSE(f["kind"].get<std::string>().empty());
    }
    // Errors come first.
    EXPECT_EQ(text.rfind("error: ", 0), 0u) << text;
}

}  // namespace
