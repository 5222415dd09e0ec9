#include "SettingsStore.h"

#include <morvane/Shared.h>

namespace morvane::prefs {

namespace {
// The path as a string object made once: it is read at every row a page shows.
NSString* settingsPath() {
    static NSString* path = NSString::string(kSettingsPath).release();
    return path;
}
}  // namespace

NSDictionaryRef readSettings() { return NSDictionary::dictionaryWithContentsOfFile(settingsPath()); }

NSMutableDictionaryRef readSettingsForUpdate() {
    auto settings = NSMutableDictionary::dictionaryWithContentsOfFile(ns::str(kSettingsPath));
    return settings ? settings : NSMutableDictionary::dictionary();
}

bool writeSettings(const NSDictionary* settings, WriteMode mode) {
    return settings && settings->writeToFile(ns::str(kSettingsPath), mode == WriteMode::Atomic);
}

void postChangeNotice() {
    CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(), ns::str(kChangeNotice), nullptr,
                                         nullptr, true);
}

void updateSettings(const std::function<void(NSMutableDictionary*)>& change, WriteMode mode) {
    void* pool = objc_autoreleasePoolPush();
    // Read, change and write as one turn: a writer in another process (the Settings
    // app and a tool, two pages' processes) waits, so neither change is lost.
    // Without the turn nothing is written: an update made beside another writer's
    // could undo it.
    std::string error;
    if (!NSFileCoordinator::coordinator()->coordinateWritingItemAtURL(
            NSURL::fileURLWithPath(ns::str(kSettingsPath)).get(), NSFileCoordinatorWritingForReplacing,
            [&](NSURL*) {
                auto settings = readSettingsForUpdate();
                if (change) change(settings);
                (void)writeSettings(settings, mode);
            },
            &error))
        NSLog("Morvane: the settings were not written: %s", error.c_str());
    postChangeNotice();
    objc_autoreleasePoolPop(pool);
}

}  // namespace morvane::prefs
