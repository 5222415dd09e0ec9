// Property-list files as the settings store and the engine use them, checked
// against Python's plistlib as an independent reader and writer.
#include <mvtest/Eventually.h>
#include <mvtest/TempDevice.h>
#include <plat/device/FileSystem.h>
#include <plat/foundation/Simulator.h>
#include <plat/plist/Codec.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

// Runs a snippet through the shell and returns the status from std::system, 0 when Python ends
// normally; a failed assert or an exception makes it nonzero. The snippet stands in single quotes,
// so it must not contain one itself, while double quotes and backslashes reach Python untouched.
int python(const std::string& code) {
    std::string cmd = std::string(PYTHON3) + " -c '" + code + "'";
    return std::system(cmd.c_str());
}

// Builds a fresh dictionary on each call, so a test may change its own. It mixes booleans,
// integers, a real, an empty array, a nested dictionary and a string with characters that XML must
// escape. The 3 under com.apple.mobilecal has to stay the only integer 3, because
// SameBytesAreParsedOnce finds it by searching the written text.
NSMutableDictionaryRef sampleSettings() {
    auto d = NSMutableDictionary::dictionary();
    auto themes = NSMutableArray::array();
    themes->addObject(ns::str("Neon.theme"));
    themes->addObject(ns::str("Caf\u00e9 <&> \"q\".theme"));
    d->setObject(themes, "enabledThemes");
    d->setObject(NSArray::array(), "disabledThemes");
    d->setObject(NSNumber::numberWithBool(true), "morvaneEnabled");
    d->setObject(NSNumber::numberWithBool(false), "darkModeEnabled");
    auto choices = NSMutableDictionary::dictionary();
    choices->setObject(NSNumber::numberWithInteger(3), "com.apple.mobilecal");
    choices->setObject(NSNumber::numberWithInteger(0), "com.apple.Maps");
    d->setObject(choices, "Neon.theme");
    d->setObject(NSNumber::numberWithDouble(2.5), "real");
    return d;
}

}  // namespace

TEST(PlistFiles, OurFilesReadBackByPlistlib) {
    TempDevice dev;
    auto d = sampleSettings();
    ASSERT_TRUE(d->writeToFile(ns::str("/var/mobile/Library/Preferences/a.plist"), true));
    std::string check = "import plistlib; d = plistlib.load(open(\"" +
                        dev.host("/var/mobile/Library/Preferences/a.plist") +
                        "\", \"rb\")); "
                        "assert d[\"enabledThemes\"] == [\"Neon.theme\", \"Caf\\u00e9 <&> \\\"q\\\".theme\"], d; "
                        "assert d[\"disabledThemes\"] == []; assert d[\"morvaneEnabled\"] is True; "
                        "assert d[\"darkModeEnabled\"] is False; assert d[\"Neon.theme\"] == {\"com.apple.mobilecal\": "
                        "3, \"com.apple.Maps\": 0}; "
                        "assert d[\"real\"] == 2.5";
    EXPECT_EQ(python(check), 0);
}

TEST(PlistFiles, PlistlibFilesReadByUs) {
    TempDevice dev;
    // The same values are read from both encodings, so each type must come out alike whether it
    // was XML text or binary.
    for (const char* fmt : {"FMT_XML", "FMT_BINARY"}) {
        std::string path = dev.host("/var/mobile/Library/Preferences/p.plist");
        // The escapes in the blob are expanded by Python, not by C++: a real zero byte here would
        // end the command string handed to std::system.
        std::string write =
            "import plistlib; plistlib.dump({\"enabledThemes\": [\"B.theme\", \"A.theme\"], "
            "\"morvaneEnabled\": True, \"n\": -7, \"big\": 2**40, \"T.theme\": {\"com.x\": 3}, "
            "\"blob\": b\"\\x00\\x01\"}, open(\"" +
            path + "\", \"wb\"), fmt=plistlib." + fmt + ")";
        ASSERT_EQ(python(write), 0);
        auto d = NSDictionary::dictionaryWithContentsOfFile(ns::str("/var/mobile/Library/Preferences/p.plist"));
        ASSERT_TRUE(d) << fmt;
        auto* themes = objc::cast<NSArray>(d->objectForKey("enabledThemes"));
        ASSERT_TRUE(themes);
        EXPECT_EQ(objc::cast<NSString>(themes->objectAtIndex(1))->str(), "A.theme");
        EXPECT_TRUE(objc::cast<NSNumber>(d->objectForKey("morvaneEnabled"))->boolValue());
        EXPECT_EQ(objc::cast<NSNumber>(d->objectForKey("n"))->integerValue(), -7);
        // 2**40 is 1099511627776, which needs more than 32 bits, so a reader that narrows integers
        // fails here.
        EXPECT_EQ(objc::cast<NSNumber>(d->objectForKey("big"))->longLongValue(), 1LL << 40);
        auto* t = objc::cast<NSDictionary>(d->objectForKey("T.theme"));
        ASSERT_TRUE(t);
        EXPECT_EQ(objc::cast<NSNumber>(t->objectForKey("com.x"))->integerValue(), 3);
        EXPECT_EQ(objc::cast<NSData>(d->objectForKey("blob"))->length(), 2u);
    }
}

