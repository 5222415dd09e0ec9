// File helpers and the parse memo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support.hpp"

namespace {

using namespace plisttest;

// Sorted because directory order is unspecified. Hidden names are listed as well, so a leftover
// temporary file would show up in the comparisons.
std::vector<std::string> listDir(const TempDir& d) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller reads it.
void writeRaw(const std::string& path, std::string_view s) { std::ofstream(path, std::ios::binary) << s; }

TEST(PlistFile, ReadRefusals) {
    TempDir d;
    writeRaw(d.file("notes.txt"), "just text\n");
    writeRaw(d.file("empty.plist"), "");
    std::filesystem::create_directory(d.path() / "folder.plist");
    struct Case {
        const char* file;
        const char* mention;
    };
    // Each case fails for a different reason, and the message must give both that reason and the
    // file's name.
    for (const Case& c : {Case{"missing.plist", "cannot open"}, Case{"notes.txt", "not a property list"},
                          Case{"empty.plist", "empty"}, Case{"folder.plist", "not a regular file"}}) {
        auto r = readFile(d.file(c.file));
        ASSERT_FALSE(r.ok()) << c.file;
        EXPECT_NE(r.error().find(c.mention), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(c.file), std::string::npos) << r.error();
    }
}

TEST(PlistFile, AtomicWriteReplacesKeepsModeLeavesNoTemporary) {
    TempDir d;
    std::string path = d.file("settings.plist");
    ASSERT_TRUE(writeFileAtomic(path, toXML(settingsValue(0))).ok());
    ::chmod(path.c_str(), 0640);
    // Taken after the chmod, so it records the inode and the mode that the second write has to
    // replace and to keep.
    struct stat before {};
    ::stat(path.c_str(), &before);

    ASSERT_TRUE(writeFileAtomic(path, toBinary(settingsValue(1))).ok());
    auto r = readFile(path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, settingsValue(1));
    struct stat after {};
    ::stat(path.c_str(), &after);
    // The mask drops the file type bits. A newly created file would get its mode from the
    // defaults, so 0640 here shows it was carried over from the old one.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
    EXPECT_EQ(listDir(d), std::vector<std::string>{"settings.plist"});
}

TEST(PlistFile, AtomicWriteFailureRemovesTemporaryAndKeepsOld) {
    TempDir d;
    // rename() cannot put a file over a non-empty directory.
    std::filesystem::create_directories(d.path() / "taken" / "inside");
    // The parent folder is writable, so the failure comes at the rename, once a temporary exists;
    // the listing then shows that it was cleaned up.
    auto r = writeFileAtomic(d.file("taken"), std::string_view("<plist><true/></plist>"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(listDir(d), std::vector<std::string>{"taken"});
    EXPECT_TRUE(std::filesystem::is_directory(d.path() / "taken" / "inside"));

    // Here the folder itself is absent, so the write fails before there is anything to rename.
    auto missingDir = writeFileAtomic(d.file("no/such/dir/x.plist"), std::string_view("x"));
    EXPECT_FALSE(missingDir.ok());
}

TEST(PlistFile, InPlaceWriteKeepsTheFile) {
    TempDir d;
    std::string path = d.file("p.plist");
    ASSERT_TRUE(writeFileInPlace(path, toXML(Value("a long first version of the file"))).ok());
    struct stat before {};
    ::stat(path.c_str(), &before);
    ASSERT_TRUE(writeFileInPlace(path, toXML(Value("short"))).ok());
    struct stat after {};
    ::stat(path.c_str(), &after);
    // The same inode means the existing file was rewritten, so anything holding it open or linked
    // to it sees the new bytes.
    EXPECT_EQ(after.st_ino, before.st_ino);
    auto r = readFile(path);
    ASSERT_TRUE(r.ok()) << r.error();  // truncated, so no tail of the old text remains
    EXPECT_EQ(*r, Value("short"));
}

TEST(PlistFile, ReaderNeverSeesAPartialAtomicWrite) {
    TempDir d;
    std::string path = d.file("settings.plist");
    const Value a = settingsValue(0), b = settingsValue(1);
    const std::string xa = toXML(a), xb = toXML(b);
    // A large document takes longer to write, which gives the reader a real chance to catch a
    // half-written file if one were ever visible.
    ASSERT_GT(xa.size(), 40000u);
    ASSERT_TRUE(writeFileAtomic(path, xa).ok());

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::string firstBad;
    // Alternates plain and memoized reads: both go through a fresh open.
    auto readOnce = [&](int n) -> Result<Value> {
        if (n % 2) return readFile(path);
        auto m = readFileMemoized(path);
        if (!m) return Error{m.error()};
        return **m;
    };
    std::thread reader([&] {
        while (!done.load()) {
            auto r = readOnce(reads.load());
            // Either value is right, as the reader cannot know which write came last. Only the
            // first failure stores its text, and the main thread reads that string after the join,
            // so it needs no lock.
            if ((!r.ok() || !(*r == a || *r == b)) && bad++ == 0) firstBad = r.ok() ? "unexpected value" : r.error();
            ++reads;
        }
    });
    // The file starts as a and the first round writes b, so each write changes the contents.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(writeFileAtomic(path, i % 2 ? xa : xb).ok());
    // Let the reader run at least a little past the last write.
    while (reads.load() < 50) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0) << firstBad;
    EXPECT_EQ(listDir(d), std::vector<std::string>{"settings.plist"});
}

TEST(PlistMemo, SameBytesSameObjectWithoutParsing) {
    ParseMemo memo;
    std::string xml = toXML(settingsValue());
    auto first = memo.parse("s", bytesOf(xml));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(memo.parseCount(), 1u);
    std::string copy = xml;  // equal bytes at another address
    auto second = memo.parse("s", bytesOf(copy));
    ASSERT_TRUE(second.ok());
    // Comparing pointers, not values, proves the cached object was handed back; the count shows
    // that no second parse ran behind it.
    EXPECT_EQ(second->get(), first->get());
    EXPECT_EQ(memo.parseCount(), 1u);
    EXPECT_EQ(**first, settingsValue());
}

TEST(PlistMemo, AnyChangedByteParsesAfresh) {
    ParseMemo memo;
    std::string xml = toXML(settingsValue());
    auto first = memo.parse("s", bytesOf(xml));
    ASSERT_TRUE(first.ok());
    // Same length, one byte: an app's choice 0 becomes 3.
    size_t at = xml.find("<integer>0</integer>");
    ASSERT_NE(at, std::string::npos);
    std::string changed = xml;
    changed[at + 9] = '3';
    auto second = memo.parse("s", bytesOf(changed));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(memo.parseCount(), 2u);
    EXPECT_NE(second->get(), first->get());
    EXPECT_FALSE(**second == **first);
    // A parse that bypasses the memo gives the expected value, so a stale result could not pass.
    auto fresh = parse(bytesOf(changed));
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(**second, *fresh);
    // Only the last bytes are remembered per source.
    auto third = memo.parse("s", bytesOf(xml));
    // The first text was displaced by the changed one, so going back to it costs a third parse,
    // though the value is equal.
    EXPECT_EQ(memo.parseCount(), 3u);
    EXPECT_EQ(**third, **first);
}

TEST(PlistMemo, FailuresAreRememberedUntilTheBytesChange) {
    ParseMemo memo;
    // Key a has no value, which makes the dictionary malformed.
    std::string broken = "<plist><dict><key>a</key></dict></plist>";
    auto r1 = memo.parse("s", bytesOf(broken));
    auto r2 = memo.parse("s", bytesOf(broken));
    EXPECT_FALSE(r1.ok());
    EXPECT_FALSE(r2.ok());
    EXPECT_EQ(r1.error(), r2.error());
    EXPECT_EQ(memo.parseCount(), 1u);
    auto fixed = memo.parse("s", bytesOf(std::string_view("<plist><dict><key>a</key><true/></dict></plist>")));
    EXPECT_TRUE(fixed.ok());
    EXPECT_EQ(memo.parseCount(), 2u);
}

TEST(PlistMemo, SourcesAreKeptApartAndBounded) {
    // The capacity is three sources. Entries 0, 1 and 2 fill it, and using src0 again leaves src1
    // the oldest when src3 arrives.
    ParseMemo memo(3);
    std::vector<std::string> docs;
    for (int i = 0; i < 4; ++i) docs.push_back(toXML(Value(i)));
    // The same bytes under another source are another entry.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(memo.parse("src" + std::to_string(i), bytesOf(docs[i])).ok());
    EXPECT_EQ(memo.parseCount(), 3u);
    ASSERT_TRUE(memo.parse("src0", bytesOf(docs[0])).ok());  // src0 now most recent
    EXPECT_EQ(memo.parseCount(), 3u);
    ASSERT_TRUE(memo.parse("src3", bytesOf(docs[3])).ok());  // evicts src1, the least recent
    EXPECT_EQ(memo.parseCount(), 4u);
    // Hits on src0 and src2 leave the count at 4, so neither was evicted; the parse of src1 below
    // raises it to 5, which shows that src1 was.
    ASSERT_TRUE(memo.parse("src0", bytesOf(docs[0])).ok());
    ASSERT_TRUE(memo.parse("src2", bytesOf(docs[2])).ok());
    EXPECT_EQ(memo.parseCount(), 4u);
    ASSERT_TRUE(memo.parse("src1", bytesOf(docs[1])).ok());
    EXPECT_EQ(memo.parseCount(), 5u);
}

TEST(PlistMemo, ConcurrentCallersAgree) {
    ParseMemo memo;
    const std::string xa = toXML(settingsValue(0)), xb = toXML(settingsValue(1));
    const Value a = settingsValue(0), b = settingsValue(1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread switches text every ten rounds, and neighbouring threads are out of
                // step: for i from 0 to 9, thread 0 asks for a and thread 1 for b. All use the
                // source "s", so they keep displacing each other's entry, and a mixed-up result
                // would be counted.
                bool useA = ((i / 10) + t) % 2 == 0;
                auto r = memo.parse("s", bytesOf(useA ? xa : xb));
                if (!r.ok() || !(**r == (useA ? a : b))) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PlistMemo, ReadFileMemoizedSeesEveryRewrite) {
    TempDir d;
    std::string path = d.file("settings.plist");
    std::string xml = toXML(settingsValue());
    ASSERT_TRUE(writeFileInPlace(path, xml).ok());
    auto first = readFileMemoized(path);
    ASSERT_TRUE(first.ok()) << first.error();
    // The memo is shared by the whole process, so other tests may have added to its count; only
    // the difference from here on means anything.
    uint64_t parses = processMemo().parseCount();
    auto again = readFileMemoized(path);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->get(), first->get());
    EXPECT_EQ(processMemo().parseCount(), parses);

    size_t at = xml.find("<true/>");
    // The only true in the settings is morvaneEnabled, so the first match is that one. "<true/>"
    // is seven characters, and the file grows by one byte.
    xml.replace(at, 7, "<false/>");
    ASSERT_TRUE(writeFileInPlace(path, xml).ok());
    auto changed = readFileMemoized(path);
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(processMemo().parseCount(), parses + 1);
    EXPECT_EQ(*(*changed)->find("morvaneEnabled"), Value(false));

    std::filesystem::remove(path);
    // The memo has parsed this path before, yet a missing file must still be an error and not the
    // remembered value.
    EXPECT_FALSE(readFileMemoized(path).ok());
}

}  // namespace
