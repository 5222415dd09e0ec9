/*
 * Checks evaluateArithmetic from outside, by the optional it returns: a value for arithmetic,
 * empty for anything refused. The shared tables in TextCases.h supply the ordinary cases. The
 * other tests build their strings from kMaxExpressionDepth and kMaxExpressionBytes, so they follow
 * the caps when those change.
 */
#include "plat/text/Expression.h"

#include <gtest/gtest.h>
#include <mvtest/TextCases.h>

#include <string>

using plat::text::evaluateArithmetic;
using plat::text::kMaxExpressionBytes;
using plat::text::kMaxExpressionDepth;

namespace {

TEST(Expression, EvaluatesArithmetic) {
    for (const auto& c : textcases::kValidExpressions) {
        SCOPED_TRACE(c.text);
        auto v = evaluateArithmetic(c.text);
        // Ends the whole test at the first refusal, since the next line dereferences the optional.
        ASSERT_TRUE(v.has_value());
        EXPECT_DOUBLE_EQ(*v, c.value);
    }
}

TEST(Expression, RefusesAnythingButArithmetic) {
    for (const char* c : textcases::kRefusedExpressions) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(evaluateArithmetic(c).has_value());
    }
}

TEST(Expression, EmbeddedNulIsTrailingGarbage) {
    // The explicit length 5 takes in the NUL and the 3; without it the view would end at 1+2,
    // which is valid. The literal is split because \03 would read as one octal escape.
    EXPECT_FALSE(evaluateArithmetic(std::string_view("1+2\0"
                                                     "3",
                                                     5))
                     .has_value());
}

// Depth 2 gives ((1)), so the value stays that of the core at any depth.
std::string nested(int depth, const std::string& core = "1") {
    return std::string(depth, '(') + core + std::string(depth, ')');
}

TEST(Expression, NestingDepthIsCapped) {
    auto atCap = evaluateArithmetic(nested(kMaxExpressionDepth));
    ASSERT_TRUE(atCap.has_value());
    EXPECT_EQ(*atCap, 1);
    EXPECT_FALSE(evaluateArithmetic(nested(kMaxExpressionDepth + 1)).has_value());
    EXPECT_FALSE(evaluateArithmetic(nested(10000)).has_value());
    // Depth counts open parentheses, not parentheses seen: siblings are fine.
    std::string siblings;
    for (int i = 0; i < 100; ++i) siblings += "(1)+";
    siblings += nested(kMaxExpressionDepth);
    EXPECT_EQ(evaluateArithmetic(siblings), 101);
}

TEST(Expression, LongSignRunsUseNoStack) {
    // Unary signs fold in a loop; an even run of minus signs cancels out.
    std::string s(kMaxExpressionBytes - 1, '-');
    s += "1";
    ASSERT_EQ(s.size(), kMaxExpressionBytes);
    EXPECT_EQ(evaluateArithmetic(s), (kMaxExpressionBytes - 1) % 2 ? -1 : 1);
}

TEST(Expression, InputLengthIsCapped) {
    std::string atCap = "1";
    while (atCap.size() + 2 <= kMaxExpressionBytes) atCap += "+1";
    atCap.resize(kMaxExpressionBytes, ' ');
    auto v = evaluateArithmetic(atCap);
    ASSERT_TRUE(v.has_value());
    // A cap of 8 would give 1+1+1+1 and one space of padding: four ones, and (8+1)/2 is 4.
    EXPECT_EQ(*v, static_cast<double>((kMaxExpressionBytes + 1) / 2));
    // One more trailing space leaves the sum unchanged, so only the length can cause the refusal.
    EXPECT_FALSE(evaluateArithmetic(atCap + " ").has_value());
    EXPECT_FALSE(evaluateArithmetic(std::string(1 << 20, '1')).has_value());
    std::string mb = "1";
    while (mb.size() < (1u << 20)) mb += "+1";
    EXPECT_FALSE(evaluateArithmetic(mb).has_value());
}

}  // namespace