// A caller gets null for anything that does not yield a dictionary, whether the bytes are no
// property list, the list is cut short, or the file cannot be read.
TEST(PlistFiles, UnusableFilesGiveNoDictionary) {
    TempDevice dev;
    const char* path = "/var/mobile/Library/Preferences/bad.plist";
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"text", "hello world"},
        {"array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
        {"string root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"},
        {"truncated xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"},
        {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
    };
    // The array and string roots are complete property lists and fail only because their top value
    // is no dictionary. All cases go to one path, so each read must also judge the new content and
    // not the previous one.
    for (auto& c : cases) {
        dev.write(path, c.content);
        EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFile(ns::str(path))) << c.what;
    }
    EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFile(ns::str("/var/mobile/none.plist")));
    // A path that exists but names a directory is treated like a missing file.
    std::filesystem::create_directories(dev.root / "var/mobile/dir.plist");
    EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFile(ns::str("/var/mobile/dir.plist")));
}

// Follows one path through an unchanged read, a one-byte change and a mutable read, using the
// parse counter to tell a remembered result from a new parse.
TEST(PlistFiles, SameBytesAreParsedOnce) {
    TempDevice dev;
    NSString* path = ns::str("/var/mobile/Library/Preferences/m.plist");
    ASSERT_TRUE(sampleSettings()->writeToFile(path, true));
    auto first = NSDictionary::dictionaryWithContentsOfFile(path);
    // Taken after the first read, so the parse that read needed is not counted.
    uint64_t parses = plat::foundation::propertyListParseCount();
    auto second = NSDictionary::dictionaryWithContentsOfFile(path);
    // Equal pointers show that the very same object is handed out. As first still holds it, a new
    // object could not have landed at its address.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(plat::foundation::propertyListParseCount(), parses);
    // One changed byte, same length: parsed afresh.
    std::string host = dev.host(path->str());
    std::string text;
    {
        std::ifstream in(host, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto pos = text.find("<integer>3</integer>");
    ASSERT_NE(pos, std::string::npos);
    // "<integer>" is 9 characters long, so pos + 9 is the digit itself: 3 becomes 5 and the file
    // keeps its size. A memo that compared only sizes would miss this.
    text[pos + 9] = '5';
    dev.write(path->str(), text);
    auto third = NSDictionary::dictionaryWithContentsOfFile(path);
    ASSERT_TRUE(third);
    EXPECT_EQ(plat::foundation::propertyListParseCount(), parses + 1);
    auto* choices = objc::cast<NSDictionary>(third->objectForKey("Neon.theme"));
    EXPECT_EQ(objc::cast<NSNumber>(choices->objectForKey("com.apple.mobilecal"))->integerValue(), 5);
    // Mutable reads never hand out the shared dictionary.
    auto m = NSMutableDictionary::dictionaryWithContentsOfFile(path);
    m->setObject(ns::str("changed"), "morvaneEnabled");
    auto again = NSDictionary::dictionaryWithContentsOfFile(path);
    // The cast succeeds only if the value is still a number; had the string "changed" reached the
    // shared dictionary, it would give null.
    EXPECT_TRUE(objc::cast<NSNumber>(again->objectForKey("morvaneEnabled")));
}

// Readers take the file afresh while it is replaced over and over: each read is
// one whole version, whether it parses the bytes itself or through the memo.
TEST(PlistFiles, ReaderNeverSeesAPartialAtomicWrite) {
    TempDevice dev;
    NSString* path = ns::str("/var/mobile/Library/Preferences/race.plist");
    // Two versions of about 50 KB each: 8 themes of 120 choices, all 0 or all 3.
    auto makeVersion = [](int v) {
        // Every choice in a version has the same value v, so one choice is enough to tell which
        // version a read returned.
        auto d = NSMutableDictionary::dictionary();
        for (int t = 0; t < 8; ++t) {
            auto choices = NSMutableDictionary::dictionary();
            for (int a = 0; a < 120; ++a)
                choices->setObject(NSNumber::numberWithInteger(v), "com.vendor.app" + std::to_string(a));
            d->setObject(choices, "Theme" + std::to_string(t) + ".theme");
        }
        return d;
    };
    // What a read gives: the choice every app has, -1 for anything but a whole version.
    auto chosen = [](const NSDictionary* d) -> long long {
        // Checking the count of 8 and then the last choice added to the last theme catches both
        // missing themes and missing choices. A null dictionary, from a failed read or parse, also
        // gives -1.
        if (!d || d->count() != 8) return -1;
        auto* theme = objc::cast<NSDictionary>(d->objectForKey("Theme7.theme"));
        auto* choice = theme ? objc::cast<NSNumber>(theme->objectForKey("com.vendor.app119")) : nullptr;
        return choice ? choice->longLongValue() : -1;
    };
    const struct {
        const char* reader;
        std::function<long long(NSString*)> read;
    } readers[] = {
        {"device read and parse",
         [&](NSString* p) -> long long {
             // Reads and parses directly, without the dictionary memo, so it tests the file
             // replacement alone.
             auto bytes = plat::device::readFile(p->str());
             if (!bytes) return -1;
             auto v = plat::plist::parse(std::span<const uint8_t>(*bytes));
             const plat::plist::Value* theme = v ? v->find("Theme7.theme") : nullptr;
             const plat::plist::Value* choice = theme ? theme->find("com.vendor.app119") : nullptr;
             auto* n = choice ? choice->getIf<plat::plist::Integer>() : nullptr;
             // A non-null n means that v was parsed and is a dictionary, so the size can be taken
             // without another check.
             return n && v->getIf<plat::plist::Dictionary>()->size() == 8 ? n->value : -1;
         }},
        {"dictionaryWithContentsOfFile (memoized)",
         [&](NSString* p) { return chosen(NSDictionary::dictionaryWithContentsOfFile(p).get()); }},
    };
    auto v0 = makeVersion(0), v3 = makeVersion(3);
    for (const auto& r : readers) {
        SCOPED_TRACE(r.reader);
        // The file has to exist before the reader starts, or its first reads would give -1 and
        // count as bad.
        ASSERT_TRUE(v0->writeToFile(path, true));
        std::atomic<bool> done{false};
        std::atomic<int> bad{0}, reads{0};
        std::thread reader([&] {
            // Goes on until the writer has finished and at least 50 reads are made, so a thread
            // that starts late still tests something.
            while (!done || reads < 50) {
                // Autorelease pools belong to a thread, so the reader needs its own; one for each
                // pass keeps temporary objects from piling up over the whole run.
                void* pool = objc_autoreleasePoolPush();
                long long got = r.read(path);
                if (got != 0 && got != 3) ++bad;
                ++reads;
                objc_autoreleasePoolPop(pool);
            }
        });
        // Starts with v3 because v0 is already in place, so every write changes the content; i =
        // 199 leaves v0 behind. A rename swaps only the directory entry, so a reader that has the
        // old file open goes on reading that old version whole.
        for (int i = 0; i < 200; ++i) ASSERT_TRUE((i % 2 ? v0 : v3)->writeToFile(path, true));
        done = true;
        reader.join();
        EXPECT_EQ(bad, 0) << "of " << reads << " reads";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dev.root / "var/mobile/Library/Preferences"),
                                std::filesystem::directory_iterator{}),
                  1);  // no temporary file left behind
    }
}

