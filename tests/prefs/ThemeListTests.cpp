// The theme list: the scan of both roots, reconciliation with the stored lists,
// drags, "Reset Themes", row pictures and selection.
#include "PagesFixture.h"

#include <mvtest/RunCommand.h>

#include <morvane/engine/Snapshot.h>
#include <plat/render/Bitmap.h>

#include <functional>
#include <optional>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

// Both roots end in a slash: the tests append folder names to them directly, and listed() cuts the
// last character off again.
const std::string kFirst = kThemeRootFirst, kSecond = kThemeRootSecond;

// The theme folders of a root in the file system's own order.
std::vector<std::string> listed(const std::string& root) {
    // The names come back unsorted, in the order the directory call gives them, and a root that
    // can't be read gives an empty list. The suffix test is case-sensitive and needs the dot, so
    // "Odd.THEME" and a folder called plain "theme" are both left out, as the page is expected to
    // do.
    std::vector<std::string> out;
    std::string folder = root.substr(0, root.size() - 1);
    auto names = NSFileManager::defaultManager()->contentsOfDirectoryAtPath(ns::str(folder));
    if (names)
        for (auto& n : *names)
            if (ns::describe(n.get()).ends_with(".theme")) out.push_back(ns::describe(n.get()));
    return out;
}

// Puts a fresh theme list page on screen. Folders, settings and pictures have to be written before
// this call, because the tests compare the page with what was on disk when it opened.
void openThemes(PagesDevice& d) {
    id page = objc::send<id>(objc::send<id>(reinterpret_cast<id>(MorvaneThemeListController::class_()), "alloc"_sel),
                             "init"_sel);
    d.show(page);
    // Balances the reference that alloc and init gave us. The tests go on using the page through
    // the window, so show() has to keep it alive by itself.
    objc_release(page);
}

// Writes a square, single-colour picture at a path inside the device and creates the folders above
// it first. The ASSERT leaves only this helper, not the test that called it, so a failed save is
// recorded while the caller runs on.
void png(const TempDevice& d, const std::string& devicePath, int pixels) {
    fs::create_directories(fs::path(d.host(devicePath)).parent_path());
    auto bmp = plat::render::Bitmap::fromPixels(
        pixels, pixels, std::vector<uint32_t>(static_cast<size_t>(pixels * pixels), 0xff2288ccu));
    ASSERT_TRUE(bmp->savePNG(d.host(devicePath)));
}

}  // namespace

TEST(ThemeList, NoSettingsListsEveryThemeDisabledFirstRootFirst) {
    PagesDevice d;
    d.theme(kFirst, "Neon.theme", "Neon");
    d.theme(kFirst, "Glass.theme", "Glass");
    d.theme(kSecond, "Aurora.theme", "Aurora");
    fs::create_directories(d.host(kFirst + "Notes"));      // no extension
    fs::create_directories(d.host(kFirst + "Odd.THEME"));  // another extension
    fs::create_directories(d.host(kSecond + "theme"));     // a name, not an extension
    openThemes(d);
    auto p = d.page();
    EXPECT_EQ(p.title, "Themes");
    EXPECT_EQ(p.rightButton, "Reset Themes");
    ASSERT_EQ(p.sections.size(), 2u);
    EXPECT_EQ(p.sections[0].header, "Enabled Themes");
    EXPECT_EQ(p.sections[1].header, "Disabled Themes");
    EXPECT_TRUE(p.sections[0].rows.empty());
    // The order inside one root is not fixed by the names, so the expected rows are built from the
    // same directory listing and only the order of the two roots is demanded. Cutting six
    // characters removes ".theme": "Neon.theme" becomes "Neon", which is also the display name
    // given above.
    std::vector<std::string> expected;
    for (auto& root : {kFirst, kSecond})
        for (auto& name : listed(root)) expected.push_back(name.substr(0, name.size() - 6));
    EXPECT_EQ(d.texts(1), expected);
    for (auto& row : p.sections[1].rows) {
        EXPECT_TRUE(row.reorder) << row.text;
        EXPECT_EQ(row.accessory, 0);
        EXPECT_EQ(row.height, 44);
    }
    // No settings file was written in this test, so a non-null value here would mean that opening
    // the page had created one.
    EXPECT_FALSE(d.settings()) << "building the page saves nothing";
}

