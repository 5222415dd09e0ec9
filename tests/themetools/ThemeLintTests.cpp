// theme lint on small theme folders made here: each kind of finding, by a table of
// folders that show it and folders that must not.
#include "ThemeFixture.h"

#include <GifBytes.h>
#include <ThemeLint.h>
#include <ThemePreview.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

namespace {

using namespace themetest;
using simcli::theme::Finding;
using simcli::theme::Level;
using simcli::theme::LintReport;

// One finding a case asks for. Level, kind and file have to match exactly, while `says` may lie
// anywhere in the message and consequence joined by " -> ". A string can therefore run across the
// joint, as "a GIF -> Maps keeps its own icon" does further down.
struct Expect {
    Level level;
    std::string kind, file, says;  // `says`: part of the message or the consequence
};

// One row of a table. `make` gets a folder that already has an Info.plist with a displayName and
// an empty Icons folder, and changes it from there. `expect` is a minimum: a finding that is
// neither expected nor of a kind in `absent` is ignored, so a row that guards against a false
// alarm has to name the kind. The default for `absent` lets rows leave it out.
struct Case {
    const char* name;
    std::function<void(const ThemeDir&)> make;
    std::vector<Expect> expect;
    std::vector<std::string> absent = {};  // kinds that must not be reported
};

// Puts one finding on each line for the failure messages, so a failed row shows what the lint did
// say.
std::string describe(const LintReport& r) {
    std::string out;
    for (const Finding& f : r.findings)
        out += std::string("  ") + simcli::theme::levelName(f.level) + " " + f.kind + " [" + f.file + "] " + f.message +
               " -> " + f.consequence + "\n";
    return out;
}

// Left at nullopt, `secondRoot` leaves the choice of root to the lint, and `device` leaves it on
// the sample device. A lint that fails marks the test failed but does not end it: the caller gets
// an empty report and goes on to the next case. Tests that want a failure call lintTheme directly.
LintReport lintFolder(const fs::path& folder, std::optional<bool> secondRoot = std::nullopt,
                      std::optional<fs::path> device = std::nullopt) {
    auto report = simcli::theme::lintTheme({folder, secondRoot, {}, device});
    EXPECT_TRUE(report.ok()) << report.error();
    return report.ok() ? *report : LintReport{};
}

// Runs a table. For each case it builds a fresh theme, lets `make` change it, lints it, then looks
// for the wanted findings and for the forbidden kinds. The optional arguments hold for the whole
// table, so cases for another root or device need a call of their own.
void check(const std::vector<Case>& cases, const std::string& themeName = "Test.theme",
           std::optional<bool> secondRoot = std::nullopt, std::optional<fs::path> device = std::nullopt) {
    for (const Case& c : cases) {
        // A new folder for each case keeps the files of one row out of the next.
        ThemeDir t(themeName);
        // The starting theme is kept free of the commonest findings: without a displayName or an
        // Icons folder, each row would also be told about those. It has no icon key, so a
        // theme-picture note is there from the start.
        t.info(dict({{"displayName", "Test"}})).folderAt("Icons");
        c.make(t);
        LintReport r = lintFolder(t.folder, secondRoot, device);
        for (const Expect& e : c.expect) {
            // One match is enough, and two expectations may be met by the same finding. The rows
            // that expect two findings of one kind keep them apart by file or by `says`.
            bool found = std::any_of(r.findings.begin(), r.findings.end(), [&](const Finding& f) {
                return f.level == e.level && f.kind == e.kind && f.file == e.file &&
                       (f.message + " -> " + f.consequence).find(e.says) != std::string::npos;
            });
            EXPECT_TRUE(found) << c.name << ": no " << simcli::theme::levelName(e.level) << " " << e.kind << " ["
                               << e.file << "] saying \"" << e.says << "\"; got:\n"
                               << describe(r);
        }
        // Absence goes by kind alone: a finding of that kind fails the case whatever its level,
        // file or text.
        for (const std::string& kind : c.absent)
            EXPECT_FALSE(
                std::any_of(r.findings.begin(), r.findings.end(), [&](const Finding& f) { return f.kind == kind; }))
                << c.name << ": reports " << kind << ":\n"
                << describe(r);
    }
}

// At 180x180 and looping without end, this GIF draws no finding on its size, its loop count or its
// decoding, so what a case reports comes from the name or place it is given. It has static
// storage, so lambdas that capture nothing can use it.
const std::vector<uint8_t> kGif = gif(180, 180);

// The folder's own name is what is tested, so each row makes its ThemeDir under that name, and
// `check`, which uses one name for a whole table, does not serve here.
TEST(ThemeLint, ThemeName) {
    const struct {
        const char* name;
        const char* says;  // nullptr: a good name
    } names[] = {
        {"Neon.theme", nullptr},         {"Neon", "has no extension"},
        {"Neon.Theme", "in lower case"}, {"Neon.theme.bak", "not \".theme\""},
        {".theme", "has no extension"},  // a hidden name has no extension to the platform
    };
    for (auto& n : names) {
        ThemeDir t(n.name);
        t.info(dict({{"displayName", "N"}})).file("Icons/com.apple.Maps.gif", kGif);
        LintReport r = lintFolder(t.folder);
        // A theme-name finding is searched for by kind; for a good name the search has to reach
        // the end.
        auto it =
            std::find_if(r.findings.begin(), r.findings.end(), [](const Finding& f) { return f.kind == "theme-name"; });
        // A good name ends its row here, because the lines below read a finding that must not
        // exist.
        if (!n.says) {
            EXPECT_EQ(it, r.findings.end()) << n.name << describe(r);
            continue;
        }
        // This has to be an ASSERT, as the next lines dereference `it`. When it fails, the rest of
        // the rows do not run either.
        ASSERT_NE(it, r.findings.end()) << n.name;
        EXPECT_EQ(it->level, Level::Error);
        EXPECT_NE(it->message.find(n.says), std::string::npos) << it->message;
        EXPECT_NE(it->consequence.find("never lists it"), std::string::npos);
        // The rest of the theme is judged all the same.
        EXPECT_EQ(r.gifs, 1u) << n.name;
    }
}

// Four ways for Icons not to be a real folder, each an error of the same kind, told apart by the
// text. The rows first remove the Icons folder that `check` made, since another entry cannot take
// the name while it stands. fs::remove manages this because the folder is still empty; it does not
// delete a folder with files in it.
TEST(ThemeLint, IconsFolder) {
    check({
        {"no Icons",
         [](const ThemeDir& t) { fs::remove(t.path("Icons")); },
         {{Level::Error, "no-icons-folder", "Icons", "themes no app"}}},
        {"icons in lower case",
         [](const ThemeDir& t) {
             // With Icons still there beside it, "icons" would be an extra folder and not the
             // reason that Icons is missing.
             fs::remove(t.path("Icons"));
             t.file("icons/com.apple.Maps.gif", kGif);
         },
         {{Level::Error, "no-icons-folder", "Icons", "there is \"icons\""}}},
        {"Icons is a file",
         [](const ThemeDir& t) {
             fs::remove(t.path("Icons"));
             t.text("Icons", "x");
         },
         {{Level::Error, "no-icons-folder", "Icons", "not a folder"}}},
        {"Icons is a link",
         [](const ThemeDir& t) {
             fs::remove(t.path("Icons"));
             // The link points to a real folder inside the theme, so the error is about Icons
             // being a link and not about a target that is missing or lies elsewhere.
             t.folderAt("Elsewhere").link("Icons", "Elsewhere");
         },
         {{Level::Error, "no-icons-folder", "Icons", "symbolic link"}}},
        {"an Icons folder",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); },
         {},
         {"no-icons-folder"}},
    });
}

