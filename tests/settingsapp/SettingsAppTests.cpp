// The running Settings app driven through morvane-sim ui on booted devices: started
// on demand and sandboxed, a bundle's page driven by touches (the probe bundle), the
// respring from inside the sandbox, its screen light and dark.
#include "../device/RunningDevice.h"

#include <servers/bootstrap.h>

#include <cairo.h>

namespace {

std::string entryPlist(const std::string& label, const std::string& bundle) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>entry</key><dict>"
           "<key>cell</key><string>PSLinkCell</string><key>label</key><string>" +
           label + "</string><key>bundle</key><string>" + bundle +
           "</string><key>isController</key><true/></dict></dict></plist>\n";
}

// The probe bundle, installed as the device's loader finds settings bundles.
void installProbe(const fs::path& device) {
    fs::path folder = device / "Library/PreferenceBundles/ProbePrefs.bundle";
    fs::create_directories(folder);
    fs::copy_file(PROBE_BUNDLE, folder / "ProbePrefs", fs::copy_options::overwrite_existing);
    std::ofstream(folder / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>ProbePrefs</string>"
           "<key>NSPrincipalClass</key><string>ProbePrefsController</string></dict></plist>\n";
    fs::create_directories(device / "Library/PreferenceLoader/Preferences");
    std::ofstream(device / "Library/PreferenceLoader/Preferences/Probe.plist") << entryPlist("Probe", "ProbePrefs");
}

// Standard error's lines that morvane-sim itself wrote.
std::vector<std::string> ownLines(const std::string& err) {
    std::vector<std::string> out;
    std::stringstream s(err);
    for (std::string line; std::getline(s, line);)
        if (line.rfind("morvane-sim: ", 0) == 0) out.push_back(line);
    return out;
}

struct Pixel {
    int r = 0, g = 0, b = 0;
};

Pixel pixelAt(const fs::path& png, int x, int y) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    Pixel p;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(s) &&
        y < cairo_image_surface_get_height(s)) {
        cairo_surface_flush(s);
        const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
        p = {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
    }
    cairo_surface_destroy(s);
    return p;
}

class SettingsApp : public RunningDevice {
protected:
    nlohmann::json show(const fs::path& d) {
        Outcome o = sim({"ui", d.string(), "show", "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        return json(o);
    }
    static std::vector<std::string> texts(const nlohmann::json& section) {
        std::vector<std::string> out;
        for (auto& r : section["rows"]) out.push_back(r.value("text", std::string()));
        return out;
    }
    // The "Last" row's detail: what the probe page's own code did last.
    std::string last(const fs::path& d) {
        auto page = show(d);
        for (auto& r : page["sections"][1]["rows"])
            if (r.value("text", std::string()) == "Last")
                return r["detail"].is_string() ? r["detail"].get<std::string>() : "";
        return "(no Last row)";
    }
    void ok(const std::vector<std::string>& args) {
        Outcome o = sim(args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(ownLines(o.err).empty()) << o.err;
    }
};

}  // namespace

TEST_F(SettingsApp, StartsOnDemandSandboxedAtItsRootList) {
    fs::path d = makeDevice("ondemand");
    installProbe(d);
    // Not booted: nothing to start, and the command says why.
    for (auto args : std::vector<std::vector<std::string>>{
             {"ui", d.string(), "show"},
             {"screenshot", d.string(), (dir / "x.png").string(), "--app", "Preferences"}}) {
        Outcome o = sim(args);
        EXPECT_NE(o.status, 0);
        ASSERT_EQ(ownLines(o.err).size(), 1u) << o.err;
        EXPECT_NE(o.err.find("is not booted"), std::string::npos) << o.err;
    }
    boot(d);
    EXPECT_EQ(jobPid(d, "Preferences"), 0);
    auto page = show(d);
    EXPECT_EQ(page["title"], "Settings");
    EXPECT_TRUE(page["backButton"].is_null());
    EXPECT_TRUE(page["rightButton"].is_null());
    ASSERT_GE(page["sections"].size(), 1u);
    auto rows = texts(page["sections"][0]);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Probe"), rows.end());
    pid_t app = jobPid(d, "Preferences");
    ASSERT_NE(app, 0);
    bool sandboxed = false;
    auto tasks = simdevice::askLaunchd(d.string(), {"tasks"});
    ASSERT_TRUE(tasks);
    for (auto& l : *tasks)
        if (std::atoi(l.c_str()) == app) sandboxed = l.find("\tsandboxed\tPreferences\t") != std::string::npos;
    EXPECT_TRUE(sandboxed);
    // The running app serves every later command; killed, the next one starts it again.
    show(d);
    EXPECT_EQ(jobPid(d, "Preferences"), app);
    signalProcess(app, SIGKILL);
    ASSERT_TRUE(eventually([&] { return jobPid(d, "Preferences") == 0; }));
    EXPECT_EQ(show(d)["title"], "Settings");
    EXPECT_NE(jobPid(d, "Preferences"), app);
    // The automation name is the app's alone: no other task takes it while the app lives.
    ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::ordinary));
    mach_port_t port = MACH_PORT_NULL;
    EXPECT_EQ(bootstrap_check_in(bootstrap_port, "com.morvane.sim.automation.Preferences", &port),
              BOOTSTRAP_NOT_PRIVILEGED);
    mach_port_t receive = MACH_PORT_NULL;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &receive), KERN_SUCCESS);
    EXPECT_EQ(bootstrap_register(bootstrap_port, "com.morvane.sim.automation.Preferences", receive),
              BOOTSTRAP_NOT_PRIVILEGED);
    msim::detach();
}

