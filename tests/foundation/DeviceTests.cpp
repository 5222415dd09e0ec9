// The device's file system: paths that stay inside it, whole-file reads and the
// two ways of writing a file.
#include <mvtest/TempDevice.h>
#include <plat/StateFolder.h>
#include <plat/device/FileSystem.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// The span borrows the characters, so the text must outlive its use. Passing the result straight
// into a write call is fine, while keeping it from a temporary string would leave it dangling.
std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Sorted because directory_iterator promises no order. Names starting with a dot are listed too,
// so a temporary file left behind by a write would show up.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Climbing above the root is refused, not held at "/" as a POSIX lookup would do. In
// "/var/./mobile/../root" the dot is dropped and ".." cancels "mobile", which leaves "/var/root".
TEST(DevicePaths, Normalize) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    } cases[] = {
        {"/", "/"},
        {"/var/mobile", "/var/mobile"},
        {"/var//mobile/", "/var/mobile"},
        {"/var/./mobile/../root", "/var/root"},
        {"/..", nullptr},
        {"/var/../..", nullptr},
        {"/var/../../etc/passwd", nullptr},
        {"relative/path", nullptr},
        {"", nullptr},
    };
    for (auto& c : cases) {
        auto got = plat::device::normalize(c.in);
        if (c.out) {
            ASSERT_TRUE(got) << c.in;
            EXPECT_EQ(*got, c.out) << c.in;
        } else {
            EXPECT_FALSE(got) << c.in;
        }
    }
}

// The ways out tried here are ".." in the path itself, an absolute link and a relative link, plus
// a path handed to NSFileManager.
TEST(DevicePaths, NothingOutsideTheDeviceIsReachable) {
    TempDevice dev;
    // A host file beside the device, and links inside the device that point at it.
    auto outside = dev.root.parent_path() / ("outside-" + dev.root.filename().string());
    // The file really exists on the host, beside the device's root.
    std::ofstream(outside) << "host secret";
    dev.write("/var/mobile/inside.txt", "device file");
    std::filesystem::create_directories(dev.root / "var/mobile/Library/Morvane/Evil.theme");
    std::filesystem::create_symlink(outside, dev.root / "var/mobile/Library/Morvane/Evil.theme/abs-link");
    // The link lies five folders below the device's root and climbs eight, so following it step by
    // step would pass the root.
    std::filesystem::create_symlink("../../../../../../../../" + outside.filename().string(),
                                    dev.root / "var/mobile/Library/Morvane/Evil.theme/rel-link");
    std::filesystem::create_symlink("/var/mobile/inside.txt",
                                    dev.root / "var/mobile/Library/Morvane/Evil.theme/dev-link");

    EXPECT_TRUE(plat::device::exists("/var/mobile/inside.txt"));
    // Simply appended to the device's host folder, this path would name the outside file exactly,
    // so the answer has to come from refusing the climb.
    EXPECT_FALSE(plat::device::exists("/../" + outside.filename().string()));
    EXPECT_FALSE(plat::device::readFile("/var/mobile/Library/Morvane/Evil.theme/abs-link"));
    EXPECT_FALSE(plat::device::readFile("/var/mobile/Library/Morvane/Evil.theme/rel-link"));
    // A device-absolute link resolves inside the device, as it would on the device.
    auto viaLink = plat::device::readFile("/var/mobile/Library/Morvane/Evil.theme/dev-link");
    ASSERT_TRUE(viaLink);
    EXPECT_EQ(std::string(viaLink->begin(), viaLink->end()), "device file");
    // The four ".." cancel exactly var, mobile, Library and Morvane, so the path comes down to a
    // name directly in the device's root, where there is no such file.
    EXPECT_FALSE([&] {
        NSString* p = ns::str("/var/mobile/Library/Morvane/../../../../" + outside.filename().string());
        return NSFileManager::defaultManager()->fileExistsAtPath(p);
    }());
    std::filesystem::remove(outside);
}