// The levels follow how much is lost. A missing or misnamed Info.plist is a warning, one that does
// not parse or is not a dictionary is an error, and a displayName that is missing, empty or no
// string is a warning. A key that nothing reads is a note, but a warning when it looks like a
// misspelled real key.
TEST(ThemeLint, InfoPlist) {
    check({
        {"none",
         [](const ThemeDir& t) { fs::remove(t.path("Info.plist")); },
         {{Level::Warning, "info-plist", "Info.plist", "empty name and no picture"}}},
        {"lower-case name",
         [](const ThemeDir& t) { fs::rename(t.path("Info.plist"), t.path("info.plist")); },
         {{Level::Warning, "info-plist", "Info.plist", "there is \"info.plist\""}}},
        {"not a property list",
         [](const ThemeDir& t) { t.text("Info.plist", "<plist><dict><key>a</dict>"); },
         {{Level::Error, "info-plist", "Info.plist", "does not parse"}}},
        {"a list, not a dictionary",
         [](const ThemeDir& t) { t.text("Info.plist", plat::plist::toXML(plat::plist::Value(plat::plist::Array{}))); },
         {{Level::Error, "info-plist", "Info.plist", "not a dictionary"}}},
        {"no displayName",
         [](const ThemeDir& t) {
             // Writing the plist again replaces the one from `check`, so this theme has no
             // displayName at all. The icon key is there to keep the dictionary from being empty.
             t.info(dict({{"icon", "x.png"}}));
         },
         {{Level::Warning, "display-name", "Info.plist", "no displayName"}}},
        {"displayName a number",
         [](const ThemeDir& t) {
             t.info(dict({{"displayName", 7}}));
         },
         {{Level::Warning, "display-name", "Info.plist", "a number, not a string"}}},
        {"displayName empty",
         [](const ThemeDir& t) {
             t.info(dict({{"displayName", ""}}));
         },
         {{Level::Warning, "display-name", "Info.plist", "empty"}}},
        {"a key in the wrong case",
         [](const ThemeDir& t) {
             // Both spellings are present, so displayName itself is in order and the finding can
             // only be about the second key.
             t.info(dict({{"displayName", "T"}, {"DisplayName", "T"}}));
         },
         {{Level::Warning, "unknown-key", "Info.plist", "\"displayName\" is"}}},
        {"a key nothing reads",
         [](const ThemeDir& t) {
             // "author" resembles no known key, which is why this stays a note where the row
             // before it gets a warning.
             t.info(dict({{"displayName", "T"}, {"author", "me"}}));
         },
         {{Level::Note, "unknown-key", "Info.plist", "\"author\""}}},
        {"a good one", [](const ThemeDir&) {}, {}, {"info-plist", "display-name", "unknown-key"}},
    });
}

// The file a finding is filed under depends on the icon value. A path that stays inside the theme
// is reported under the picture's own path; a missing key, a path that leaves the folder and an
// absolute path are reported under Info.plist, since the theme holds no such file to point at.
TEST(ThemeLint, ThemePicture) {
    check({
        {"no icon key", [](const ThemeDir&) {}, {{Level::Note, "theme-picture", "Info.plist", "no icon key"}}},
        {"missing",
         [](const ThemeDir& t) {
             t.info(dict({{"displayName", "T"}, {"icon", "Preview.png"}}));
         },
         {{Level::Warning, "theme-picture", "Preview.png", "missing"}}},
        {"missing, but in another case",
         [](const ThemeDir& t) {
             // The key asks for "Preview.png" and the folder has "preview.png". The lint still
             // counts the picture as missing, but names the near match.
             t.info(dict({{"displayName", "T"}, {"icon", "Preview.png"}})).file("preview.png", png(8, 8));
         },
         {{Level::Warning, "theme-picture", "Preview.png", "there is \"preview.png\""}}},
        {"not an image",
         [](const ThemeDir& t) {
             t.info(dict({{"displayName", "T"}, {"icon", "Preview.png"}})).text("Preview.png", "not a picture");
         },
         {{Level::Warning, "theme-picture", "Preview.png", "not an image"}}},
        {"outside the folder",
         [](const ThemeDir& t) {
             // "../" climbs out of Test.theme, so the value is judged by where it leads, with no
             // Other.theme made here.
             t.info(dict({{"displayName", "T"}, {"icon", "../Other.theme/p.png"}}));
         },
         {{Level::Warning, "theme-picture", "Info.plist", "outside the theme folder"}}},
        {"an absolute path",
         [](const ThemeDir& t) {
             t.info(dict({{"displayName", "T"}, {"icon", "/var/mobile/p.png"}}));
         },
         {{Level::Note, "theme-picture", "Info.plist", "absolute path"}}},
        {"a picture, in a subfolder",
         [](const ThemeDir& t) {
             // A subfolder is allowed: the icon value is a path from the theme folder and not just
             // a file name.
             t.info(dict({{"displayName", "T"}, {"icon", "art/Preview.png"}})).file("art/Preview.png", png(8, 8));
         },
         {},
         {"theme-picture"}},
    });
}

