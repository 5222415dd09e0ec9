#include <morvane/prefs/SettingsStore.h>

#include <morvane/Shared.h>

namespace morvane::prefs {

namespace {
// The path as a string object made once: it is read at every row a page shows.
NSString* settingsPath() {
    // release() hands over the only reference, so the string lives as long as the process.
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
    // The Darwin centre carries a name and no data, so observers must reread the file.
    CFNotificationCenterPostNotification(CFNotificationCenterGetDarwinNotifyCenter(), ns::str(kChangeNotice), nullptr,
                                         nullptr, true);
}

namespace {

// Read, change and write as one turn: a writer in another process (the Settings
// app and a tool, two pages' processes) waits, so neither change is lost. Without
// the turn nothing is written: an update made beside another writer's could undo
// it. Answers whether the change was made and the dictionary written (or tried to be).
bool coordinatedUpdate(const std::function<bool(NSMutableDictionary*)>& change, WriteMode mode) {
    bool changed = false;
    std::string error;
    if (!NSFileCoordinator::coordinator()->coordinateWritingItemAtURL(
            NSURL::fileURLWithPath(ns::str(kSettingsPath)).get(), NSFileCoordinatorWritingForReplacing,
            [&](NSURL*) {
                auto settings = readSettingsForUpdate();
                if (!change(settings)) return;
                changed = true;
                (void)writeSettings(settings, mode);
            },
            &error))
        NSLog("Morvane: the settings were not written: %s", error.c_str());
    return changed;
}

}  // namespace

void updateSettings(const std::function<void(NSMutableDictionary*)>& change, WriteMode mode) {
    void* pool = objc_autoreleasePoolPush();
    (void)coordinatedUpdate(
        [&](NSMutableDictionary* settings) {
            if (change) change(settings);
            return true;
        },
        mode);
    postChangeNotice();
    objc_autoreleasePoolPop(pool);
}

bool updateSettingsIfChanged(const std::function<bool(NSMutableDictionary*)>& change, WriteMode mode) {
    if (!change) return false;
    void* pool = objc_autoreleasePoolPush();
    const bool changed = coordinatedUpdate(change, mode);
    if (changed) postChangeNotice();
    objc_autoreleasePoolPop(pool);
    return changed;
}

}  // namespace morvane::prefs
