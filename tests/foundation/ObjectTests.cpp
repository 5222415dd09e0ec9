/*
 * Checks that a set of Foundation-like classes gives exact results: formatted strings, path and
 * number operations, ordered dictionaries, the device log and Darwin notifications. The string and
 * dictionary tests run between an autorelease pool's push and pop, so their checks must come
 * before the pop lets temporary objects go. The log and notification tests first set up a
 * TempDevice. The log tests then compare what NSLog was given with the lines remembered in the
 * process, the log file under the device's root or the captured standard error.
 */
#include <mvtest/TempDevice.h>
#include <plat/foundation/Simulator.h>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(Format, Specifiers) {
    void* pool = objc_autoreleasePoolPush();
    // Every formatString call runs while this array is being initialised, and the results are
    // plain std::string copies. An object argument is used through its description, so the number
    // 3 gives "3"; a null object or a missing argument gives "(null)".
    struct Case {
        std::string got, want;
    } cases[] = {
        {ns::formatString("/var/mobile/Library/Morvane/%@/Icons/%@%@.gif",
                          {ns::str("A.theme"), ns::str("com.x"), ns::str("-dark")}),
         "/var/mobile/Library/Morvane/A.theme/Icons/com.x-dark.gif"},
        {ns::formatString("%.f", {60.4}), "60"},
        {ns::formatString("%.f", {60.5}), "60"},  // round half to even, as printf does
        {ns::formatString("Morvane: Unable to register mach server with error %x", {0x44c}),
         "Morvane: Unable to register mach server with error 44c"},
        {ns::formatString("%d%%", {50}), "50%"},
        {ns::formatString("%@", {static_cast<id>(nullptr)}), "(null)"},
        {ns::formatString("%s and %@", {"c", ns::str("ns")}), "c and ns"},
        {ns::formatString("%@", {NSNumber::numberWithInteger(3).get()}), "3"},
        {ns::formatString("missing %@", {}), "missing (null)"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
    objc_autoreleasePoolPop(pool);
}

TEST(Strings, PathOperations) {
    void* pool = objc_autoreleasePoolPush();
    auto s = NSString::string("/var/mobile/Library/Morvane/");
    // The receiver already ends in a slash, and the result must not contain a second one.
    EXPECT_EQ(s->stringByAppendingPathComponent("Neon.theme")->str(), "/var/mobile/Library/Morvane/Neon.theme");
    EXPECT_EQ(NSString::string("a.theme")->pathExtension()->str(), "theme");
    // Only the text after the last dot counts, so "a.theme.bak" is no theme.
    EXPECT_EQ(NSString::string("a.theme.bak")->pathExtension()->str(), "bak");
    EXPECT_EQ(NSString::string("noext")->pathExtension()->str(), "");
    // Just the last extension goes; the dots inside the bundle identifier stay.
    EXPECT_EQ(NSString::string("com.apple.mobilecal.gif")->stringByDeletingPathExtension()->str(),
              "com.apple.mobilecal");
    // This is plain text substitution: the result is the string "60/4", not the quotient 15.
    EXPECT_EQ(NSString::string("width/4")->stringByReplacingOccurrencesOfString("width", "60")->str(), "60/4");
    // F and é take one unit each and the emoji a surrogate pair, 1 + 1 + 2 = 4. Counting UTF-8
    // bytes would give 7.
    EXPECT_EQ(NSString::string("F\u00e9\U0001F600")->length(), 4u);  // UTF-16 units
    objc_autoreleasePoolPop(pool);
}

TEST(Numbers, Readings) {
    EXPECT_TRUE(NSNumber::numberWithBool(true)->boolValue());
    EXPECT_FALSE(NSNumber::numberWithInteger(0)->boolValue());
    EXPECT_TRUE(NSNumber::numberWithInteger(2)->boolValue());
    // Truth is judged on the stored value: going through integerValue would cut 0.5 to 0 and give
    // false.
    EXPECT_TRUE(NSNumber::numberWithDouble(0.5)->boolValue());
    // The fraction is cut off, not rounded, so 3.9 gives 3.
    EXPECT_EQ(NSNumber::numberWithDouble(3.9)->integerValue(), 3);
    EXPECT_EQ(NSNumber::numberWithBool(true)->integerValue(), 1);
    EXPECT_TRUE(NSNumber::numberWithInteger(3)->isEqualToNumber(NSNumber::numberWithDouble(3.0)));
}

TEST(Dictionaries, SetReplaceRemoveKeepOrder) {
    void* pool = objc_autoreleasePoolPush();
    auto d = NSMutableDictionary::dictionary();
    d->setObject(NSNumber::numberWithInteger(1), "b");
    d->setObject(NSNumber::numberWithInteger(2), "a");
    // Replacing the value of "b" keeps its first place: the order stays b, a, and the count 2.
    d->setObject(NSNumber::numberWithInteger(3), "b");
    ASSERT_EQ(d->count(), 2u);
    EXPECT_EQ(objc::cast<NSNumber>(d->objectForKey("b"))->integerValue(), 3);
    EXPECT_EQ(objc::cast<NSString>(d->allKeys()->objectAtIndex(0))->str(), "b");
    // Setting null removes the entry, and an NSString key finds what a C string key stored.
    d->setObject(nullptr, ns::str("b"));
    EXPECT_EQ(d->objectForKey("b"), nullptr);
    EXPECT_EQ(d->count(), 1u);
    // Deep copies are independent of the original.
    auto outer = NSMutableDictionary::dictionary();
    auto inner = NSMutableDictionary::dictionary();
    outer->setObject(inner, "T.theme");
    auto copy = outer->mutableDeepCopy();
    // The cast also needs the nested copy to be mutable. Had the copy shared the inner dictionary,
    // "x" would show up in inner as well.
    objc::cast<NSMutableDictionary>(copy->objectForKey("T.theme"))->setObject(NSNumber::numberWithInteger(0), "x");
    EXPECT_EQ(inner->count(), 0u);
    objc_autoreleasePoolPop(pool);
}

TEST(Log, OneLinePerCallInTheDeviceLog) {
    TempDevice dev;
    NSLog("Morvane: %@", ns::str("two\nlines"));
    auto lines = plat::foundation::loggedLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Morvane: two lines");
    std::ifstream log(dev.root / ".simulator/system.log");
    std::string line, last;
    while (std::getline(log, line)) last = line;
    // The file's line has a prefix ending in "]: ", which loggedLines leaves out. A line break
    // kept from the argument would make the last line just "lines".
    EXPECT_NE(last.find("]: Morvane: two lines"), std::string::npos);
}

// The process's name and whether the log also goes to standard error are the
// simulator environment's, as the host sets it up.
TEST(Log, TheEnvironmentNamesTheProcessAndChoosesStandardError) {
    TempDevice dev;
    plat::sim::Environment before = plat::sim::current();
    for (bool toStandardError : {false, true}) {
        // Each pass starts from the saved environment, so only the name and the standard error
        // flag differ.
        plat::sim::Environment env = before;
        env.processName = "Preferences";
        env.logToStandardError = toStandardError;
        ASSERT_TRUE(plat::sim::configure(env).ok());
        ::testing::internal::CaptureStderr();
        NSLog("Morvane: Not Pushed yet");
        std::string err = ::testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the start, so this asks whether the captured
        // text begins with the whole expected line; the answer must equal the flag.
        EXPECT_EQ(err.rfind("Preferences[" + std::to_string(getpid()) + "]: Morvane: Not Pushed yet\n", 0) == 0,
                  toStandardError)
            << err;
        std::ifstream log(dev.root / ".simulator/system.log");
        std::string line, last;
        while (std::getline(log, line)) last = line;
        // The log file gets the line in both passes, whatever the flag.
        EXPECT_EQ(last.rfind("Preferences[", 0), 0u) << last;
    }
    ASSERT_TRUE(plat::sim::configure(before).ok());
}

TEST(DarwinNotify, PostsAreCountedAndObserved) {
    TempDevice dev;
    // Static, so that the lambda can use it without a capture; only a lambda without captures
    // converts to the C callback pointer. Its address also serves as the observer's identity for
    // the removal at the end.
    static int seen = 0;
    auto center = CFNotificationCenterGetDarwinNotifyCenter();
    CFNotificationCenterAddObserver(
        center, &seen, [](CFNotificationCenterRef, void*, CFNotificationName, const void*, CFDictionaryRef) { ++seen; },
        ns::str("com.quellix.morvane.prefsChanged"), nullptr, CFNotificationSuspensionBehaviorDeliverImmediately);
    for (int i = 0; i < 3; ++i)
        CFNotificationCenterPostNotification(center, ns::str("com.quellix.morvane.prefsChanged"), nullptr, nullptr,
                                             true);
    CFNotificationCenterPostNotification(center, ns::str("other"), nullptr, nullptr, true);
    EXPECT_EQ(plat::foundation::darwinPostCount("com.quellix.morvane.prefsChanged"), 3u);
    // No run loop is run here, so the callbacks must have been delivered by the time the posts
    // return. The post named "other" reaches neither the counter nor the observer.
    EXPECT_EQ(seen, 3);
    CFNotificationCenterRemoveEveryObserver(center, &seen);
}
