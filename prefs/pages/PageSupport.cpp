#include <morvane/prefs/PageSupport.h>

#include <morvane/prefs/SettingsStore.h>

#include <UIKit/UIDevice.h>
#include <UIKit/UITableView.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace morvane::prefs {

id makeGroupedTable(id page) {
    id table = objc::send<id>(allocOf(UITableView::class_()), "initWithFrame:style:"_sel, CGRectZero,
                              static_cast<long>(UITableViewStyleGrouped));
    objc::send<void>(table, "setDataSource:"_sel, page);
    objc::send<void>(table, "setDelegate:"_sel, page);
    objc::send<void>(table, "setRowHeight:"_sel, 44.0);
    return objc_autorelease(table);
}

void setRightButton(id page, const char* title, SEL action) {
    id item =
        objc::send<id>(allocOf(UIBarButtonItem::class_()), "initWithTitle:style:target:action:"_sel,
                       static_cast<id>(ns::str(title)), static_cast<long>(UIBarButtonItemStylePlain), page, action);
    objc::send<void>(objc::send<id>(page, "navigationItem"_sel), "setRightBarButtonItem:"_sel, item);
    objc_release(item);
}

void centreFooterText(id footerView) {
    objc::send<void>(objc::send<id>(footerView, "textLabel"_sel), "setTextAlignment:"_sel,
                     static_cast<long>(NSTextAlignmentCenter));
}

id storedValue(NSString* theme, NSString* key) {
    if (!key) return nullptr;
    NSDictionaryRef settings = readSettings();
    if (!settings) return nullptr;
    const NSDictionary* scope = settings.get();
    if (theme) scope = objc::cast<NSDictionary>(settings->objectForKey(static_cast<id>(theme)));
    if (!scope) return nullptr;
    id value = scope->objectForKey(static_cast<id>(key));
    return value ? objc_autorelease(objc_retain(value)) : nullptr;
}

NSString* keptText(const char* text) {
    // Main thread only; never destroyed, so the strings stay reachable to the end.
    static auto* kept = new std::unordered_map<std::string, NSString*>();
    auto [it, made] = kept->try_emplace(text, nullptr);
    if (made) it->second = NSString::string(text).release();
    return it->second;
}

bool booleanReading(id value) {
    if (auto* n = objc::cast<NSNumber>(value)) return n->boolValue();
    if (auto* s = objc::cast<NSString>(value)) return s->boolValue();
    return false;  // a dictionary or a list has no Boolean reading: off
}

namespace {
// The number at the front of `text` up to the next "."; a part ending elsewhere ends the version.
unsigned long nextPart(std::string_view& text) {
    unsigned long n = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 100000; ++i) n = n * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.') text.remove_prefix(i + 1);
    else text = {};
    return n;
}
}  // namespace

bool systemVersionAtLeast(unsigned major, unsigned minor) {
    id device = objc::send<id>(UIDevice::class_(), "currentDevice"_sel);
    auto* version = objc::cast<NSString>(objc::send<id>(device, "systemVersion"_sel));
    if (!version) return false;
    std::string_view text = version->str();
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    unsigned long haveMajor = nextPart(text);
    if (haveMajor != major) return haveMajor > major;
    return nextPart(text) >= minor;
}

}  // namespace morvane::prefs