// Failures are remembered like successes: a key without a value is parsed once, and the second
// read returns null without another parse. The failed parse does count, hence parses + 1.
TEST(PlistMemo, BrokenBytesAreParsedOnceUntilTheyChange) {
    TempDevice dev;
    NSString* path = ns::str("/var/mobile/Library/Preferences/broken.plist");
    dev.write(path->str(), "<plist><dict><key>a</key></dict></plist>");
    uint64_t parses = plat::foundation::propertyListParseCount();
    EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFile(path));
    EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFile(path));
    EXPECT_EQ(plat::foundation::propertyListParseCount(), parses + 1);
    // New bytes replace the remembered failure: this read parses again, the second parse since the
    // counter was taken, and now gives a dictionary.
    dev.write(path->str(), "<plist><dict><key>a</key><true/></dict></plist>");
    auto fixed = NSDictionary::dictionaryWithContentsOfFile(path);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(plat::foundation::propertyListParseCount(), parses + 2);
    // A file that is gone is no dictionary, whatever was remembered.
    dev.remove(path->str());
    EXPECT_FALSE(NSDictionary::dictionaryWithContentsOfFile(path));
}

// Shows by parse counts that entries belong to paths and that a hit renews an entry. The order of
// reads matters throughout, as every read changes which entry is dropped next.
TEST(PlistMemo, FilesAreKeptApartAndTheLeastRecentlyReadDropped) {
    TempDevice dev;
    // One more file than the memo keeps; equal bytes under another path are another entry.
    const std::string same = "<plist><dict><key>k</key><integer>1</integer></dict></plist>";
    std::vector<NSStringRef> paths;
    for (int i = 0; i < 9; ++i) {
        paths.push_back(NSString::string("/var/mobile/m" + std::to_string(i) + ".plist"));
        dev.write(paths.back()->str(), same);
    }
    uint64_t start = plat::foundation::propertyListParseCount();
    auto parsesSince = [&] { return plat::foundation::propertyListParseCount() - start; };
    // Eight paths with equal bytes cost eight parses, so a result is not shared between paths.
    // They also fill the memo, pushing out whatever it held before.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(NSDictionary::dictionaryWithContentsOfFile(paths[i]));
    EXPECT_EQ(parsesSince(), 8u);
    ASSERT_TRUE(NSDictionary::dictionaryWithContentsOfFile(paths[0]));  // m0 is now the most recent
    EXPECT_EQ(parsesSince(), 8u);
    // Oldest first, the entries are now m1 to m7 and then m0. A memo that dropped by age of
    // insertion would lose m0 here, and the next read of m0 would raise the count to 10.
    ASSERT_TRUE(NSDictionary::dictionaryWithContentsOfFile(paths[8]));  // drops m1, the least recent
    EXPECT_EQ(parsesSince(), 9u);
    // The survivors are read before m1, because reading m1 needs a place and drops another entry.
    // Had m1 come first, m2 would be the one dropped, and its read would cost a parse too.
    ASSERT_TRUE(NSDictionary::dictionaryWithContentsOfFile(paths[0]));
    ASSERT_TRUE(NSDictionary::dictionaryWithContentsOfFile(paths[2]));
    EXPECT_EQ(parsesSince(), 9u);
    ASSERT_TRUE(NSDictionary::dictionaryWithContentsOfFile(paths[1]));
    EXPECT_EQ(parsesSince(), 10u);
}

