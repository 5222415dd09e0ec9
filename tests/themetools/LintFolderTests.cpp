// theme lint on a theme's folder, Info.plist and picture, and on the names of its icons: which the lookup asks for,
// which variant wins, the second root.
#include "LintFixture.h"

namespace {

using namespace themetest;
using namespace themetest::lint;

// The folder's own name is what varies here, so the test builds its themes itself instead of going
// through check(), which uses one name for a whole table.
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
        auto it =
            std::find_if(r.findings.begin(), r.findings.end(), [](const Finding& f) { return f.kind == "theme-name"; });
        // A good name must yield no theme-name finding; there is then no finding to look into, so
        // the loop moves on before the iterator is dereferenced.
        if (!n.says) {
            EXPECT_EQ(it, r.findings.end()) << n.name << describe(r);
            continue;
        }
        // An assertion, not an expectation: the lines below dereference the iterator, which must
        // not be the end.
        ASSERT_NE(it, r.findings.end()) << n.name;
        EXPECT_EQ(it->level, Level::Error);
        EXPECT_NE(it->message.find(n.says), std::string::npos) << it->message;
        EXPECT_NE(it->consequence.find("never lists it"), std::string::npos);
        // The rest of the theme is judged all the same.
        EXPECT_EQ(r.gifs, 1u) << n.name;
    }
}

// The first four cases reach the same error kind by different ways, so it is the `says` text that
// proves the lint told them apart. The last case shows that a real Icons folder silences it.
TEST(ThemeLint, IconsFolder) {
    check({
        {"no Icons",
         [](const ThemeDir& t) { fs::remove(t.path("Icons")); },
         {{Level::Error, "no-icons-folder", "Icons", "themes no app"}}},
        {"icons in lower case",
         [](const ThemeDir& t) {
             // The Icons folder made by check() is still empty here, which is what lets a plain
             // remove take it away. It has to go first, or the theme would have a proper Icons
             // folder beside the lower-case one.
             fs::remove(t.path("Icons"));
             t.file("icons/com.apple.Maps.gif", kGif);
         },
         {{Level::Error, "no-icons-folder", "Icons", "there is \"icons\""}}},
        {"Icons is a file",
         [](const ThemeDir& t) {
             // The folder must make room before a file can take its name.
             fs::remove(t.path("Icons"));
             t.text("Icons", "x");
         },
         {{Level::Error, "no-icons-folder", "Icons", "not a folder"}}},
        {"Icons is a link",
         [](const ThemeDir& t) {
             // The link points to a real folder inside the theme, so the finding is about Icons
             // being a link and not about a target that is missing.
             fs::remove(t.path("Icons"));
             t.folderAt("Elsewhere").link("Icons", "Elsewhere");
         },
         {{Level::Error, "no-icons-folder", "Icons", "symbolic link"}}},
        {"an Icons folder",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); },
         {},
         {"no-icons-folder"}},
    });
}

// Every case starts from the valid Info.plist that check() wrote. The last one changes nothing and
// so proves that this starting point raises none of the three kinds, which means a finding in the
// other cases comes from their own change.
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
             // info() replaces the whole dictionary instead of adding to it: the displayName
             // written by check() is gone afterwards. Cases that are not about the name therefore
             // have to give it again.
             t.info(dict({{"icon", "x.png"}}));
         },
         {{Level::Warning, "display-name", "Info.plist", "no displayName"}}},
        {"displayName a number",
         [](const ThemeDir& t) {
             // A value of the wrong type is reported under the same kind as a missing one, but the
             // message names the type that was found.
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
             // The properly spelled key is there too, so the name itself is fine and the finding
             // concerns only the second spelling.
             t.info(dict({{"displayName", "T"}, {"DisplayName", "T"}}));
         },
         {{Level::Warning, "unknown-key", "Info.plist", "\"displayName\" is"}}},
        {"a key nothing reads",
         [](const ThemeDir& t) {
             // A key that resembles none of the known ones is only a note, while a known key in
             // the wrong case is a warning.
             t.info(dict({{"displayName", "T"}, {"author", "me"}}));
         },
         {{Level::Note, "unknown-key", "Info.plist", "\"author\""}}},
        {"a good one", [](const ThemeDir&) {}, {}, {"info-plist", "display-name", "unknown-key"}},
    });
}

// Where a finding is filed depends on the key's value. A path that stays inside the theme is
// reported under the picture it names, whether or not that file exists; a missing key or a path
// that leaves the folder is reported under Info.plist.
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
             // Only the lower-case file exists. The finding carries the name the key asks for, and
             // the name on disk appears in the message as a hint.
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
             // A relative path that climbs out of the theme is a warning, whereas the absolute
             // path in the next case is only a note.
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
             // A subfolder is allowed as long as the path stays inside the theme, so a decodable
             // picture there raises nothing.
             t.info(dict({{"displayName", "T"}, {"icon", "art/Preview.png"}})).file("art/Preview.png", png(8, 8));
         },
         {},
         {"theme-picture"}},
    });
}