// The app chosen for a row decides its consequence, because the sample device's own themes step in
// where this theme gives nothing. Neither of them themes Mail, so Mail keeps its own icon, while
// Neon.theme has a plain and a dark GIF for Maps. Swapping identifiers between rows changes the
// expected text. The rows with "Maps.GIF" beside "Maps.gif" need a file system that tells case
// apart.
TEST(ThemeLint, NamesTheLookupNeverAsksFor) {
    check({
        {"upper-case extension",
         [](const ThemeDir& t) { t.file("Icons/com.apple.mobilemail.GIF", kGif); },
         {{Level::Error, "extension-case", "Icons/com.apple.mobilemail.GIF", "Mail keeps its own icon"}}},
        {"upper-case extension of an app another theme of the device themes",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.GIF", kGif); },
         {{Level::Error, "extension-case", "Icons/com.apple.Maps.GIF",
           "Maps shows Neon.theme's com.apple.Maps.gif in the light appearance and shows Neon.theme's "
           "com.apple.Maps-dark.gif in the dark"}}},
        {"upper-case beside lower-case",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.GIF", kGif).file("Icons/com.apple.Maps.gif", kGif); },
         {{Level::Error, "extension-case", "Icons/com.apple.Maps.GIF", "com.apple.Maps.gif is shown instead"}}},
        {"an upper-case PNG beside a GIF",
         [](const ThemeDir& t) {
             // Here the file that is shown differs in its type as well as its case, so the text
             // has to name the GIF and cannot just lower the extension of the PNG.
             t.file("Icons/com.apple.Maps.Png", png(180, 180)).file("Icons/com.apple.Maps.gif", kGif);
         },
         {{Level::Error, "extension-case", "Icons/com.apple.Maps.Png", "shows Icons/com.apple.Maps.gif"}}},
        {"a JPEG",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.jpg", bytesOf("jpeg")); },
         {{Level::Warning, "other-extension", "Icons/com.apple.Maps.jpg", "only \".gif\" and \".png\""}}},
        {"a text file",
         [](const ThemeDir& t) { t.text("Icons/notes.txt", "x"); },
         {{Level::Note, "other-extension", "Icons/notes.txt", "never looked up"}}},
        {"no extension",
         [](const ThemeDir& t) { t.text("Icons/README", "x"); },
         {{Level::Note, "other-extension", "Icons/README", "without an extension"}}},
        {"hidden",
         [](const ThemeDir& t) { t.text("Icons/.DS_Store", "x"); },
         {{Level::Note, "other-extension", "Icons/.DS_Store", "hidden"}}},
        {"dark suffix in another case",
         [](const ThemeDir& t) {
             // A suffix in the wrong case is reported for its name, and the file must not also be
             // taken for a dark icon.
             t.file("Icons/com.apple.Maps.gif", kGif).file("Icons/com.apple.Maps-Dark.gif", kGif);
         },
         {{Level::Warning, "unreachable-name", "Icons/com.apple.Maps-Dark.gif", "\"-Dark\" is not the dark suffix"}},
         {"dark-without-plain"}},
        {"dark suffix with an underscore",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps_dark.gif", kGif); },
         {{Level::Warning, "unreachable-name", "Icons/com.apple.Maps_dark.gif", "plain icon"}}},
        {"no bundle identifier is written so",
         [](const ThemeDir& t) { t.file("Icons/Maps icon.gif", kGif); },
         {{Level::Warning, "unreachable-name", "Icons/Maps icon.gif", "cannot be a bundle identifier"}}},
        {"in a subfolder of Icons",
         [](const ThemeDir& t) {
             // Two files in one subfolder give a single finding with a count, filed under the
             // folder with a trailing slash.
             t.file("Icons/dark/com.apple.Maps.gif", kGif).file("Icons/dark/com.apple.Music.gif", kGif);
         },
         {{Level::Warning, "unreachable-name", "Icons/dark/", "2 files inside a subfolder"}}},
        {"outside Icons",
         [](const ThemeDir& t) { t.file("com.apple.Maps.gif", kGif); },
         {{Level::Warning, "unreachable-name", "com.apple.Maps.gif", "outside the Icons folder"}}},
        {"good names",
         [](const ThemeDir& t) {
             // A plain and a dark GIF with correct names must pass each of the name and variant
             // checks listed below, which guards them against false alarms.
             t.file("Icons/com.apple.Maps.gif", kGif).file("Icons/com.apple.Maps-dark.gif", kGif);
         },
         {},
         {"extension-case", "other-extension", "unreachable-name", "dark-without-plain", "gif-and-png"}},
    });
}