TEST(DevicePaths, WithoutADeviceEverythingIsMissing) {
    // The environment is shared by the process, so the current one is saved here and put back at
    // the end for the tests that follow.
    plat::sim::Environment before = plat::sim::current();
    plat::sim::Environment none = before;
    // An empty root means no device at all. It must not act as an empty prefix, which would turn
    // "/etc/passwd" into the host's own file.
    none.deviceRoot.clear();
    ASSERT_TRUE(plat::sim::configure(none).ok());
    EXPECT_FALSE(plat::device::exists("/"));
    EXPECT_FALSE(plat::device::readFile("/etc/passwd"));
    EXPECT_FALSE(plat::device::writeFileAtomic("/tmp/x", {}));
    // A folder that cannot be opened is refused, and the environment stays as it was.
    plat::sim::Environment missing = none;
    missing.deviceRoot = "/nonexistent/mv-device";
    auto refused = plat::sim::configure(missing);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("/nonexistent/mv-device"), std::string::npos) << refused.error();
    // The last accepted environment was the one with the empty root, so that is what must still be
    // current.
    EXPECT_EQ(plat::sim::current().deviceRoot, "");
    ASSERT_TRUE(plat::sim::configure(before).ok());
}

// The expected names come from iterating the same host folder and are left unsorted on purpose: a
// listing that sorted its names could differ from them.
TEST(DevicePaths, ListingKeepsTheFileSystemOrder) {
    TempDevice dev;
    for (auto n : {"b.theme", "a.theme", "c.theme"})
        dev.write(std::string("/var/mobile/Library/Morvane/") + n + "/Info.plist", "");
    auto names = plat::device::listDirectory("/var/mobile/Library/Morvane");
    ASSERT_TRUE(names);
    std::vector<std::string> expected;
    for (auto& e : std::filesystem::directory_iterator(dev.root / "var/mobile/Library/Morvane"))
        expected.push_back(e.path().filename().string());
    EXPECT_EQ(*names, expected);
    // A missing folder is a failure, distinct from an empty list.
    EXPECT_FALSE(plat::device::listDirectory("/var/mobile/Library/Brisken"));
}

// Both reads run through the same table, so they must agree on what they refuse and on the reason.
// A path that climbs out gives the same "cannot open" as a missing file, and a limit of 3 refuses
// the 4 bytes of small.txt.
TEST(DeviceFiles, ReadsRefuseWhatIsNoWholeFile) {
    TempDevice dev;
    dev.write("/var/mobile/small.txt", "four");
    std::filesystem::create_directories(dev.root / "var/mobile/folder.plist");
    ASSERT_EQ(mkfifo(dev.host("/var/mobile/pipe.plist").c_str(), 0644), 0);
    const struct {
        const char* path;
        size_t maxBytes;
        const char* reason;  // in the error of both reads
    } cases[] = {
        {"/var/mobile/missing.plist", plat::device::kMaxFileBytes, "cannot open"},
        {"/var/mobile/folder.plist", plat::device::kMaxFileBytes, "folder.plist"},
        {"/var/mobile/small.txt", 3, "too large"},
        {"/../outside", plat::device::kMaxFileBytes, "cannot open"},
    };
    for (const auto& c : cases) {
        auto whole = plat::device::readFile(c.path, c.maxBytes);
        ASSERT_FALSE(whole.ok()) << c.path;
        EXPECT_NE(whole.error().find(c.reason), std::string::npos) << whole.error();
        std::vector<uint8_t> buffer;
        auto into = plat::device::readFileInto(c.path, buffer, c.maxBytes);
        ASSERT_FALSE(into.ok()) << c.path;
        EXPECT_NE(into.error().find(c.reason), std::string::npos) << into.error();
    }
    // A FIFO without a writer neither blocks a read nor passes for a regular file.
    EXPECT_FALSE(plat::device::readFile("/var/mobile/pipe.plist"));
    std::vector<uint8_t> buffer;
    auto fifo = plat::device::readFileInto("/var/mobile/pipe.plist", buffer);
    // Either outcome is accepted for the pipe: an error, or success with zero bytes read.
    EXPECT_TRUE(!fifo.ok() || *fifo == 0);
    // At the limit is fine, for both reads.
    auto exact = plat::device::readFile("/var/mobile/small.txt", 4);
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(std::string(exact->begin(), exact->end()), "four");
    // The buffer is the one already used for the pipe. The call returns the number of bytes read,
    // and the check below takes just that many from the front, so it does not depend on the
    // buffer's size.
    auto into = plat::device::readFileInto("/var/mobile/small.txt", buffer, 4);
    ASSERT_TRUE(into.ok()) << into.error();
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*into)), "four");
}