// The consequence text depends on what else could supply the icon. Nothing else on the sample
// device themes Mail, so Mail keeps its own icon, while Maps falls back to Neon.theme's files.
// When this theme holds a properly named file for the same app, that file is named instead.
// Changing the sample device's themes would therefore change the texts expected here.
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
             // The usable file need not have the same format as the misnamed one: the PNG cannot
             // be found, and the GIF of the same app is what the message names.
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
             // The plain GIF keeps the app themed, so the only complaint is the suffix. The
             // misspelled file must not count as a dark variant either, which is why
             // dark-without-plain is listed as absent.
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
             // Files in a subfolder are gathered into one finding filed under the folder, with a
             // trailing slash and a count: two files here give "2 files", not two findings.
             t.file("Icons/dark/com.apple.Maps.gif", kGif).file("Icons/dark/com.apple.Music.gif", kGif);
         },
         {{Level::Warning, "unreachable-name", "Icons/dark/", "2 files inside a subfolder"}}},
        {"outside Icons",
         [](const ThemeDir& t) { t.file("com.apple.Maps.gif", kGif); },
         {{Level::Warning, "unreachable-name", "com.apple.Maps.gif", "outside the Icons folder"}}},
        {"good names",
         [](const ThemeDir& t) {
             // A plain file with its dark counterpart, both GIFs with lower-case extensions, has
             // to pass all of the name checks at once.
             t.file("Icons/com.apple.Maps.gif", kGif).file("Icons/com.apple.Maps-dark.gif", kGif);
         },
         {},
         {"extension-case", "other-extension", "unreachable-name", "dark-without-plain", "gif-and-png"}},
    });
}

// Together the cases fix the order of choice for the dark appearance: a dark GIF first, then a
// plain GIF, then a dark PNG. A dark file also needs a plain file of its app beside it, or another
// theme that themes the app, before it can be shown.
TEST(ThemeLint, VariantsAndWhichOneWins) {
    // Cases capture this by reference, which holds because check() runs them before the test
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
             // Being dark does not help the PNG: format is weighed before appearance, so the plain
             // GIF is shown in the dark as well, and the finding is filed under the PNG that
             // loses.
             t.file("Icons/com.apple.Maps.gif", kGif).file("Icons/com.apple.Maps-dark.png", still);
         },
         {{Level::Warning, "gif-and-png", "Icons/com.apple.Maps-dark.png", "any GIF wins over a PNG"}}},
        {"a dark GIF and a dark PNG",
         [&](const ThemeDir& t) {
             // With all three files present the PNG is still the one reported; the two GIFs share
             // the appearances between them.
             t.file("Icons/com.apple.Maps.gif", kGif)
                 .file("Icons/com.apple.Maps-dark.gif", kGif)
                 .file("Icons/com.apple.Maps-dark.png", still);
         },
         {{Level::Warning, "gif-and-png", "Icons/com.apple.Maps-dark.png", "the dark GIF wins"}}},
        {"a plain PNG and a dark PNG",
         [&](const ThemeDir& t) {
             // Without a GIF there is nothing to outrank either PNG, so the pair works as plain
             // and dark and neither kind may be reported.
             t.file("Icons/com.apple.Maps.png", still).file("Icons/com.apple.Maps-dark.png", still);
         },
         {},
         {"gif-and-png", "dark-without-plain"}},
    });
}

// Tests the narrower lookup in two ways: first by telling the lint that the folder is in the
// second root, then by placing the folder there and letting the lint find out.
TEST(ThemeLint, SecondRootLooksUpPlainGifsOnly) {
    const auto still = png(180, 180);
    const std::vector<Case> cases = {
        {"a PNG and a dark GIF beside the plain GIF",
         [&](const ThemeDir& t) {
             // Three outcomes of a lookup that takes plain GIFs only. The dark GIF gives way to
             // the plain one beside it, Mail has no GIF anywhere and keeps its own icon, and Music
             // falls back to another theme's GIF. The kinds listed as absent belong to the
             // ordinary lookup and would report the same files a second time.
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
             // The key's value is fine and a calendar icon is present, so the finding can only
             // come from the folder being in the second root.
             t.info(dict({{"displayName", "T"}, {"dayY", "10"}})).file("Icons/com.apple.mobilecal.gif", kGif);
         },
         {{Level::Warning, "calendar-key", "Info.plist", "first root only"}}},
    };
    // The explicit `true` overrides what the folder's place would say, since the themes made by
    // check() are not built under a device's path.
    check(cases, "Test.theme", true);
    // A folder sitting in a device's second root is judged there without being asked.
    ThemeDir t("Test.theme", "var/mobile/Library/Brisken");
    t.info(dict({{"displayName", "T"}})).file("Icons/com.apple.Music.png", still);
    // No second argument is given, so the report's secondRoot value must have been worked out from
    // the folder's path.
    LintReport r = lintFolder(t.folder);
    EXPECT_TRUE(r.secondRoot);
    EXPECT_TRUE(std::any_of(r.findings.begin(), r.findings.end(), [](auto& f) { return f.kind == "second-root"; }));
}

// A theme can show an icon and still be missing from the list of icons that can be turned off, as
// with a PNG that has no GIF. Identifiers are compared with the sample device's apps: a difference
// in case alone is a warning on that file, while apps the device lacks are gathered into one note
// filed under Icons.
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

}  // namespace