// A GIF goes before a PNG, and that choice comes before the one between dark and plain. A dark
// file needs a plain one for its app to be themed. Without it the level depends on the other
// themes: an error when the app keeps its own icon in both appearances, a warning when another
// theme brings the app in and the dark file is shown after all.
TEST(ThemeLint, VariantsAndWhichOneWins) {
    // The rows capture this by reference, which holds because `check` has run them all before it
    // returns.
    const auto still = png(180, 180);
    check({
        {"only a dark GIF",
         [](const ThemeDir& t) { t.file("Icons/com.apple.mobilemail-dark.gif", kGif); },
         {{Level::Error, "dark-without-plain", "Icons/com.apple.mobilemail-dark.gif",
           "Mail keeps its own icon in both appearances"}}},
        {"only a dark PNG",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.mobilemail-dark.png", still); },
         {{Level::Error, "dark-without-plain", "Icons/com.apple.mobilemail-dark.png", "only for its plain file"}}},
        // A later theme of the device takes the app; the engine, looking through
        // every theme for the file to show, then finds this one first in the dark.
        {"only a dark GIF, for an app another theme of the device themes",
         [](const ThemeDir& t) { t.file("Icons/com.apple.podcasts-dark.gif", kGif); },
         {{Level::Warning, "dark-without-plain", "Icons/com.apple.podcasts-dark.gif",
           "Podcasts shows Aurora.theme's com.apple.podcasts.gif in the light appearance and shows this file in the "
           "dark"}}},
        {"a GIF and a PNG",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif).file("Icons/com.apple.Maps.png", still); },
         {{Level::Warning, "gif-and-png", "Icons/com.apple.Maps.png", "the GIF wins"}}},
        {"a plain GIF and a dark PNG",
         [&](const ThemeDir& t) {
             // Even in the dark the plain GIF is shown, so the dark PNG is the file reported,
             // although nothing else has its name.
             t.file("Icons/com.apple.Maps.gif", kGif).file("Icons/com.apple.Maps-dark.png", still);
         },
         {{Level::Warning, "gif-and-png", "Icons/com.apple.Maps-dark.png", "any GIF wins over a PNG"}}},
        {"a dark GIF and a dark PNG",
         [&](const ThemeDir& t) {
             // With a dark GIF there too, the dark PNG loses to that one, and the text has to name
             // the dark GIF as the winner.
             t.file("Icons/com.apple.Maps.gif", kGif)
                 .file("Icons/com.apple.Maps-dark.gif", kGif)
                 .file("Icons/com.apple.Maps-dark.png", still);
         },
         {{Level::Warning, "gif-and-png", "Icons/com.apple.Maps-dark.png", "the dark GIF wins"}}},
        {"a plain PNG and a dark PNG",
         [&](const ThemeDir& t) {
             // With no GIF for the app, the dark PNG does its work and nothing is wrong. This is
             // the counterpart of the rows above.
             t.file("Icons/com.apple.Maps.png", still).file("Icons/com.apple.Maps-dark.png", still);
         },
         {},
         {"gif-and-png", "dark-without-plain"}},
    });
}

TEST(ThemeLint, SecondRootLooksUpPlainGifsOnly) {
    const auto still = png(180, 180);
    // Forced into the second root by the `true` passed to `check` below. Three of the four files
    // are of no use there, and each falls back differently: the dark GIF to the plain GIF beside
    // it, the Mail PNG to the app's own icon, the Music PNG to Neon.theme. The first-root findings
    // for such files, "not-listed" among them, must not be added on top.
    const std::vector<Case> cases = {
        {"a PNG and a dark GIF beside the plain GIF",
         [&](const ThemeDir& t) {
             t.file("Icons/com.apple.Maps.gif", kGif)
                 .file("Icons/com.apple.Maps-dark.gif", kGif)
                 .file("Icons/com.apple.mobilemail.png", still)
                 .file("Icons/com.apple.Music.png", still);
         },
         {{Level::Warning, "second-root", "Icons/com.apple.Maps-dark.gif", "shows Icons/com.apple.Maps.gif"},
          {Level::Warning, "second-root", "Icons/com.apple.mobilemail.png", "Mail keeps its own icon"},
          {Level::Warning, "second-root", "Icons/com.apple.Music.png", "Music shows Neon.theme's com.apple.Music.gif"}},
         {"dark-without-plain", "not-listed"}},
        {"calendar keys",
         [](const ThemeDir& t) {
             // The theme does have a calendar icon, so the finding is about the root and not about
             // keys without an icon.
             t.info(dict({{"displayName", "T"}, {"dayY", "10"}})).file("Icons/com.apple.mobilecal.gif", kGif);
         },
         {{Level::Warning, "calendar-key", "Info.plist", "first root only"}}},
    };
    check(cases, "Test.theme", true);
    // A folder sitting in a device's second root is judged there without being asked.
    ThemeDir t("Test.theme", "var/mobile/Library/Brisken");
    // A PNG alone is a fault in the second root, so a second-root finding proves that the folder's
    // place was recognised. `lintFolder` passes nullopt here, and `r.secondRoot` gives back what
    // the lint decided.
    t.info(dict({{"displayName", "T"}})).file("Icons/com.apple.Music.png", still);
    LintReport r = lintFolder(t.folder);
    EXPECT_TRUE(r.secondRoot);
    EXPECT_TRUE(std::any_of(r.findings.begin(), r.findings.end(), [](auto& f) { return f.kind == "second-root"; }));
}

// The list page goes by plain GIFs, so an app with a PNG alone is themed but cannot be switched
// off there. Identifiers the device lacks are gathered into one note under "Icons"; one that
// differs from a real identifier in case gets a warning under its own file.
TEST(ThemeLint, IconListPage) {
    check({
        {"a PNG alone",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.png", png(180, 180)); },
         {{Level::Warning, "not-listed", "Icons/com.apple.Maps.png", "never turn it off"}}},
        {"an identifier in the wrong case",
         [](const ThemeDir& t) { t.file("Icons/com.apple.maps.gif", kGif); },
         {{Level::Warning, "unknown-app", "Icons/com.apple.maps.gif", "differs only in case from com.apple.Maps"}}},
        {"apps the sample device does not have",
         [](const ThemeDir& t) { t.file("Icons/org.example.one.gif", kGif).file("Icons/org.example.two.gif", kGif); },
         {{Level::Note, "unknown-app", "Icons", "2 apps the sample device does not have: org.example.one"}}},
        {"a plain GIF of an installed app",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); },
         {},
         {"not-listed", "unknown-app"}},
    });
}