// A file that changed long enough ago is known unchanged by its identity alone:
// no byte of it is read. Every way of changing it is still seen at the next read:
// a rename over it (a new inode), a rewrite in place of the same size (a new
// change time), and a rewrite in place right after a read, when the identity
// cannot be trusted and the bytes are compared.
TEST(PlistMemo, AnUnchangedFileIsKnownByItsIdentity) {
    TempDevice dev;
    NSString* path = ns::str("/var/mobile/Library/Preferences/id.plist");
    const std::string one = "<plist><dict><key>k</key><integer>1</integer></dict></plist>";
    const std::string two = "<plist><dict><key>k</key><integer>2</integer></dict></plist>";
    // Gives the number under "k", or -1 when there is no dictionary or no such number; -1 is not a
    // value any version here holds.
    auto value = [&] {
        auto d = NSDictionary::dictionaryWithContentsOfFile(path);
        auto* n = d ? objc::cast<NSNumber>(d->objectForKey("k")) : nullptr;
        return n ? n->integerValue() : -1;
    };
    // Counts how often file contents were read during f, which is separate from parsing: a file
    // can be read and compared without being parsed again.
    auto readsDuring = [](const std::function<void()>& f) {
        uint64_t before = plat::foundation::propertyListReadCount();
        f();
        return plat::foundation::propertyListReadCount() - before;
    };

    // Written and read at once: the identity is not trusted yet, the bytes decide.
    dev.write(path->str(), one);
    EXPECT_EQ(value(), 1);
    dev.write(path->str(), two);  // same inode, same size, within the same clock tick
    EXPECT_EQ(value(), 2);
    // The content is unchanged, yet one read is made, because the change time is still too recent
    // to rule out another write.
    EXPECT_EQ(readsDuring([&] { EXPECT_EQ(value(), 2); }), 1u);

    // Settled, once the clock is past its change time by the settling span: a read
    // is then an open, a status and a close.
    ASSERT_TRUE(mvtest::eventually([&] {
        struct stat st {};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Inside this lambda the name hides the ns namespace. The seconds are widened to 64 bits
        // before multiplying: a present-day time is about 1.7e18 nanoseconds, which fits int64_t
        // but not 32 bits.
        auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
        return ::stat(dev.host(path->str()).c_str(), &st) == 0 &&
               ns(st.st_ctim) + plat::foundation::kPropertyListSettledAfterNs < ns(now);
    }));
    // This read must stay outside the counted block: it may still read the bytes once, and only
    // the reads after it rely on the identity alone.
    EXPECT_EQ(value(), 2);  // learns that the file has settled
    EXPECT_EQ(readsDuring([&] {
                  for (int i = 0; i < 5; ++i) EXPECT_EQ(value(), 2);
              }),
              0u);
    dev.write(path->str(), one);  // in place, same size: the change time moves
    EXPECT_EQ(value(), 1);
    // Replaced by a rename, as every writer of the system does it.
    auto d = NSMutableDictionary::dictionary();
    d->setObject(NSNumber::numberWithInteger(7), "k");
    // The true asks for an atomic write, so a new file takes over the path; the remembered
    // identity no longer matches and 7 is read.
    ASSERT_TRUE(d->writeToFile(path, true));
    EXPECT_EQ(value(), 7);
    dev.remove(path->str());
    // Removal must win over the remembered dictionary, which would otherwise still answer 7.
    EXPECT_EQ(value(), -1);
}

