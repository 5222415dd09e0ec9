// Morvane's settings pages in the running Settings app of a booted sample device,
// driven as a person would through morvane-sim ui, with what each touch leaves in
// the settings file and, after a respring, on the home screen.
#include "../device/RunningDevice.h"

#include <morvane/Shared.h>
#include <plat/plist/Codec.h>

namespace {

using plat::plist::Value;

// Recurses through arrays and dictionaries so a whole settings file can be compared with a JSON
// literal. Each dereference of getIf relies on the case label having matched the type, so a new
// case must ask for exactly its own type. Kinds without a case become "(other)", which makes a
// comparison fail instead of crashing the test.
nlohmann::json toJson(const Value& v) {
    switch (v.type()) {
        case Value::Type::Boolean:
            return *v.getIf<bool>();
        case Value::Type::Integer:
            return v.getIf<plat::plist::Integer>()->value;
        case Value::Type::Real:
            return *v.getIf<double>();
        case Value::Type::String:
            return *v.getIf<std::string>();
        case Value::Type::Array: {
            // Starts as an explicit array because a default json is null: an empty list would
            // otherwise come out as null, not [].
            nlohmann::json a = nlohmann::json::array();
            for (auto& e : *v.getIf<plat::plist::Array>()) a.push_back(toJson(e));
            return a;
        }
        case Value::Type::Dictionary: {
            // Explicit for the same reason: the Reset Icons check compares an emptied theme with
            // {}, which null does not equal.
            nlohmann::json d = nlohmann::json::object();
            for (auto& [k, e] : *v.getIf<plat::plist::Dictionary>()) d[k] = toJson(e);
            return d;
        }
        default:
            return "(other)";
    }
}

class MorvanePages : public RunningDevice {
protected:
    // The sample device (made by `create` with `createArgs` when there are any, else
    // copied); skipped where the settings bundle is not installed.
    fs::path sample(const std::string& name, const std::vector<std::string>& createArgs = {}) {
        if (createArgs.empty()) return makeDevice(name);
        fs::path d = dir / name;
        std::vector<std::string> args = {"create", d.string(), "--sample"};
        // The extra options go last, so {"--ios", "12.0"} runs create <folder> --sample --ios
        // 12.0. The status check below is an EXPECT because gtest's ASSERT macros cannot be used
        // in a function that returns a value; the path comes back even after a failure.
        args.insert(args.end(), createArgs.begin(), createArgs.end());
        Outcome o = sim(args);
        EXPECT_EQ(o.status, 0) << o.err;
        return d;
    }
    static bool hasBundle(const fs::path& d) {
        return fs::exists(d / "Library/PreferenceBundles/MorvanePrefs.bundle/Info.plist") &&
               fs::exists(d / "Library/PreferenceLoader/Preferences");
    }
    nlohmann::json show(const fs::path& d) {
        Outcome o = sim({"ui", d.string(), "show", "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        return json(o);
    }
    // Takes the verb and its operands, such as {"tap", "Neon"}, and puts "ui" and the device in
    // front, which leaves the verb at args[2] for the failure message. The list must not be empty.
    // Commands expected to fail have to call sim directly, since this one demands status 0.
    void ui(const fs::path& d, std::vector<std::string> args) {
        args.insert(args.begin(), {"ui", d.string()});
        Outcome o = sim(args);
        EXPECT_EQ(o.status, 0) << args[2] << ": " << o.err;
    }
    // A row without text yields an empty string, so positions in the result match row numbers. The
    // section is const, so it must really have a "rows" key: const operator[] does not add a
    // missing one.
    static std::vector<std::string> texts(const nlohmann::json& section) {
        std::vector<std::string> out;
        for (auto& r : section["rows"]) out.push_back(r.value("text", std::string()));
        return out;
    }
    static nlohmann::json settings(const fs::path& d) {
        // Joining an absolute path to d would replace d altogether; relative_path drops the root
        // so the file is looked up inside the device.
        std::string bytes = readText(d / fs::path(morvane::kSettingsPath).relative_path());
        auto v =
            plat::plist::parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        // A file that does not parse gives null, and a key looked up in that is null too, so
        // callers' comparisons fail without throwing.
        return v ? toJson(*v) : nlohmann::json();
    }
    // Counts every occurrence since the log began, so tests compare two readings taken around an
    // action, not the total.
    static size_t notices(const fs::path& d) {
        std::string log = readText(d / ".simulator/notifications.log");
        size_t n = 0;
        for (size_t at = log.find(morvane::kChangeNotice); at != std::string::npos;
             at = log.find(morvane::kChangeNotice, at + 1))
            ++n;
        return n;
    }
    // The device path of the file the home screen shows for an app's icon.
    static std::string shownPath(const nlohmann::json& icons, const std::string& bundle) {
        for (auto& i : icons["icons"])
            if (i.value("bundleIdentifier", nlohmann::json()) == bundle && i.contains("briskenAnimatedIconView"))
                return i["briskenAnimatedIconView"].value("path", std::string());
        // An empty path contains no theme folder, so a missing icon fails the callers' find
        // checks.
        return "";
    }
    std::map<std::string, std::string> apps(const fs::path& d) {
        std::map<std::string, std::string> out;
        Outcome o = sim({"applist", d.string(), "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        auto list = json(o);
        if (!list.is_object()) return out;
        for (auto& [k, v] : list.items()) out[k] = v.is_string() ? v.get<std::string>() : std::string();
        return out;
    }
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper and the test would go on. Within a loop it ends the whole test, later
// cases included.
#define NEED_BUNDLE(d)                                                               \
    if (!hasBundle(d)) {                                                             \
        GTEST_SKIP() << "MorvanePrefs.bundle is not installed on the sample device"; \
    }

}  // namespace

// Walks from the root list to the Morvane page, its theme list and Neon's icon list. The app stays
// on the page last opened, so each tap depends on the one before and page must be read again after
// it.
TEST_F(MorvanePages, RootListThemesAndIconListOfTheSampleDevice) {
    fs::path d = sample("pages");
    NEED_BUNDLE(d);
    boot(d);
    auto root = show(d);
    ASSERT_FALSE(root["sections"].empty());
    auto rows = texts(root["sections"][0]);
    ASSERT_NE(std::find(rows.begin(), rows.end(), "Morvane"), rows.end());

    ui(d, {"tap", "Morvane"});
    auto page = show(d);
    EXPECT_EQ(page["title"], "Morvane");
    EXPECT_EQ(page["backButton"], "Settings");
    EXPECT_EQ(page["rightButton"], "Respring");
    ASSERT_EQ(page["sections"].size(), 3u);
    EXPECT_EQ(page["sections"][0]["footer"], "Respring to fully apply changes.");
    EXPECT_EQ(page["sections"][0]["rows"][0]["height"], 130);
    EXPECT_EQ(page["sections"][1]["header"], "Options");
    EXPECT_EQ(texts(page["sections"][1]), (std::vector<std::string>{"Enabled", "Dark Mode", "Themes"}));
    EXPECT_EQ(page["sections"][1]["rows"][0]["switch"], true);
    EXPECT_EQ(page["sections"][1]["rows"][2]["accessory"], 1);
    EXPECT_EQ(page["sections"][2]["header"], "Credits");
    EXPECT_EQ(page["sections"][2]["rows"].size(), 4u);

    ui(d, {"tap", "Themes"});
    page = show(d);
    EXPECT_EQ(page["title"], "Themes");
    EXPECT_EQ(page["rightButton"], "Reset Themes");
    ASSERT_EQ(page["sections"].size(), 2u);
    EXPECT_EQ(page["sections"][0]["header"], "Enabled Themes");
    EXPECT_EQ(texts(page["sections"][0]), (std::vector<std::string>{"Aurora", "Neon"}));
    EXPECT_TRUE(page["sections"][1]["rows"].empty());
    for (auto& r : page["sections"][0]["rows"]) EXPECT_EQ(r["reorder"], true);

    ui(d, {"tap", "Neon"});
    page = show(d);
    EXPECT_EQ(page["title"], "Icons");
    EXPECT_EQ(page["rightButton"], "Reset Icons");
    ASSERT_EQ(page["sections"].size(), 1u);
    EXPECT_EQ(page["sections"][0]["header"], "Enabled Icons");
    // Neon's GIFs by their apps' names; its still PNGs and dark variants give no row.
    auto names = apps(d);
    std::vector<std::string> want;
    // Names are looked up by identifier on the device itself, so the test does not depend on how
    // the apps are called there.
    for (auto id :
         {"com.apple.mobilecal", "com.apple.camera", "com.apple.weather", "com.apple.Music", "com.apple.mobilephone",
          "com.apple.MobileSMS", "com.apple.mobiletimer", "com.apple.Maps", "com.apple.calculator"})
        want.push_back(names[id]);
    auto got = texts(page["sections"][0]);
    // Both lists are sorted because only the set of rows is checked here, not their order.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    for (auto& r : page["sections"][0]["rows"]) EXPECT_EQ(r["accessory"], 3) << r;

    // A row toggled twice: 0, then 3; Reset Icons forgets the theme's choices.
    const std::string weather = names["com.apple.weather"];
    ui(d, {"tap", weather});
    EXPECT_EQ(settings(d)["Neon.theme"]["com.apple.weather"], 0);
    ui(d, {"tap", weather});
    EXPECT_EQ(settings(d)["Neon.theme"]["com.apple.weather"], 3);
    // A third tap leaves 0 stored again, so the reset has a choice to forget. The notice count is
    // read after it, so the one extra notice belongs to the reset alone.
    ui(d, {"tap", weather});
    size_t before = notices(d);
    ui(d, {"button", "Reset Icons"});
    // The theme's key stays with an empty dictionary; it is not removed.
    EXPECT_EQ(settings(d)["Neon.theme"], nlohmann::json::object());
    EXPECT_EQ(notices(d), before + 1);
    EXPECT_EQ(settings(d)["Aurora.theme"]["com.apple.Health"], 0);  // other themes keep theirs
    page = show(d);
    // With nothing stored for the theme, the rows show 3 again, as they did before the first tap.
    for (auto& r : page["sections"][0]["rows"]) EXPECT_EQ(r["accessory"], 3) << r;

    Outcome o = sim({"ui", d.string(), "tap", "No Such App"});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("no row \"No Such App\""), std::string::npos) << o.err;
}

TEST_F(MorvanePages, ADragThenRespringPutsTheNewOrderAtWork) {
    fs::path d = sample("order");
    NEED_BUNDLE(d);
    boot(d);
    // Stored [Aurora, Neon]: the engine consults Neon first, and the weather app,
    // which both themes theme, shows Neon's icon.
    auto icons = json(sim({"icons", d.string(), "--json"}));
    EXPECT_NE(shownPath(icons, "com.apple.weather").find("/Neon.theme/"), std::string::npos)
        << shownPath(icons, "com.apple.weather");
    ui(d, {"tap", "Morvane"});
    ui(d, {"tap", "Themes"});
    // From section 0 row 1 to section 0 row 0: [Aurora, Neon] becomes [Neon, Aurora], in the file
    // and on the page.
    ui(d, {"move", "0", "1", "0", "0"});
    EXPECT_EQ(settings(d)["enabledThemes"], (nlohmann::json{"Neon.theme", "Aurora.theme"}));
    EXPECT_EQ(texts(show(d)["sections"][0]), (std::vector<std::string>{"Neon", "Aurora"}));
    // Until the home screen starts again the engine keeps its snapshot.
    EXPECT_NE(shownPath(json(sim({"icons", d.string(), "--json"})), "com.apple.weather").find("/Neon.theme/"),
              std::string::npos);

    // The Respring button belongs to the Morvane page; the theme list has Reset Themes in its
    // place.
    ui(d, {"back"});
    // Must be read before the button is pressed, as the restart is recognised by a pid that
    // differs from this one.
    pid_t home = jobPid(d, "SpringBoard");
    ui(d, {"button", "Respring"});
    pid_t again = restarted(d, "SpringBoard", home);
    // Stops here on 0, because the poll below defaults a missing pid to 0 and would then accept an
    // answer that names no process.
    ASSERT_NE(again, 0);
    EXPECT_NE(again, home);
    nlohmann::json now;
    // A new job may exist before it answers, so the icons are asked for until the reply carries
    // the new pid. The last reply stays in now, and the icon check reads that same one.
    ASSERT_TRUE(eventually([&] {
        now = json(sim({"icons", d.string(), "--json"}));
        return now.value("pid", 0) == again;
    }));
    // Neon moved to the top, so it is consulted last: Aurora's icon shows.
    EXPECT_NE(shownPath(now, "com.apple.weather").find("/Aurora.theme/"), std::string::npos)
        << shownPath(now, "com.apple.weather");
    EXPECT_EQ(show(d)["title"], "Morvane");  // the Settings app stays where it was
}

TEST_F(MorvanePages, FirstOpeningWritesTheTwoDefaultsAndOldSystemsHaveNoDarkMode) {
    struct Case {
        const char* name;
        std::vector<std::string> create;
        std::vector<std::string> options;
    } cases[] = {
        {"first16", {}, {"Enabled", "Dark Mode", "Themes"}},
        {"first12", {"--ios", "12.0"}, {"Enabled", "Themes"}},
    };
    for (auto& k : cases) {
        fs::path d = sample(k.name, k.create);
        NEED_BUNDLE(d);
        // Removed before boot, so whatever the file holds later was written during this run.
        fs::remove(d / fs::path(morvane::kSettingsPath).relative_path());
        size_t before = notices(d);
        boot(d);
        ui(d, {"tap", "Morvane"});
        auto page = show(d);
        EXPECT_EQ(texts(page["sections"][1]), k.options) << k.name;
        EXPECT_EQ(page["sections"][1]["rows"][0]["switch"], true) << k.name;
        // Row 1 is Dark Mode only in the three-row list; on 12.0 it is Themes.
        if (k.options.size() == 3) {
            EXPECT_EQ(page["sections"][1]["rows"][1]["switch"], false);
        }
        // Compares the whole file, so a further key would fail. The dark mode default is written
        // on 12.0 as well, though no row shows it there.
        EXPECT_EQ(settings(d), (nlohmann::json{{"morvaneEnabled", true}, {"darkModeEnabled", false}})) << k.name;
        // Two notices, matching the two defaults written.
        EXPECT_EQ(notices(d), before + 2) << k.name;
        ui(d, {"switch", "Enabled", "off"});
        EXPECT_EQ(settings(d)["morvaneEnabled"], false) << k.name;
        // The last row opens the theme list whatever the system.
        ui(d, {"tap", "Themes"});
        EXPECT_EQ(show(d)["title"], "Themes") << k.name;
    }
}

TEST_F(MorvanePages, WithoutTheEngineTheIconListHasNoRowsAndDoesNotHang) {
    fs::path d = sample("noengine");
    NEED_BUNDLE(d);
    // Deleted before boot, so the system never starts with it. The theme list must still offer
    // Neon for the taps below to work; only the icon list comes up empty.
    fs::remove(d / fs::path(morvane::kEngineInstallFolder).relative_path() / morvane::kEngineFileName);
    boot(d);
    ui(d, {"tap", "Morvane"});
    ui(d, {"tap", "Themes"});
    ui(d, {"tap", "Neon"});
    auto page = show(d);
    EXPECT_EQ(page["title"], "Icons");
    ASSERT_EQ(page["sections"].size(), 1u);
    EXPECT_EQ(page["sections"][0]["header"], "Enabled Icons");
    EXPECT_TRUE(page["sections"][0]["rows"].empty());
    // An empty list could have other causes, so the system log must also carry this line.
    EXPECT_NE(readText(d / ".simulator/system.log").find("Morvane: (null)"), std::string::npos);
}