TEST(ThemeLint, GifsThatDoNotDecode) {
    using plat::gif::testing::GifBytes;
    // Four colours, so the pixel values 0 to 3 used below are all valid.
    const std::vector<plat::gif::testing::Rgb> palette{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    // Builds `n` frames, each filling the 4x4 canvas with 16 pixels of one colour. The trailer is
    // left out on purpose, so that a caller can cut the end off or add more frames.
    auto frames = [&](int n) {
        GifBytes g;
        g.header(4, 4, palette).loop(0);
        for (int i = 0; i < n; ++i) g.gce(1, 10).image(0, 0, 4, 4, plat::gif::testing::fill(16, uint8_t(i % 4)));
        return g;
    };
    GifBytes truncated = frames(3);
    // Five bytes off the end leave the file stopping inside its third frame, with the first two
    // whole.
    truncated.b.resize(truncated.b.size() - 5);
    GifBytes badLzw = frames(1);
    // The image data is written raw so that it can be wrong. It stands between two good frames, so
    // the finding has to name frame 2, counted from 1, and the file has to count as partial and
    // not as undecodable.
    badLzw.gce(1, 10).imageRaw(0, 0, 4, 4, 2, {0x3C, 0x00});
    badLzw.gce(1, 10).image(0, 0, 4, 4, plat::gif::testing::fill(16, 1)).trailer();
    GifBytes past = frames(1);
    // On the 4x4 canvas the second frame runs from 2 to 6 both ways, so part of it shows. The
    // third starts at 9 and is wholly outside. Each needs its own finding.
    past.gce(1, 10).image(2, 2, 4, 4, plat::gif::testing::fill(16, 2)).gce(1, 10).image(9, 9, 2, 2, {1, 1, 1, 1});
    past.trailer();
    GifBytes huge;
    // The canvas has 20 million pixels, yet the one frame has a single pixel, so the file is tiny
    // and goes over the limit by its canvas size alone.
    huge.header(5000, 4000, palette).gce(1, 10).image(0, 0, 1, 1, {0}).trailer();
    check({
        {"not a GIF",
         [](const ThemeDir& t) { t.text("Icons/com.apple.Maps.gif", "GIF? no"); },
         {{Level::Error, "gif-undecodable", "Icons/com.apple.Maps.gif", "not a GIF file"}}},
        {"empty",
         [](const ThemeDir& t) { t.text("Icons/com.apple.Maps.gif", ""); },
         {{Level::Error, "gif-undecodable", "Icons/com.apple.Maps.gif", "Maps keeps its own icon"}}},
        {"a folder of an icon's name",
         [](const ThemeDir& t) { t.folderAt("Icons/com.apple.Maps.gif"); },
         {{Level::Error, "gif-undecodable", "Icons/com.apple.Maps.gif", "the lookup takes any entry"}}},
        {"beyond the canvas limit",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", huge.b); },
         {{Level::Error, "gif-limits", "Icons/com.apple.Maps.gif", "beyond the player's limits"}}},
        {"truncated",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", truncated.b); },
         {{Level::Warning, "gif-partial", "Icons/com.apple.Maps.gif", "truncated"}}},
        {"bad LZW",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", badLzw.b); },
         {{Level::Warning, "gif-partial", "Icons/com.apple.Maps.gif", "frame 2 do not decode"}}},
        {"frames past and outside the canvas",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", past.b); },
         {{Level::Warning, "gif-partial", "Icons/com.apple.Maps.gif", "frame 2 reach past the 4x4 canvas"},
          {Level::Warning, "gif-partial", "Icons/com.apple.Maps.gif", "frame 3 lie outside"}}},
        {"a sound GIF",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); },
         {},
         {"gif-undecodable", "gif-limits", "gif-partial"}},
    });
}

TEST(ThemeLint, TimingAndLoops) {
    using plat::gif::testing::GifBytes;
    const std::vector<plat::gif::testing::Rgb> palette{{255, 0, 0}, {0, 255, 0}};
    GifBytes noGce;  // frames 2 and 3 give no delay of their own
    // The first frame has a delay of 0.25 s, so the finding must cover frames 2-3 only and join
    // them into one range.
    noGce.header(2, 2, palette).loop(0).gce(1, 25).image(0, 0, 2, 2, {0, 0, 0, 0});
    noGce.image(0, 0, 2, 2, {1, 1, 1, 1}).image(0, 0, 2, 2, {0, 1, 0, 1}).trailer();
    check({
        {"delays too short",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(180, 180, 4, 1)); },
         {{Level::Warning, "frame-delay", "Icons/com.apple.Maps.gif", "frames 1-4 ask for 0.01 s"},
          {Level::Warning, "frame-delay", "Icons/com.apple.Maps.gif", "shows each for 0.1 s: one loop takes 0.4 s"}}},
        {"a delay of 0.02 s plays as written",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(180, 180, 4, 2)); },
         {},
         {"frame-delay"}},
        {"frames without a delay",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", noGce.b); },
         {{Level::Note, "frame-delay", "Icons/com.apple.Maps.gif", "frames 2-3 give no delay"}}},
        {"plays three times",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(180, 180, 3, 10, 3)); },
         {{Level::Note, "loop-count", "Icons/com.apple.Maps.gif", "plays 3 times, then stops on its last frame"}}},
        {"no loop count",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(180, 180, 3, 10, -1)); },
         {{Level::Note, "loop-count", "Icons/com.apple.Maps.gif", "loops it without end"}}},
        {"loops for ever", [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); }, {}, {"loop-count"}},
    });
}

