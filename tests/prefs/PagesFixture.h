// A settings page on a window of a throwaway device, driven as a person would:
// the page is pushed on a navigation stack and every look and touch goes through
// the table's own messages (plat::ui's automation).
#pragma once

#include <morvane/Shared.h>
#include <morvane/prefs/PageClasses.h>
#include <morvane/prefs/SettingsStore.h>
#include <mvtest/TempDevice.h>
#include <plat/foundation/Simulator.h>
#include <plat/ui/Automation.h>
#include <plat/ui/Screen.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

struct PagesDevice : TempDevice {
    objc::strong<UIWindow> window;

    PagesDevice() { morvane::prefs::registerPageClasses(); }
    ~PagesDevice() {
        // The window and its pages go before the device they read.
        if (window)
            objc::send<void>(static_cast<id>(window.get()), "setRootViewController:"_sel, static_cast<id>(nullptr));
        window = nullptr;
    }

    // The root page as the Settings app opens it: made, given its specifier, pushed.
    void openRoot() {
        id page = objc::send<id>(objc::send<id>(reinterpret_cast<id>(MorvaneListController::class_()), "alloc"_sel),
                                 "init"_sel);
        auto specifier = PSSpecifier::specifier(ns::str("Morvane"), PSLinkCell);
        objc::send<void>(page, "setSpecifier:"_sel, static_cast<id>(specifier.get()));
        show(page);
        objc_release(page);
    }
    // Any page as the bottom of a navigation stack.
    void show(id page) {
        window = plat::ui::makeWindow(UIUserInterfaceStyleLight);
        id nav = objc::send<id>(objc::send<id>(UINavigationController::class_(), "alloc"_sel),
                                "initWithRootViewController:"_sel, page);
        objc::send<void>(static_cast<id>(window.get()), "setRootViewController:"_sel, nav);
        objc_release(nav);
        (void)plat::ui::describePage(window.get());  // lays the page out
    }
    plat::ui::PageState page() const {
        auto p = plat::ui::describePage(window.get());
        EXPECT_TRUE(p) << p.error();
        return p ? *p : plat::ui::PageState{};
    }
    std::vector<std::string> texts(size_t section) const {
        std::vector<std::string> out;
        auto p = page();
        if (section < p.sections.size())
            for (auto& r : p.sections[section].rows) out.push_back(r.text);
        return out;
    }

    // The settings file as it is now: nothing when there is none.
    NSDictionaryRef settings() const { return morvane::prefs::readSettings(); }
    void writeSettings(const std::string& dictBody) const {
        write(morvane::kSettingsPath,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + dictBody + "</dict></plist>");
    }
    static size_t notices() { return plat::foundation::darwinPostCount(morvane::kChangeNotice); }
    static std::vector<std::string> strings(const NSArray* list) {
        std::vector<std::string> out;
        if (list)
            for (auto& item : *list) out.push_back(ns::describe(item.get()));
        return out;
    }
    std::vector<std::string> storedList(const char* key) const {
        auto s = settings();
        return strings(s ? objc::cast<NSArray>(s->objectForKey(key)) : nullptr);
    }
    static size_t loggedCount() { return plat::foundation::loggedLines().size(); }
    static std::vector<std::string> loggedSince(size_t from) {
        auto lines = plat::foundation::loggedLines();
        return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end());
    }

    // A theme folder with an Info.plist (displayName, and icon when given) and files under Icons/.
    void theme(const std::string& root, const std::string& name, const std::string& displayName,
               const std::vector<std::string>& icons = {}, const std::string& icon = "") const {
        const std::string folder = root + name;
        std::string info = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>displayName</key><string>" +
                           displayName + "</string>";
        if (!icon.empty()) info += "<key>icon</key><string>" + icon + "</string>";
        write(folder + "/Info.plist", info + "</dict></plist>");
        std::filesystem::create_directories(host(folder + "/Icons"));
        for (auto& f : icons) write(folder + "/Icons/" + f, "GIF89a");
    }
};
