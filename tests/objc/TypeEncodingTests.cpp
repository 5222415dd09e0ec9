// The runtime's reader of type encodings, which the message check and the hooking
// library share: what it skips, what it keeps, and what it refuses.
#include <objc/TypeEncoding.h>
#include <objc/runtime.h>

#include <gtest/gtest.h>

TEST(TypeEncoding, NormalizedForComparison) {
    const struct {
        const char* types;
        const char* normalized;
    } cases[] = {
        {"v24@0:8@16", "v@:@"},
        {"@\"NSString\"16@0:8", "@@:"},
        // Struct names keep their letters (and digits), so different structs never compare equal.
        {"v48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}"},
        {"v@:{Rx=d}", "v@:{Rx=d}"},
        {"v@:{R2D2=d}", "v@:{R2D2=d}"},
        // Every qualifier, the atomic one included; offsets with a sign.
        {"Vv@:r*n^iN^io^iO@R@Ai", "v@:*^i^i^i@@i"},
        {"i-8@0:8i+16", "i@:i"},
        // long is the 64-bit type; field names go, class names go, a block stays a block.
        {"l@:L", "q@:Q"},
        {"v@:{P=\"x\"d\"y\"d}@\"NSArray\"@?<v@?>", "v@:{P=dd}@@?"},
        // Arrays keep their length and bitfields their width, which offsets do not.
        {"v@:[4i]{F=b1b7}", "v@:[4i]{F=b1b7}"},
        {"^{Opaque}@:^(U=if)^^?", "^{Opaque}@:^(U=if)^^?"},
        // Not encodings: kept as they stand, so they match nothing else.
        {"v@:{Open=i", "v@:{Open=i"},
        {"v@:!", "v@:!"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(objc::normalizeEncoding(c.types), c.normalized) << c.types;
    EXPECT_NE(objc::normalizeEncoding("v@:{Rx=d}"), objc::normalizeEncoding("v@:{x=d}"));
}

TEST(TypeEncoding, TypesReadAsTrees) {
    objc::encoding::Type t;
    const char* rest = objc::encoding::readType("r^{Link=\"next\"^{Link}\"cells\"[3i]}16@", t);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "@");
    ASSERT_EQ(t.code, '^');
    const auto& link = t.members.at(0);
    EXPECT_EQ(link.code, '{');
    EXPECT_EQ(link.name, "Link");
    ASSERT_EQ(link.members.size(), 2u);
    EXPECT_TRUE(link.members[0].members.at(0).incomplete);
    EXPECT_EQ(link.members[1].code, '[');
    EXPECT_EQ(link.members[1].count, 3u);
    EXPECT_EQ(link.members[1].members.at(0).code, 'i');
    // Malformed texts read as nothing, whatever is cut off.
    for (const char* bad : {"{Open=i", "@\"Unterminated", "@?<v@?", "[4i", "[i]", "b", "!", "", "^", "r"})
        EXPECT_EQ(objc::encoding::readType(bad, t), nullptr) << bad;
    EXPECT_FALSE(objc::encoding::readSignature("v@:(U=if").has_value());
    EXPECT_EQ(objc::encoding::readSignature("v24@0:8@16")->size(), 4u);  // result, self, _cmd, one argument
}