TEST(ThemeList, StoredListsAreReconciledWithWhatIsOnDisk) {
    // One row of the table is a stored state, the folders on disk and the two sections that must
    // result. In the longest case the enabled list is T, A, T, T and the disabled list is B, T:
    // the first T fixes its place, the later copies drop out, and the T in the disabled list gives
    // way to the enabled one, leaving T, A and B.
    struct Case {
        const char* what;
        std::string stored;                                       // the settings file's body
        std::vector<std::pair<std::string, std::string>> onDisk;  // root, theme name (displayName = name less ".theme")
        std::vector<std::string> enabled, disabled;               // display names shown
    } cases[] = {
        {"an enabled theme whose folder is gone is not shown, and stays stored until the next save",
         "<key>enabledThemes</key><array><string>Gone.theme</string><string>A.theme</string></array>",
         {{kFirst, "A.theme"}},
         {"A"},
         {}},
        {"a name in both lists shows only as enabled",
         "<key>enabledThemes</key><array><string>A.theme</string></array>"
         "<key>disabledThemes</key><array><string>A.theme</string><string>B.theme</string></array>",
         {{kFirst, "A.theme"}, {kFirst, "B.theme"}},
         {"A"},
         {"B"}},
        {"stored order is kept in both sections",
         "<key>enabledThemes</key><array><string>C.theme</string><string>A.theme</string></array>"
         "<key>disabledThemes</key><array><string>D.theme</string><string>B.theme</string></array>",
         {{kFirst, "A.theme"}, {kFirst, "B.theme"}, {kSecond, "C.theme"}, {kSecond, "D.theme"}},
         {"C", "A"},
         {"D", "B"}},
        {"an enabled theme present in both roots is one row",
         "<key>enabledThemes</key><array><string>A.theme</string></array>",
         {{kFirst, "A.theme"}, {kSecond, "A.theme"}},
         {"A"},
         {}},
        {"a theme of both roots stored twice as disabled is one row",
         "<key>disabledThemes</key><array><string>T.theme</string><string>T.theme</string></array>",
         {{kFirst, "T.theme"}, {kSecond, "T.theme"}},
         {},
         {"T"}},
        {"a name stored three times is one row, where its first copy puts it",
         "<key>enabledThemes</key><array><string>T.theme</string><string>A.theme</string><string>T.theme</string>"
         "<string>T.theme</string></array><key>disabledThemes</key><array><string>B.theme</string>"
         "<string>T.theme</string></array>",
         {{kFirst, "A.theme"}, {kFirst, "B.theme"}, {kFirst, "T.theme"}},
         {"T", "A"},
         {"B"}},
        {"a name stored twice in the disabled list is one row at its first place",
         "<key>disabledThemes</key><array><string>B.theme</string><string>A.theme</string><string>B.theme</string>"
         "</array>",
         {{kFirst, "A.theme"}, {kFirst, "B.theme"}},
         {},
         {"B", "A"}},
        {"a name stored twice whose folder is gone goes altogether",
         "<key>disabledThemes</key><array><string>Gone.theme</string><string>Gone.theme</string></array>",
         {{kFirst, "A.theme"}},
         {},
         {"A"}},
        {"lists of another type count as none",
         "<key>enabledThemes</key><string>A.theme</string><key>disabledThemes</key><dict/>",
         {{kFirst, "A.theme"}},
         {},
         {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for each case keeps the settings and folders of one case out of the next.
        PagesDevice d;
        d.writeSettings(c.stored);
        for (auto& [root, name] : c.onDisk) d.theme(root, name, name.substr(0, name.size() - 6));
        // The whole settings dictionary is kept as text, so the comparison after opening notices a
        // change to any key, not just to the two lists. It has to be taken before the page exists.
        const std::string before = ns::describe(d.settings().get());
        openThemes(d);
        EXPECT_EQ(d.texts(0), c.enabled);
        EXPECT_EQ(d.texts(1), c.disabled);
        // Only a move or a reset saves; until then the stored lists stay as they were.
        EXPECT_EQ(ns::describe(d.settings().get()), before);
    }
}

// A theme that no stored list names gets one row for each folder found, unlike a stored name,
// which gets one row however many roots hold it. The row text is looked up by name and the second
// root wins, so both rows read the same.
TEST(ThemeList, ANewThemeInBothRootsShowsTwiceWithTheSecondRootsInfo) {
    PagesDevice d;
    d.theme(kFirst, "Twin.theme", "Twin (first)");
    d.theme(kSecond, "Twin.theme", "Twin (second)");
    openThemes(d);
    EXPECT_EQ(d.texts(1), (std::vector<std::string>{"Twin (second)", "Twin (second)"}));
    // Without an Info.plist in the second root the row has no text at all.
    PagesDevice e;
    e.theme(kFirst, "Twin.theme", "Twin (first)");
    // The bare folder in the second root still takes precedence, so the first root's display name
    // is not used as a fallback and both texts stay empty.
    fs::create_directories(e.host(kSecond + "Twin.theme"));
    openThemes(e);
    EXPECT_EQ(e.texts(1), (std::vector<std::string>{"", ""}));
}

TEST(ThemeList, DragFromDisabledToTheTopOfEnabledIsConsultedLastAfterTheNextStart) {
    PagesDevice d;
    // The extra A.theme dictionary has nothing to do with the order. It is there to show that
    // saving the lists does not drop other keys from the file.
    d.writeSettings(
        "<key>enabledThemes</key><array><string>A.theme</string><string>B.theme</string></array>"
        "<key>disabledThemes</key><array><string>C.theme</string></array>"
        "<key>A.theme</key><dict><key>com.apple.Maps</key><integer>0</integer></dict>");
    for (const char* n : {"A.theme", "B.theme", "C.theme"}) d.theme(kFirst, n, std::string(n).substr(0, 1));
    openThemes(d);
    // The notice count belongs to the fixture class, not to one device, so earlier tests may have
    // raised it. Only the difference from this point on can be compared.
    const size_t posted = PagesDevice::notices();
    // The numbers are source section, source row, target section and target row, where section 0
    // is Enabled and section 1 is Disabled. Here C leaves Disabled and lands above A and B.
    ASSERT_TRUE(plat::ui::moveRow(d.window.get(), 1, 0, 0, 0).ok());
    EXPECT_EQ(PagesDevice::notices(), posted + 1);
    EXPECT_EQ(d.storedList(kEnabledThemesKey), (std::vector<std::string>{"C.theme", "A.theme", "B.theme"}));
    // The emptied list is expected to read back with no names in it once its last theme has gone.
    EXPECT_EQ(d.storedList(kDisabledThemesKey), std::vector<std::string>{});
    EXPECT_EQ(d.texts(0), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_TRUE(d.settings()->objectForKey("A.theme")) << "other keys are written back";
    // The engine takes the stored list reversed when it starts: the top theme is its last.
    engine::takeSnapshot();
    // The stored order C, A, B read backwards gives B, A, C. The snapshot has to be taken again
    // after the drag, since it is the start of the engine that reads the settings.
    EXPECT_EQ(PagesDevice::strings(engine::snapshot().enabledThemeOrder),
              (std::vector<std::string>{"B.theme", "A.theme", "C.theme"}));

    // Within a section a drag reorders; back to disabled it leaves the enabled list.
    ASSERT_TRUE(plat::ui::moveRow(d.window.get(), 0, 2, 0, 0).ok());
    // The list was C, A, B; taking row 2 out and putting it in at row 0 gives B, C, A.
    EXPECT_EQ(d.storedList(kEnabledThemesKey), (std::vector<std::string>{"B.theme", "C.theme", "A.theme"}));
    ASSERT_TRUE(plat::ui::moveRow(d.window.get(), 0, 0, 1, 0).ok());
    // B was at row 0 after the last drag, so moving that row to Disabled leaves C, A here and
    // makes B the only disabled theme.
    EXPECT_EQ(d.storedList(kEnabledThemesKey), (std::vector<std::string>{"C.theme", "A.theme"}));
    EXPECT_EQ(d.storedList(kDisabledThemesKey), std::vector<std::string>{"B.theme"});
}

// The stored lists name a theme three times and a new theme is in both roots: each
// is saved once, and the page shows what was saved.
TEST(ThemeList, AThemeStoredSeveralTimesIsSavedOnce) {
    PagesDevice d;
    d.writeSettings(
        "<key>enabledThemes</key><array><string>A.theme</string><string>B.theme</string><string>A.theme</string>"
        "<string>A.theme</string></array><key>disabledThemes</key><array><string>C.theme</string>"
        "<string>B.theme</string><string>C.theme</string></array>");
    for (const char* n : {"A.theme", "B.theme", "C.theme"}) d.theme(kFirst, n, std::string(n).substr(0, 1));
    d.theme(kFirst, "T.theme", "T");
    d.theme(kSecond, "T.theme", "T");
    openThemes(d);
    // The stored A, B, A, A shrinks to A, B. In the other list the second C goes, and so does B
    // because it is enabled. T is in neither list and has a folder in both roots, so for now it
    // fills two rows.
    EXPECT_EQ(d.texts(0), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(d.texts(1), (std::vector<std::string>{"C", "T", "T"}));
    // Target row 2 is one past the last enabled row, which makes the drop an append after A and B.
    ASSERT_TRUE(plat::ui::moveRow(d.window.get(), 1, 0, 0, 2).ok());
    EXPECT_EQ(d.storedList(kEnabledThemesKey), (std::vector<std::string>{"A.theme", "B.theme", "C.theme"}));
    // Both T rows stand for the same name, and the save writes that name once. From then on T is a
    // stored theme, which is why the page below shows one row for it where there were two.
    EXPECT_EQ(d.storedList(kDisabledThemesKey), std::vector<std::string>{"T.theme"});
    EXPECT_EQ(d.texts(0), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(d.texts(1), std::vector<std::string>{"T"});
}

// While the page is open another writer changes the settings or the folders: the
// morvane-sim command a user runs in another process, or the store's update
// procedure as another page would run it. A drag or a reset is made on the lists
// as stored at that moment, by theme name, so nothing the other writer did is lost.
TEST(ThemeList, AMoveOrResetKeepsWhatAnotherWriterDidMeanwhile) {
    // Acts as the other process: it prepares a theme folder outside both theme roots and lets the
    // simulator command install and enable it while the page stays open.
    auto install = [](PagesDevice& d, const char* name) {
        const fs::path folder = d.root / "incoming" / name;
        fs::create_directories(folder / "Icons");
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before the command below reads it. A named stream would still be open
        // at that point.
        std::ofstream(folder / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                             << "<key>displayName</key><string>New</string></dict></plist>";
        // Both paths are put in single quotes so that a space in the temporary folder's name does
        // not split an argument.
        auto o = mvtest::runCommand(std::string(MORVANE_SIM) + " theme install '" + d.root.string() + "' '" +
                                    folder.string() + "' --enable");
        EXPECT_EQ(o.status, 0) << o.err;
    };
    // Acts as a writer inside this process. It replaces the two list keys within one update and
    // leaves the other keys alone. The device parameter is unused because the update function
    // takes no device.
    auto storeLists = [](PagesDevice&, std::vector<const char*> enabled, std::vector<const char*> disabled) {
        prefs::updateSettings([&](NSMutableDictionary* settings) {
            // The pairs hold pointers to the two vectors, which outlive the loop because the
            // callback captures them by reference from this call.
            for (auto [key, names] :
                 {std::pair{kEnabledThemesKey, &enabled}, std::pair{kDisabledThemesKey, &disabled}}) {
                auto list = NSMutableArray::array();
                for (const char* n : *names) list->addObject(static_cast<id>(ns::str(n)));
                settings->setObject(static_cast<id>(list.get()), key);
            }
        });
    };
    // The row numbers refer to the page as it was opened, with A and B enabled and C disabled, and
    // not to what the other writer has stored since.
    struct Move {
        long section, row, toSection, toRow;
    };
    // meanwhile runs between opening the page and the gesture. A case without a move taps the
    // reset button, and notices is the number of posts the gesture itself must cause.
    struct Case {
        const char* what;
        std::function<void(PagesDevice&)> meanwhile;
        std::optional<Move> move;                    // else "Reset Themes"
        std::vector<std::string> enabled, disabled;  // stored afterwards
        size_t notices;
    } cases[] = {
        {"theme install --enable, then a drag within Enabled",
         [&](PagesDevice& d) { install(d, "New.theme"); },
         Move{0, 1, 0, 0},
         {"B.theme", "A.theme", "New.theme"},
         {"C.theme"},
         1},
        {"theme install --enable, then a drag from Disabled to the bottom of Enabled",
         [&](PagesDevice& d) { install(d, "New.theme"); },
         Move{1, 0, 0, 2},
         {"A.theme", "B.theme", "C.theme", "New.theme"},
         {},
         1},
        {"theme install --enable, then Reset Themes",
         [&](PagesDevice& d) { install(d, "New.theme"); },
         std::nullopt,
         {},
         {"C.theme", "A.theme", "B.theme", "New.theme"},
         1},
        {"another writer disabled the dragged theme: the drop still puts it where the user did",
         [&](PagesDevice& d) {
             // The page still shows B at row 1 of Enabled although it is now stored as disabled.
             // The drop has to find B by name, take it out of the disabled list and put it at the
             // top, giving B, A and leaving C. Going by row number would fail, as the stored
             // enabled list has no row 1 any more.
             storeLists(d, {"A.theme"}, {"C.theme", "B.theme"});
         },
         Move{0, 1, 0, 0},
         {"B.theme", "A.theme"},
         {"C.theme"},
         1},
        {"a theme folder new since the page opened stays listed as disabled",
         [](PagesDevice& d) { d.theme(kFirst, "D.theme", "D"); },
         Move{0, 0, 1, 0},
         {"B.theme"},
         {"A.theme", "C.theme", "D.theme"},
         1},
        {"the dragged theme's folder is gone: the drop writes nothing",
         [](PagesDevice& d) { fs::remove_all(d.host(kFirst + "B.theme")); },
         Move{0, 1, 0, 0},
         {"A.theme", "B.theme"},
         {"C.theme"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PagesDevice d;
        d.write("/.simulator/device.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>");
        d.writeSettings(
            "<key>enabledThemes</key><array><string>A.theme</string><string>B.theme</string></array>"
            "<key>disabledThemes</key><array><string>C.theme</string></array>");
        for (const char* n : {"A.theme", "B.theme", "C.theme"}) d.theme(kFirst, n, std::string(n).substr(0, 1));
        openThemes(d);
        // Confirms the starting rows, since the moves in the table count on B being at row 1 of
        // Enabled.
        ASSERT_EQ(d.texts(0), (std::vector<std::string>{"A", "B"}));
        c.meanwhile(d);
        // Counted after the other writer has finished, so that anything it posts is not charged to
        // the drag or reset.
        const size_t posted = PagesDevice::notices();
        if (c.move) {
            ASSERT_TRUE(
                plat::ui::moveRow(d.window.get(), c.move->section, c.move->row, c.move->toSection, c.move->toRow).ok());
        } else {
            ASSERT_TRUE(plat::ui::tapRightButton(d.window.get(), "Reset Themes").ok());
        }
        // When the dragged theme's folder is gone, zero notices are expected: a drop that writes
        // nothing must not announce a change either.
        EXPECT_EQ(PagesDevice::notices(), posted + c.notices);
        EXPECT_EQ(d.storedList(kEnabledThemesKey), c.enabled);
        EXPECT_EQ(d.storedList(kDisabledThemesKey), c.disabled);
        // The page shows what is stored now, themes gone from disk left out.
        auto shown = [&](const std::vector<std::string>& names) {
            // Turns stored names into the row texts expected for them. It looks in the first root
            // only, so a case that puts a theme in the second root alone would need a wider check
            // here. With B's folder removed, the stored A, B becomes just A.
            std::vector<std::string> out;
            for (auto& n : names)
                if (fs::exists(d.host(kFirst + n))) out.push_back(n == "New.theme" ? "New" : n.substr(0, n.size() - 6));
            return out;
        };
        EXPECT_EQ(d.texts(0), shown(c.enabled));
        EXPECT_EQ(d.texts(1), shown(c.disabled));
    }
}

// A theme stored as enabled whose folder is gone leaves the lists at this save.
TEST(ThemeList, ResetMovesEveryEnabledThemeToTheEndOfDisabled) {
    PagesDevice d;
    d.writeSettings(
        "<key>enabledThemes</key><array><string>A.theme</string><string>B.theme</string><string>Gone.theme</string>"
        "</array><key>disabledThemes</key><array><string>C.theme</string></array>");
    for (const char* n : {"A.theme", "B.theme", "C.theme"}) d.theme(kFirst, n, std::string(n).substr(0, 1));
    openThemes(d);
    const size_t posted = PagesDevice::notices();
    ASSERT_TRUE(plat::ui::tapRightButton(d.window.get(), "Reset Themes").ok());
    EXPECT_EQ(PagesDevice::notices(), posted + 1);
    EXPECT_EQ(d.storedList(kEnabledThemesKey), std::vector<std::string>{});
    // C was already disabled and keeps its place. A and B follow in the order they had while
    // enabled, and Gone drops out because no folder carries that name.
    EXPECT_EQ(d.storedList(kDisabledThemesKey), (std::vector<std::string>{"C.theme", "A.theme", "B.theme"}));
    EXPECT_EQ(d.texts(0), std::vector<std::string>{});
    EXPECT_EQ(d.texts(1), (std::vector<std::string>{"C", "A", "B"}));
}

// Covers where a relative picture name is looked up. With the theme in both roots the picture may
// lie in either folder, so the search must not stop at the root whose Info.plist supplied the
// text.
TEST(ThemeList, RowPicturesComeFromTheThemeFolderOrAnAbsolutePath) {
    struct Case {
        const char* what;
        std::string icon;               // the Info.plist's picture value
        std::vector<std::string> pngs;  // device paths written as images
        bool bothRoots;                 // the theme (with the same Info.plist) in the second root too
        bool shown;
    } cases[] = {
        {"absolute", "/var/mobile/Pictures/mark.png", {"/var/mobile/Pictures/mark.png"}, false, true},
        {"in the first root's folder", "preview.png", {kFirst + "P.theme/preview.png"}, false, true},
        {"in the first root's folder of a theme in both roots",
         "preview.png",
         {kFirst + "P.theme/preview.png"},
         true,
         true},
        {"only in the second root's folder", "preview.png", {kSecond + "P.theme/preview.png"}, true, true},
        {"nowhere", "preview.png", {}, false, false},
        {"no picture value", "", {kFirst + "P.theme/preview.png"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PagesDevice d;
        d.theme(kFirst, "P.theme", "Pictured", {}, c.icon);
        // Both copies carry the same Info.plist, so the picture value is the same whichever root
        // it is read from and only the place of the image file differs between the cases.
        if (c.bothRoots) d.theme(kSecond, "P.theme", "Pictured", {}, c.icon);
        // 120 pixels is far from the 32 points a row draws, so a picture passed on at its own size
        // would be noticed.
        for (auto& p : c.pngs) png(d, p, 120);
        openThemes(d);
        // A new theme in both roots shows twice.
        auto rows = d.page().sections.at(1).rows;
        ASSERT_EQ(rows.size(), c.bothRoots ? 2u : 1u);
        for (auto& row : rows) {
            // Has to be an ASSERT: the lines below read through the optional, which must not be
            // empty there.
            ASSERT_EQ(row.image.has_value(), c.shown);
            if (!c.shown) continue;
            // Whatever its pixels, the picture is drawn at 32 x 32 points.
            EXPECT_EQ(row.image->width, 32);
            EXPECT_EQ(row.image->height, 32);
        }
    }
}

TEST(ThemeList, SelectingARowLogsTwiceThenOpensItsIconList) {
    PagesDevice d;
    d.theme(kFirst, "Neon.theme", "Neon", {"com.apple.Maps.gif"});
    openThemes(d);
    // Taken after the page has opened, so that only lines logged by the tap and by the page it
    // opens are compared.
    const size_t from = PagesDevice::loggedCount();
    ASSERT_TRUE(plat::ui::tapRow(d.window.get(), "Neon").ok());
    // The icon list's own request for the app list logs between the two lines.
    EXPECT_EQ(PagesDevice::loggedSince(from),
              (std::vector<std::string>{"Morvane: Neon.theme", "Morvane: (null)", "Morvane: Not Pushed yet"}));
    auto p = d.page();
    EXPECT_EQ(p.title, "Icons");
    EXPECT_EQ(p.backButton, "Themes");
    EXPECT_EQ(p.rightButton, "Reset Icons");
    // The visible table is now the icon list's, and no row in it may start out selected.
    EXPECT_EQ(objc::send<id>(static_cast<id>(plat::ui::visibleTable(d.window.get())), "indexPathForSelectedRow"_sel),
              nullptr);
    ASSERT_TRUE(plat::ui::goBack(d.window.get()).ok());
    EXPECT_EQ(d.page().title, "Themes");
}