TEST_F(SettingsApp, APageDrivenByTouches) {
    fs::path d = makeDevice("touches");
    installProbe(d);
    boot(d);
    ok({"ui", d.string(), "tap", "Probe"});
    auto page = show(d);
    EXPECT_EQ(page["title"], "Probe");
    EXPECT_EQ(page["backButton"], "Settings");
    EXPECT_EQ(page["rightButton"], "Respring");
    ASSERT_EQ(page["sections"].size(), 2u);
    EXPECT_EQ(page["sections"][0]["header"], "Order");
    EXPECT_TRUE(page["sections"][0]["footer"].is_null());
    EXPECT_EQ(page["sections"][1]["footer"], "A page of the probe bundle.");
    for (auto& r : page["sections"][0]["rows"]) EXPECT_EQ(r["reorder"], true) << r;
    auto& sw = page["sections"][1]["rows"][0];
    EXPECT_EQ(sw["switch"], false);
    EXPECT_EQ(page["sections"][1]["rows"][1]["accessory"], 1);
    EXPECT_TRUE(page["sections"][1]["rows"][1]["switch"].is_null());
    EXPECT_EQ(page["sections"][1]["rows"][2]["detail"], "nothing yet");

    ok({"ui", d.string(), "switch", "Probe Switch", "on"});
    EXPECT_EQ(last(d), "switched on");
    EXPECT_EQ(show(d)["sections"][1]["rows"][0]["switch"], true);
    ok({"ui", d.string(), "switch", "Probe Switch", "on"});  // already on: no flip, no action
    EXPECT_EQ(last(d), "switched on");
    ok({"ui", d.string(), "tap", "--section", "1", "--row", "2"});
    EXPECT_EQ(last(d), "selected 1.2");

    // A drag ends in the data source's move after the delegate's check: a drop in the
    // other section is sent back to the end of this one.
    ok({"ui", d.string(), "move", "0", "0", "0", "2"});
    EXPECT_EQ(last(d), "moved Alpha to 0.2");
    EXPECT_EQ(texts(show(d)["sections"][0]), (std::vector<std::string>{"Beta", "Gamma", "Alpha"}));
    ok({"ui", d.string(), "move", "0", "0", "1", "0"});
    EXPECT_EQ(last(d), "moved Beta to 0.2");
    EXPECT_EQ(texts(show(d)["sections"][0]), (std::vector<std::string>{"Gamma", "Alpha", "Beta"}));

    ok({"ui", d.string(), "tap", "Next"});
    EXPECT_EQ(show(d)["title"], "Probe 2");
    EXPECT_EQ(show(d)["backButton"], "Probe");
    ok({"ui", d.string(), "back"});
    ok({"ui", d.string(), "back"});
    EXPECT_EQ(show(d)["title"], "Settings");

    // What is not there: one line of its own on standard error and a non-zero exit.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } missing[] = {
        {{"tap", "No Such Row"}, "no row \"No Such Row\""},
        {{"tap", "--section", "7", "--row", "0"}, "no row 0 in section 7"},
        {{"switch", "No Such Row", "on"}, "no row"},
        {{"button", "Respring"}, "no button \"Respring\""},
        {{"back"}, "no back button"},
        {{"move", "0", "0", "0", "1"}, "no row can be dragged"},
        {{"switch", "Probe", "sideways"}, "usage"},
    };
    for (auto& k : missing) {
        std::vector<std::string> args = {"ui", d.string()};
        args.insert(args.end(), k.args.begin(), k.args.end());
        Outcome o = sim(args);
        EXPECT_NE(o.status, 0) << k.says;
        auto lines = ownLines(o.err);
        ASSERT_EQ(lines.size(), 1u) << o.err;
        EXPECT_NE(lines[0].find(k.says), std::string::npos) << lines[0];
    }
    ok({"ui", d.string(), "tap", "Probe"});
    Outcome o = sim({"ui", d.string(), "switch", "Next", "on"});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("has no switch"), std::string::npos) << o.err;

    // An app that ends while it handles a touch: said at once, and the next command
    // finds a new app at its root list.
    pid_t app = jobPid(d, "Preferences");
    o = sim({"ui", d.string(), "tap", "Crash"});
    EXPECT_NE(o.status, 0);
    ASSERT_EQ(ownLines(o.err).size(), 1u) << o.err;
    EXPECT_NE(o.err.find("the Settings app ended before it answered"), std::string::npos) << o.err;
    EXPECT_EQ(show(d)["title"], "Settings");
    EXPECT_NE(jobPid(d, "Preferences"), app);
}