TEST(DeviceFiles, AnAtomicWriteReplacesTheFileAndKeepsItsMode) {
    TempDevice dev;
    const char* path = "/var/mobile/Library/Preferences/settings.plist";
    ASSERT_TRUE(plat::device::writeFileAtomic(path, bytesOf("first version, the longer one")).ok());
    ::chmod(dev.host(path).c_str(), 0640);
    struct stat before {};
    ::stat(dev.host(path).c_str(), &before);

    // The mode was changed by hand after the first write, so the 0640 found below can't come from
    // a fixed creation mode: the replacement has to take it over from the old file.
    ASSERT_TRUE(plat::device::writeFileAtomic(path, bytesOf("second")).ok());
    auto read = plat::device::readFile(path);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(std::string(read->begin(), read->end()), "second");
    struct stat after {};
    ::stat(dev.host(path).c_str(), &after);
    // The mask drops the file type bits that st_mode also carries and leaves the permission bits
    // with setuid, setgid and sticky.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
    EXPECT_EQ(namesIn(dev.root / "var/mobile/Library/Preferences"), std::vector<std::string>{"settings.plist"});
}

TEST(DeviceFiles, AFailedAtomicWriteLeavesNoTemporaryAndTheOldFile) {
    TempDevice dev;
    // rename() cannot put a file over a folder that holds something.
    std::filesystem::create_directories(dev.root / "var/mobile/taken/inside");
    // The target's parent folder is fine and only the final name is taken, so the failure comes at
    // the rename, when a temporary file may already exist and has to be removed.
    auto over = plat::device::writeFileAtomic("/var/mobile/taken", bytesOf("<plist><true/></plist>"));
    ASSERT_FALSE(over.ok());
    EXPECT_NE(over.error().find("/var/mobile/taken"), std::string::npos) << over.error();
    // "Library" comes with the temporary device and "taken" from this test, so a third name would
    // be a leftover temporary.
    EXPECT_EQ(namesIn(dev.root / "var/mobile"), std::vector<std::string>({"Library", "taken"}));
    EXPECT_TRUE(std::filesystem::is_directory(dev.root / "var/mobile/taken/inside"));
    // Missing parent folders are not created by the write.
    EXPECT_FALSE(plat::device::writeFileAtomic("/var/mobile/no/such/folder/x.plist", bytesOf("x")).ok());
    EXPECT_FALSE(plat::device::writeFileAtomic("/", bytesOf("x")).ok());
}

