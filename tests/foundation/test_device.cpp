/*
 * Checks how device paths are turned into files under a temporary root and which ones are refused.
 * The cases go from cleaning the path text, through links met on disk, to reading, writing and
 * listing. The plat::device calls take no root argument, so the root is state shared by the whole
 * process, and tests that need files build a TempDevice first. Refused or missing paths show up as
 * false or an empty result.
 */
#include <TempDevice.h>

#include <gtest/gtest.h>

#include <unistd.h>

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
        // A ".." removes the component before it: /var/./mobile/../root loses "." and then
        // "mobile", leaving /var/root. With nothing left to remove the path is refused, not held
        // at "/" as POSIX does, so /var/../.. fails on its second "..".
        auto got = plat::device::normalize(c.in);
        if (c.out) {
            ASSERT_TRUE(got) << c.in;
            EXPECT_EQ(*got, c.out) << c.in;
        } else {
            EXPECT_FALSE(got) << c.in;
        }
    }
}

TEST(DevicePaths, NothingOutsideTheDeviceIsReachable) {
    TempDevice dev;
    // A host file beside the device, and links inside the device that point at it.
    auto outside = dev.root.parent_path() / ("outside-" + dev.root.filename().string());
    std::ofstream(outside) << "host secret";
    dev.write("/var/mobile/inside.txt", "device file");
    std::filesystem::create_directories(dev.root / "var/mobile/Library/Morvane/Evil.theme");
    std::filesystem::create_symlink(outside, dev.root / "var/mobile/Library/Morvane/Evil.theme/abs-link");
    std::filesystem::create_symlink("../../../../../../../../" + outside.filename().string(),
                                    dev.root / "var/mobile/Library/Morvane/Evil.theme/rel-link");
    // The host would look up this absolute target from its own root, so the link has to be
    // resolved by the device code.
    std::filesystem::create_symlink("/var/mobile/inside.txt",
                                    dev.root / "var/mobile/Library/Morvane/Evil.theme/dev-link");

    EXPECT_TRUE(plat::device::exists("/var/mobile/inside.txt"));
    EXPECT_FALSE(plat::device::exists("/../" + outside.filename().string()));
    EXPECT_FALSE(plat::device::readFile("/var/mobile/Library/Morvane/Evil.theme/abs-link"));
    EXPECT_FALSE(plat::device::readFile("/var/mobile/Library/Morvane/Evil.theme/rel-link"));
    // A device-absolute link resolves inside the device, as it would on the device.
    auto viaLink = plat::device::readFile("/var/mobile/Library/Morvane/Evil.theme/dev-link");
    ASSERT_TRUE(viaLink);
    EXPECT_EQ(std::string(viaLink->begin(), viaLink->end()), "device file");
    EXPECT_FALSE([&] {
        // The four ".." cancel the four directories, leaving the outside file's name directly
        // under the device root, where no such file exists.
        NSString* p = ns::str("/var/mobile/Library/Morvane/../../../../" + outside.filename().string());
        return NSFileManager::defaultManager()->fileExistsAtPath(p);
    }());
    std::filesystem::remove(outside);
}

TEST(DevicePaths, WithoutADeviceEverythingIsMissing) {
    plat::device::clearRoot();
    EXPECT_FALSE(plat::device::exists("/"));
    EXPECT_FALSE(plat::device::readFile("/etc/passwd"));
    EXPECT_FALSE(plat::device::writeFileAtomic("/tmp/x", {}));
}

TEST(DevicePaths, ListingKeepsTheFileSystemOrder) {
    TempDevice dev;
    for (auto n : {"b.theme", "a.theme", "c.theme"})
        dev.write(std::string("/var/mobile/Library/Morvane/") + n + "/Info.plist", "");
    auto names = plat::device::listDirectory("/var/mobile/Library/Morvane");
    ASSERT_TRUE(names);
    std::vector<std::string> expected;
    // Iteration order is unspecified, so the expected names come from the same directory instead
    // of a fixed or sorted list.
    for (auto& e : std::filesystem::directory_iterator(dev.root / "var/mobile/Library/Morvane"))
        expected.push_back(e.path().filename().string());
    EXPECT_EQ(*names, expected);
    // A missing directory gives no list at all, which callers can tell from an empty one.
    EXPECT_FALSE(plat::device::listDirectory("/var/mobile/Library/Brisken"));
}