TEST_F(SettingsApp, RespringFromTheSandboxedAppRestartsTheHomeScreen) {
    fs::path d = makeDevice("respring");
    installProbe(d);
    boot(d);
    ok({"ui", d.string(), "tap", "Probe"});
    pid_t app = jobPid(d, "Preferences"), home = jobPid(d, "SpringBoard"), backboard = jobPid(d, "backboardd");
    ASSERT_NE(home, 0);
    // The shell finds the device's killall on its PATH; the sandbox lets it through launchd.
    ok({"ui", d.string(), "button", "Respring"});
    EXPECT_EQ(last(d), "sh 0");
    EXPECT_NE(restarted(d, "backboardd", backboard), 0);
    pid_t again = restarted(d, "SpringBoard", home);
    ASSERT_NE(again, 0);
    EXPECT_NE(again, home);
    EXPECT_TRUE(eventually([&] { return json(sim({"icons", d.string(), "--json"})).value("pid", 0) == again; }));
    EXPECT_EQ(jobPid(d, "Preferences"), app);  // the Settings app stays, on its page
    EXPECT_EQ(show(d)["title"], "Probe");
}

TEST_F(SettingsApp, ScreenLightAndDark) {
    fs::path d = makeDevice("screen");
    installProbe(d);
    boot(d);
    ok({"ui", d.string(), "tap", "Probe"});
    fs::path light = dir / "probe.png", dark = dir / "probe-dark.png";
    ok({"screenshot", d.string(), light.string(), "--app", "Preferences", "--scale", "1"});
    ok({"screenshot", d.string(), dark.string(), "--app", "Preferences", "--dark", "--scale", "1"});
    // The grouped background at the screen's edge, below the bar.
    Pixel l = pixelAt(light, 4, 400), k = pixelAt(dark, 4, 400);
    EXPECT_EQ(l.r, 242);
    EXPECT_LT(k.r + k.g + k.b, 30);
    // The app keeps its own appearance after a dark picture.
    ok({"screenshot", d.string(), light.string(), "--app", "Preferences", "--scale", "1"});
    EXPECT_EQ(pixelAt(light, 4, 400).r, 242);
    // The home screen's picture on a booted device is still the home screen's, as it is now.
    Outcome o = sim({"screenshot", d.string(), (dir / "home.png").string(), "--app", "Notes"});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("--app is SpringBoard or Preferences"), std::string::npos) << o.err;
}