// Eight threads share the memo for two files that differ in one flag, so a result handed out for
// the wrong path shows up as a wrong flag.
TEST(PlistMemo, ConcurrentReadersAgree) {
    TempDevice dev;
    auto a = sampleSettings();
    auto b = sampleSettings();
    b->setObject(NSNumber::numberWithBool(false), "morvaneEnabled");
    ASSERT_TRUE(a->writeToFile(ns::str("/var/mobile/a.plist"), true));
    ASSERT_TRUE(b->writeToFile(ns::str("/var/mobile/b.plist"), true));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, since the loop changes its own t while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                void* pool = objc_autoreleasePoolPush();
                // Each thread changes files every 10 reads, and neighbouring threads start on
                // different ones: for i from 0 to 9 even threads read a and odd ones b, then they
                // swap. Repeated hits and switches between entries thus overlap.
                bool useA = ((i / 10) + t) % 2 == 0;
                auto d = NSDictionary::dictionaryWithContentsOfFile(
                    ns::str(useA ? "/var/mobile/a.plist" : "/var/mobile/b.plist"));
                auto* on = d ? objc::cast<NSNumber>(d->objectForKey("morvaneEnabled")) : nullptr;
                // File a holds true and file b false, so the flag must equal useA. A missing
                // dictionary or flag is counted as wrong too.
                if (!on || on->boolValue() != useA) ++wrong;
                objc_autoreleasePoolPop(pool);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PlistFiles, BinarySerializationRoundTrips) {
    TempDevice dev;
    auto apps = NSMutableDictionary::dictionary();
    apps->setObject(ns::str("Calendar"), "com.apple.mobilecal");
    apps->setObject(ns::str("Caf\u00e9"), "com.example.cafe");
    auto data = NSPropertyListSerialization::dataWithPropertyList(apps, NSPropertyListBinaryFormat_v1_0, 0);
    ASSERT_TRUE(data);
    // The signature check below reads 8 bytes, so shorter data has to stop the test here.
    ASSERT_GE(data->length(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), 8), "bplist00");
    // Starts as the other format, so finding binary afterwards proves that the call reported what
    // it detected.
    NSPropertyListFormat format = NSPropertyListXMLFormat_v1_0;
    auto back = NSPropertyListSerialization::propertyListWithData(data, NSPropertyListImmutable, &format);
    EXPECT_EQ(format, NSPropertyListBinaryFormat_v1_0);
    auto* dict = objc::cast<NSDictionary>(back.get());
    ASSERT_TRUE(dict);
    EXPECT_FALSE(objc::cast<NSMutableDictionary>(back.get()));  // immutable when asked so
    EXPECT_EQ(objc::cast<NSString>(dict->objectForKey("com.example.cafe"))->str(), "Caf\u00e9");
    // What cannot be a property list gives nothing, both ways.
    auto notPlist = NSData::dataWithBytes("lol wtf", 8);
    EXPECT_FALSE(NSPropertyListSerialization::propertyListWithData(notPlist, 0, nullptr));
    auto withView = NSMutableDictionary::dictionary();
    // A bare NSObject can be stored in a dictionary but is no property-list type, so serialising
    // refuses the whole dictionary and does not just leave out the entry.
    auto plainObject = objc::make<NSObject>();
    withView->setObject(plainObject, "x");
    EXPECT_FALSE(NSPropertyListSerialization::dataWithPropertyList(withView, NSPropertyListBinaryFormat_v1_0, 0));
}
