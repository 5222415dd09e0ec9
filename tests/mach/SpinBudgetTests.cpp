// How long a waiter looks before it sleeps: full while its waits are short, none
// soon after they turn long (a device at rest must not spin), full again at once
// when a short wait shows an exchange under way.
#include <plat/mach/SpinBudget.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using plat::mach::wire::SpinBudget;

constexpr uint64_t kFull = SpinBudget::kMaxNs;
constexpr uint64_t kShort = 3000;      // an answer a looking waiter catches
constexpr uint64_t kLong = 8333333;    // a run loop's wait for its next 120 Hz frame
constexpr uint64_t kEdge = 2 * kFull;  // still one a look nearly caught

struct Case {
    std::string what;
    std::vector<uint64_t> waits;
    uint64_t expected;
};

TEST(SpinBudget, LooksWhileWaitsAreShortAndStopsSoonAfterTheyAreNot) {
    const std::vector<Case> cases = {
        {"a fresh waiter looks in full", {}, kFull},
        {"short waits keep the full look", {kShort, kShort, kShort, kShort, kShort}, kFull},
        {"a wait of twice the look still counts as short", {kLong, kLong, kLong, kLong, kEdge}, kFull},
        {"a few long waits in a row are forgiven", {kLong, kLong, kLong}, kFull},
        {"the next one halves the look", {kLong, kLong, kLong, kLong}, kFull / 2},
        {"and each further one halves it again", {kLong, kLong, kLong, kLong, kLong}, kFull / 4},
        {"just past twice the look is long", {kEdge + 1, kEdge + 1, kEdge + 1, kEdge + 1}, kFull / 2},
        {"a short wait between long ones starts their count again",
         {kLong, kLong, kLong, kShort, kLong, kLong, kLong},
         kFull},
        {"a short wait restores the full look after it decayed",
         {kLong, kLong, kLong, kLong, kLong, kLong, kShort},
         kFull},
    };
    for (const Case& c : cases) {
        SpinBudget b;
        for (uint64_t w : c.waits) b.ended(w);
        EXPECT_EQ(b.ns(), c.expected) << c.what;
    }
}

TEST(SpinBudget, AWaiterAtRestStopsLookingWithinAHandfulOfWaitsAndStaysStopped) {
    SpinBudget b;
    int waits = 0;
    while (b.ns() > 0 && waits < 64) {
        b.ended(kLong);
        ++waits;
    }
    EXPECT_EQ(b.ns(), 0u);
    EXPECT_LE(waits, 10) << "long waits before a waiter at rest stops looking";
    for (int i = 0; i < 100; ++i) b.ended(kLong);
    EXPECT_EQ(b.ns(), 0u);
    b.ended(kShort);
    EXPECT_EQ(b.ns(), kFull);
}

}  // namespace