TEST(ThemeLint, CacheTierAndSize) {
    using plat::gif::testing::GifBytes;
    const std::vector<plat::gif::testing::Rgb> palette{{255, 0, 0}, {0, 255, 0}};
    // Tiny frames on a large canvas: what counts is the canvas times the frames.
    auto canvas = [&](int side, int frames) {
        GifBytes g;
        g.header(side, side, palette).loop(0);
        for (int i = 0; i < frames; ++i) g.gce(1, 10).image(0, 0, 1, 1, {uint8_t(i % 2)});
        return g.trailer().b;
    };
    // A GIF that decodes frames again gets a warning under its own file, while those kept decoded
    // are counted in one note under "Icons". Sizes are measured against 180 pixels: a 120 pixel
    // icon is scaled up by 180 / 120 = 1.5.
    check({
        {"over 10 MB decoded",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", canvas(1000, 8)); },
         {{Level::Warning, "cache-tier", "Icons/com.apple.Maps.gif", "decodes every frame again on every loop"}}},
        // Five frames fit the window the player keeps: it decodes none again.
        {"over 10 MB decoded, in no more frames than the window",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", canvas(1000, 4)); },
         {{Level::Note, "cache-tier", "Icons", "1 GIF keeps every frame decoded"}}},
        {"over 75 MB decoded",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", canvas(2000, 6)); },
         {{Level::Warning, "cache-tier", "Icons/com.apple.Maps.gif", "holds one frame"}}},
        {"kept whole",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); },
         {{Level::Note, "cache-tier", "Icons", "1 GIF keeps every frame decoded"}}},
        {"not square",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(200, 180)); },
         {{Level::Warning, "icon-size", "Icons/com.apple.Maps.gif", "200x180, not square"}}},
        {"sharp at 2x only",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(120, 120)); },
         {{Level::Note, "icon-size", "Icons/com.apple.Maps.gif", "scaled up 1.5x"}}},
        {"too small",
         [](const ThemeDir& t) {
             // One GIF and one PNG of the same size, so the count of 2 shows that both sorts are
             // measured and share one finding.
             t.file("Icons/com.apple.Maps.gif", gif(60, 60)).file("Icons/com.apple.Music.png", png(60, 60));
         },
         {{Level::Warning, "icon-size", "Icons", "2 icons are 60x60"}}},
        {"a PNG that does not load",
         [](const ThemeDir& t) { t.text("Icons/com.apple.Maps.png", "\x89PNG but no"); },
         {{Level::Error, "still-unloadable", "Icons/com.apple.Maps.png", "does not load"}}},
        {"full size", [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); }, {}, {"icon-size"}},
    });
}

TEST(ThemeLint, CalendarKeys) {
    // Makes the `make` step of a case: the given keys plus a displayName, and a calendar GIF,
    // without which the keys are reported as never used. The returned lambda holds `keys` by value
    // because it outlives this call, and copies them again because a captured copy is const and
    // cannot take displayName.
    auto calendar = [](plat::plist::Dictionary keys) {
        return [keys](const ThemeDir& t) {
            plat::plist::Dictionary d = keys;
            d.set("displayName", "T");
            t.info(d).file("Icons/com.apple.mobilecal.gif", kGif);
        };
    };
    // Mind the names: the "date" keys are for the weekday and the "day" keys for the day, as the
    // expected texts show. Values are strings that may calculate with `width` and `height` in
    // lower case, so "height+10" puts the day ten below the icon's lower edge. A value that cannot
    // be used leaves the default standing, which makes it a warning and not an error.
    check({
        {"does not evaluate",
         calendar(dict({{"dateY", "height/"}})),
         {{Level::Warning, "calendar-key", "Info.plist", "keeps its default, 5.625 on the sample icon"}}},
        {"width in another case",
         calendar(dict({{"dayY", "Height/4"}})),
         {{Level::Warning, "calendar-key", "Info.plist", "in lower case, stand for the icon's size"}}},
        {"a number, not a string",
         calendar(dict({{"dateX", 4}})),
         {{Level::Warning, "calendar-key", "Info.plist", "dateX is a number, not a string"}}},
        {"empty", calendar(dict({{"dayX", ""}})), {{Level::Note, "calendar-key", "Info.plist", "dayX is empty"}}},
        {"keys without a calendar icon",
         [](const ThemeDir& t) {
             // This row does not use `calendar`, as it needs a theme without the calendar icon.
             t.info(dict({{"displayName", "T"}, {"dayY", "10"}})).file("Icons/com.apple.Maps.gif", kGif);
         },
         {{Level::Note, "calendar-key", "Info.plist", "never used"}}},
        {"no colour in it",
         calendar(dict({{"dateColor", "zz"}})),
         {{Level::Warning, "calendar-color", "Info.plist", "the weekday keeps its default red"}}},
        {"transparent",
         calendar(dict({{"dayColor", "0xFF0000"}})),
         {{Level::Warning, "calendar-color", "Info.plist", "the day is invisible"}}},
        {"seven characters",
         calendar(dict({{"dateColor", "$FF0000"}})),
         {{Level::Warning, "calendar-color", "Info.plist", "has 7 characters"}}},
        {"good colours", calendar(dict({{"dateColor", "#F00"}, {"dayColor", "80FF0000"}})), {}, {"calendar-color"}},
        {"white, spelled so", calendar(dict({{"dateColor", "FFF"}})), {}, {"calendar-color"}},
        {"a negative weekday size",
         calendar(dict({{"dateFontSize", "-5"}})),
         {{Level::Warning, "calendar-font-size", "Info.plist", "the weekday does not show"}}},
        {"a weekday too large to fit",
         calendar(dict({{"dateFontSize", "30"}})),
         {{Level::Note, "calendar-font-size", "Info.plist", "lowers the weekday to fit"}}},
        {"a day wider than the icon",
         calendar(dict({{"dayFontSize", "width*1.5"}})),
         {{Level::Warning, "calendar-font-size", "Info.plist", "the day is never fitted"}}},
        {"the day below the icon",
         calendar(dict({{"dayY", "height+10"}})),
         {{Level::Warning, "calendar-position", "Info.plist", "the day does not show"}}},
        {"the weekday half off the icon",
         calendar(dict({{"dateX", "width/2"}})),
         {{Level::Note, "calendar-position", "Info.plist", "partly outside"}}},
        {"the sample's layout",
         calendar(dict({{"dateY", "height/5.5"},
                        {"dateFontSize", "10"},
                        {"dateColor", "#FF4FD8"},
                        {"dayY", "height/3.3"},
                        {"dayFontSize", "width/2.4"},
                        {"dayColor", "E8FBFF"}})),
         {},
         {"calendar-key", "calendar-color", "calendar-position"}},
    });
}

