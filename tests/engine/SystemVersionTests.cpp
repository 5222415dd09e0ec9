// The version test as device code makes it: the system version's text, number by number.
#include <morvane/engine/SystemVersion.h>

#include <gtest/gtest.h>

namespace {

namespace engine = morvane::engine;

TEST(SystemVersion, ComparedNumberByNumber) {
    const struct {
        const char* version;
        bool atLeast13;
    } cases[] = {
        {"13.0", true},   {"13", true},
        {"13.0.1", true}, {"14.2.1", true},
        {"100.0", true},  {"13.0b1", true},
        {"12.4", false},  {"12.99", false},
        {"9.3.5", false}, {"1.13", false},
        {"", false},      {"beta", false},
        {" 13.0", false}, {"99999999999999999999999.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::versionAtLeast(ns::str(c.version), 13, 0), c.atLeast13) << '"' << c.version << '"';
    EXPECT_FALSE(engine::versionAtLeast(nullptr, 13, 0));
    // The minor number counts as a number: 13.10 is later than 13.9.
    EXPECT_TRUE(engine::versionAtLeast(ns::str("13.10"), 13, 9));
    EXPECT_FALSE(engine::versionAtLeast(ns::str("13.9"), 13, 10));
}

}  // namespace