// The inode number tells the two ways of writing apart: here it stays the same because the
// existing file is truncated and filled again, while an atomic write puts a new file under the
// name.
TEST(DeviceFiles, AnInPlaceWriteKeepsTheFile) {
    TempDevice dev;
    const char* path = "/var/mobile/p.plist";
    ASSERT_TRUE(plat::device::writeFileInPlace(path, bytesOf("a long first version of the file")).ok());
    struct stat before {};
    ::stat(dev.host(path).c_str(), &before);
    ASSERT_TRUE(plat::device::writeFileInPlace(path, bytesOf("short")).ok());
    struct stat after {};
    ::stat(dev.host(path).c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    auto read = plat::device::readFile(path);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(std::string(read->begin(), read->end()), "short");  // truncated: no tail of the old text
}

// Two writers of one process at once: each atomic write has a temporary file of
// its own, so every reader sees one whole version.
TEST(DeviceFiles, ConcurrentAtomicWritersNeverMixTheirFiles) {
    TempDevice dev;
    const char* path = "/var/mobile/shared.plist";
    // The texts differ in both letter and length, so a mixture, a cut-off file and an empty one
    // each fail to match either.
    const std::string a(40000, 'a'), b(60000, 'b');
    // There must be a whole version before the reader starts, because it counts a missing file as
    // bad.
    ASSERT_TRUE(plat::device::writeFileAtomic(path, bytesOf(a)).ok());
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, failedWrites{0};
    auto writer = [&](const std::string& text) {
        for (int i = 0; i < 150; ++i)
            if (!plat::device::writeFileAtomic(path, bytesOf(text)).ok()) ++failedWrites;
    };
    std::thread reader([&] {
        while (!done) {
            auto read = plat::device::readFile(path);
            // A failed read becomes an empty string and so counts as bad: the name must never be
            // absent, even for a moment, while one file replaces another.
            std::string text = read ? std::string(read->begin(), read->end()) : std::string();
            if (text != a && text != b) ++bad;
        }
    });
    std::thread w1(writer, a), w2(writer, b);
    w1.join();
    w2.join();
    // Set after both writers have finished, so the reader covers their whole run of 300 writes,
    // and before the reader is joined, as its loop would otherwise not end.
    done = true;
    reader.join();
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(namesIn(dev.root / "var/mobile"), std::vector<std::string>({"Library", "shared.plist"}));
}

// The state folder as launchd and the tools reach it by the device's host folder:
// a link in its place resolves within the device, a link in a file's place is
// refused, and only a socket standing there itself is taken for one.
TEST(DeviceStateFolder, LinksResolveWithinTheDeviceOrAreRefused) {
    TempDevice dev;
    std::filesystem::path outside = dev.root.string() + "-outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "victim") << "outside";
    const std::string root = dev.root.string();

    // .simulator a link to an outside folder: nothing there is reached, nothing made.
    std::filesystem::create_symlink(outside, dev.root / ".simulator");
    // These calls return a file descriptor, and a negative number stands for failure.
    EXPECT_LT(plat::state::openFolder(root, true), 0);
    EXPECT_LT(plat::state::openFile(root, "launchd.pid", O_WRONLY | O_CREAT | O_TRUNC), 0);
    // Removes the link itself, not the folder it points to, so the outside file is still there for
    // the checks below.
    std::filesystem::remove(dev.root / ".simulator");

    // With the link gone there is no .simulator, so this call has to create it. The descriptor is
    // then passed to openFile() and isSocket(), which look names up inside that folder.
    int folder = plat::state::openFolder(root, true);
    ASSERT_GE(folder, 0);
    std::filesystem::create_symlink(outside / "victim", dev.root / ".simulator/system.log");
    std::filesystem::create_symlink(outside / "victim", dev.root / ".simulator/launchd.sock");
    ASSERT_EQ(::mkfifo((dev.root / ".simulator/launchd.log").c_str(), 0644), 0);
    EXPECT_LT(plat::state::openFile(folder, "system.log", O_WRONLY | O_APPEND | O_CREAT), 0);
    EXPECT_LT(plat::state::openFile(folder, "launchd.log", O_RDONLY), 0);  // a FIFO: refused, never waited on
    EXPECT_FALSE(plat::state::isSocket(folder, "launchd.sock"));
    int pid = plat::state::openFile(folder, "launchd.pid", O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_GE(pid, 0);
    if (pid >= 0) ::close(pid);
    EXPECT_TRUE(std::filesystem::is_regular_file(dev.root / ".simulator/launchd.pid"));
    ::close(folder);
    std::ifstream in(outside / "victim");
    // The append through system.log would have created or changed this file had the link been
    // followed, so its unchanged text confirms the refusal.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "outside");
    // The folder lies beside the device's root, not inside it, so the test removes it itself.
    std::filesystem::remove_all(outside);
}