// What the device's home screen loads under its image budget: a picture past what
// it gives one image, and two that fit alone but not together, do not load.
TEST(ThemeLint, IconsAsTheHomeScreensImageBudgetLoadsThem) {
    using plat::gif::testing::GifBytes;
    GifBytes wide;  // 2100x2100: 17.6 MB a canvas, over the 16 MB one image may take
    // One frame of one pixel keeps the file small, as what counts against the budget is the
    // canvas.
    wide.header(2100, 2100, {{255, 0, 0}, {0, 0, 255}}).gce(1, 10).image(0, 0, 1, 1, {0}).trailer();
    // Four bytes a pixel: 2100 x 2100 x 4 is 17,640,000 bytes, the 16.8 MB of the message when a
    // MB is 1024 x 1024, so it is over 16 on its own. 1700 x 1700 x 4 is 11,560,000, about 11 MB,
    // so one is under that limit.
    const auto big = png(2100, 2100), large = png(1700, 1700);
    check({
        {"a 2100 px PNG",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.mobilemail.png", big); },
         {{Level::Error, "image-budget", "Icons/com.apple.mobilemail.png",
           "2100x2100 would take 16.8 MB, over the 16 MB the home screen's 32 MB image budget gives one image -> it "
           "never loads: Mail keeps its own icon"}}},
        {"a 2100 px GIF",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.mobilemail.gif", wide.b); },
         {{Level::Error, "image-budget", "Icons/com.apple.mobilemail.gif", "Mail keeps its own icon"}}},
        {"a 2100 px PNG of an app the device lacks",
         [&](const ThemeDir& t) { t.file("Icons/org.example.big.png", big); },
         {{Level::Error, "image-budget", "Icons/org.example.big.png", "gives one image"}}},
        {"icons that fit",
         [](const ThemeDir& t) { t.file("Icons/com.apple.mobilemail.gif", kGif); },
         {},
         {"image-budget"}},
    });
    // Two that fit alone, not together: the second in the home screen's order finds
    // too little left, in both appearances.
    ThemeDir t;
    // Both are icons of apps on the sample device's home screen, so they draw on one budget.
    t.info(dict({{"displayName", "T"}}))
        .file("Icons/com.apple.Preferences.png", large)
        .file("Icons/com.apple.mobilemail.png", large);
    LintReport r = lintFolder(t.folder);
    size_t refused = 0;
    // `r.icons` has an entry for each icon in each appearance. There are no dark files here, so
    // the same two PNGs are loaded twice: four entries, of which the Mail one is refused both
    // times.
    for (const auto& m : r.icons) {
        EXPECT_EQ(m.bytes, size_t(1700) * 1700 * 4) << m.file;
        // An icon marked "alone" does not share the budget with others, and then the refusals
        // below would prove nothing.
        if (m.where == "alone") ADD_FAILURE() << m.file << " is on the home screen";
        if (m.loads) continue;
        ++refused;
        EXPECT_EQ(m.file, "Icons/com.apple.mobilemail.png");  // the dock comes after the folder
        // The reason has to be the shared budget and not the limit for one image, and `limit` has
        // to be less than the icon needed.
        EXPECT_EQ(m.reason, "budget");
        EXPECT_LT(m.limit, m.bytes);
    }
    EXPECT_EQ(r.icons.size(), 4u) << "each in each appearance";
    EXPECT_EQ(refused, 2u);
    // The consequence is compared whole and not searched for a part, so a change of its wording
    // has to be made here too.
    EXPECT_TRUE(std::any_of(r.findings.begin(), r.findings.end(), [](const Finding& f) {
        return f.kind == "image-budget" && f.file == "Icons/com.apple.mobilemail.png" &&
               f.message.find("fits alone") != std::string::npos &&
               f.consequence == "it does not load: Mail keeps its own icon in both appearances";
    })) << describe(r);
    const auto json = simcli::theme::lintJson(r);
    // 32 << 20 is 33,554,432, so the JSON gives the budget in bytes where the messages give it in
    // MB.
    EXPECT_EQ(json["imageBudget"]["bytes"], 32u << 20);
    // An ASSERT, because the loop below reads the first entry.
    ASSERT_EQ(json["icons"].size(), 4u);
    for (const char* key : {"file", "bundleIdentifier", "where", "loads", "reason", "bytes", "limit"})
        EXPECT_TRUE(json["icons"][0].contains(key)) << key;
}

// What the rest of the device does decides what an app shows where this theme
// gives it nothing: the sample device by default, or the device named.
TEST(ThemeLint, ConsequencesFollowTheDeviceItRunsOn) {
    // Created without --sample, this device has no apps and no themes. If the command fails the
    // test stops, as the later checks would have no device to run on.
    ThemeDir bare("bare");
    ASSERT_EQ(
        std::system((std::string(MORVANE_SIM) + " create " + bare.folder.string() + " --force >/dev/null").c_str()), 0);
    // The same folder: on the sample device Aurora themes Podcasts, on a device
    // without apps or themes nothing does.
    auto podcasts = [](const ThemeDir& t) { t.file("Icons/com.apple.podcasts-dark.gif", kGif); };
    // The theme is the same in both tables and only the device changes. Here another theme has
    // Podcasts, so the dark file does show and the finding is a warning.
    check({{"on the sample device",
            podcasts,
            {{Level::Warning, "dark-without-plain", "Icons/com.apple.podcasts-dark.gif", "Aurora.theme's"}}}});
    // With nothing else theming the app, the same file becomes an error. The text gives the
    // identifier in place of "Podcasts", since no installed app supplies a name, and the note on
    // unknown apps names the device folder that was passed.
    check({{"on a device of no apps",
            podcasts,
            {{Level::Error, "dark-without-plain", "Icons/com.apple.podcasts-dark.gif",
              "com.apple.podcasts keeps its own icon in both appearances"},
             {Level::Note, "unknown-app", "Icons", "1 app " + bare.folder.string() + " does not have"}}}},
          "Test.theme", std::nullopt, bare.folder);
    ThemeDir t;
    t.info(dict({{"displayName", "T"}})).file("Icons/com.apple.Maps.gif", kGif);
    // An empty path in the report stands for the sample device; a device that was asked for is
    // given back as it was passed.
    EXPECT_EQ(lintFolder(t.folder).device, fs::path());
    EXPECT_EQ(lintFolder(t.folder, std::nullopt, bare.folder).device, bare.folder);
    // A folder that is not a device has to be refused. Falling back to the sample would give
    // consequences for a device the caller did not name.
    EXPECT_FALSE(simcli::theme::lintTheme({t.folder, {}, {}, t.parent}).ok()) << "no device";
}

// Every regular file of a folder, by its path under it, with its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // is_regular_file() follows a link to its target, so links need the second test to be left
    // out. The iterator does not go into linked folders by default, so the result holds what lies
    // in the folder itself.
    for (auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink()) {
            std::ifstream in(entry.path(), std::ios::binary);
            // Paths relative to the folder make two snapshots comparable key by key.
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
    // The snapshot has to be taken after the device is created and before the lint, since it is
    // the measure for both runs below.
    const auto before = contentsOf(phone.folder);
    // An empty snapshot would match an empty one later and the test would pass with nothing
    // compared. The check on a known preferences file rules that out.
    ASSERT_TRUE(before.count("var/mobile/Library/Preferences/com.quellix.morvane.plist"));
    ThemeDir t;
    // A plain GIF and a dark one without its plain file, so the lint has both a working icon and
    // one that depends on the device's other themes.
    t.info(dict({{"displayName", "T"}}))
        .file("Icons/com.apple.Maps.gif", kGif)
        .file("Icons/com.apple.podcasts-dark.gif", kGif);
    (void)lintFolder(t.folder, std::nullopt, phone.folder);
    ThemeDir out("out");
    // The sheet is written to a folder of its own, so the output cannot show up as a change to the
    // device.
    simcli::theme::PreviewOptions o{t.folder, out.folder / "sheet.png"};
    o.device = phone.folder;
    auto previewed = simcli::theme::previewTheme(o);
    // An EXPECT, so the device is compared even when the preview fails; a failed run must leave it
    // alone too.
    EXPECT_TRUE(previewed.ok()) << previewed.error();
    const auto after = contentsOf(phone.folder);
    // Finds files that were removed or altered. It cannot see new ones, which is what the
    // comparison of the two sizes is for.
    for (auto& [path, bytes] : before) {
        auto now = after.find(path);
        EXPECT_TRUE(now != after.end() && now->second == bytes) << path << " changed";
    }
    EXPECT_EQ(after.size(), before.size());
}

// Near misses, where the finding has to offer the likely fix as well as name the fault. For files
// whose contents do not fit their extension, the real format is to be told from the bytes, so that
// the text can give the name that would work.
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
             // One letter away from "icon", so this is a warning with a suggestion, where an
             // unrelated key such as "author" gets a note.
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
             // The closing tag that does not match is on the fifth line, counting the XML
             // declaration as the first. Adding or removing a "\n" before it changes the line
             // number expected below.
             t.text("Info.plist",
                    "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n  <key>displayName</key>\n"
                    "  <string>T</strin>\n</dict>\n</plist>\n");
         },
         {{Level::Error, "info-plist", "Info.plist", "at line 5, column"}}},
        {"the default weekday size",
         [](const ThemeDir& t) {
             // dayY makes the calendar keys count, but no font size is given. The default weekday
             // size must not be reported as if the theme had chosen it.
             t.info(dict({{"displayName", "T"}, {"dayY", "height/3"}})).file("Icons/com.apple.mobilecal.gif", kGif);
         },
         {},
         {"calendar-font-size"}},
    });
}

TEST(ThemeLint, LinksAndSpecialFilesAreNotCopied) {
    // Both entries have names the lookup would ask for, so they are reported for what they are.
    // The FIFO has no writer, and an ordinary open for reading would wait for one, so the lint has
    // to recognise it without opening it.
    check({
        {"a link out of the theme",
         [](const ThemeDir& t) {
             // The target exists outside the theme and is not a GIF. Following the link would
             // bring a gif-undecodable finding, and its absence shows that the link was not read
             // through.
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
    // Without the sample device the two theme paths would be of no use, so the test stops here.
    ASSERT_TRUE(device.ok);
    for (const fs::path& theme : {device.neon(), device.aurora()}) {
        LintReport r = lintFolder(theme);
        // Only errors are ruled out; the sample themes may have warnings and notes.
        EXPECT_EQ(r.count(Level::Error), 0u) << theme << "\n" << describe(r);
        // A folder with no icons read would also have a low error count, so the number of GIFs
        // shows that the theme was really looked at.
        EXPECT_GT(r.gifs, 5u) << theme;
    }
}

// A path that is missing and a path to a plain file both make the call itself fail; neither gives
// a report with findings. lintTheme is called directly because `lintFolder` counts such a failure
// as a failed test.
TEST(ThemeLint, RefusesWhatIsNoFolder) {
    ThemeDir t;
    t.text("file.theme", "x");
    EXPECT_FALSE(simcli::theme::lintTheme({t.folder / "missing.theme", {}, {}}).ok());
    EXPECT_FALSE(simcli::theme::lintTheme({t.path("file.theme"), {}, {}}).ok());
}

// Progress comes once a GIF, and the text and JSON forms say the same.
TEST(ThemeLint, ProgressTextAndJson) {
    ThemeDir t;
    // Two GIFs the lookup can find, plus one with an upper-case extension that is an error and not
    // counted as a GIF, so progress has to run to 2 and not 3. The short delay in the Music GIF
    // adds a warning, which gives the text findings of more than one level to put in order.
    t.info(dict({{"displayName", "T"}}))
        .file("Icons/com.apple.Maps.gif", kGif)
        .file("Icons/com.apple.Music.gif", gif(180, 180, 2, 1))
        .file("Icons/com.apple.Maps.GIF", kGif);
    std::vector<std::pair<size_t, size_t>> calls;
    auto report = simcli::theme::lintTheme({t.folder, {}, [&](size_t d, size_t n) { calls.push_back({d, n}); }});
    ASSERT_TRUE(report.ok());
    // The first number counts from 1, so the last call has both numbers equal, and the total is
    // already known at the first call.
    EXPECT_EQ(calls, (std::vector<std::pair<size_t, size_t>>{{1, 2}, {2, 2}}));
    const std::string text = simcli::theme::lintText(*report);
    auto json = simcli::theme::lintJson(*report);
    // The one error is the upper-case extension.
    EXPECT_EQ(json["errors"], 1);
    ASSERT_EQ(json["findings"].size(), report->findings.size());
    // Builds the text line again from the JSON fields and looks for it in the text, so the two
    // forms cannot drift apart in wording. The text line has no kind in it, so for that field it
    // is enough here that it is not empty.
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
