/*
 * Checks the arithmetic evaluator with tables of its own: expressions that have a value, text that
 * must be refused, and the caps on nesting and length. Each call takes the whole text and gives an
 * optional number, empty on refusal. Inputs for the caps are built from the evaluator's exported
 * constants, one at the limit and one just over it.
 */
#include "plat/text/expression.h"

#include <gtest/gtest.h>

#include <string>

using plat::text::evaluateArithmetic;
using plat::text::kMaxExpressionBytes;
using plat::text::kMaxExpressionDepth;

namespace {

struct Valid {
    const char* text;
    double value;
};

TEST(Expression, EvaluatesArithmetic) {
    // Some rows pin the grouping: 10-2-3 is 5 only when read from the left, as 10-(2-3) would be
    // 11, and 64/4/2 is 8 rather than 32. Others pin signs after an operator, a bare leading or
    // trailing decimal point, and white space between tokens.
    const Valid cases[] = {
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"-4+10", 6},
        {"--2", 2},
        {"60/4", 15},
        {"7/2", 3.5},
        {" 2 * ( 3 + 4 ) ", 14},
        {"1.5*2", 3},
        {"10-2-3", 5},
        {"64/4/2", 8},
        {"2*-3", -6},
        {"+5", 5},
        {"-(2+3)", -5},
        {"- - -1", -1},
        {".5*4", 2},
        {"5.", 5},
        {"1e3/10", 100},
        {"2.5E-1*4", 1},
        {"\t1\n+\r2\v*\f3", 7},
        {"0", 0},
        {"((((7))))", 7},
        {"1-(-1)", 2},
        {"0/5", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = evaluateArithmetic(c.text);
        // ASSERT ends the test at a refusal, since reading an empty optional on the next line is
        // undefined.
        ASSERT_TRUE(v.has_value());
        EXPECT_DOUBLE_EQ(*v, c.value);
    }
}

TEST(Expression, RefusesAnythingButArithmetic) {
    // Incomplete input, names, calls, format specifiers and comparisons all have to fail as a
    // whole; a valid start such as the 1 in "1 2" earns no partial result.
    const char* cases[] = {
        "",
        " ",
        "1+",
        "+",
        "*2",
        "(1",
        "1)",
        "()",
        "(1+2))",
        "1 2",
        "2**3",
        "1..2",
        "1e",
        "1e+",
        "abc",
        "x",
        "1+x",
        "FUNCTION(1,'x')",
        "SUBQUERY(a,$x,1)",
        "%@",
        "%K",
        "1+%d",
        "1,2",
        "'1'",
        "\"1\"",
        "x=1",
        "1==1",
        "sqrt(4)",
        "inf",
        "nan",
        "0x10",
        "$1",
        "1;2",
        "[1]",
        "1 // 2",
        // Division by zero and overflow are refused so no caller ever sees inf or nan.
        "1/0",
        "0/0",
        "1/(2-2)",
        "-1/0",
        "1e999",
        "1e308*10",
        "-1e308-1e308",
        // Non-ASCII look-alikes: NBSP, fullwidth digit, minus sign.
        "1\xC2\xA0+1",
        "\xEF\xBC\x91",
        "\xE2\x88\x92\x31",
        // Invalid UTF-8.
        "1+\xFF",
        "\xC0\xB1",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(evaluateArithmetic(c).has_value());
    }
}

TEST(Expression, EmbeddedNulIsTrailingGarbage) {
    EXPECT_FALSE(evaluateArithmetic(std::string_view("1+2\0"
                                                     "3",
                                                     5))
                     .has_value());
}

// Wraps `core` in `depth` pairs of parentheses: a depth of 2 gives "((1))".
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
    // Every byte but the last is a minus sign, so the parity of the cap less one decides the
    // result: 3 signs would give -1, 4 would give 1.
    EXPECT_EQ(evaluateArithmetic(s), (kMaxExpressionBytes - 1) % 2 ? -1 : 1);
}

TEST(Expression, InputLengthIsCapped) {
    std::string atCap = "1";
    while (atCap.size() + 2 <= kMaxExpressionBytes) atCap += "+1";
    atCap.resize(kMaxExpressionBytes, ' ');
    auto v = evaluateArithmetic(atCap);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, static_cast<double>((kMaxExpressionBytes + 1) / 2));
    // Trailing space is accepted below the cap, so only the extra byte can cause this refusal.
    EXPECT_FALSE(evaluateArithmetic(atCap + " ").has_value());
    EXPECT_FALSE(evaluateArithmetic(std::string(1 << 20, '1')).has_value());
    std::string mb = "1";
    while (mb.size() < (1u << 20)) mb += "+1";
    // Unlike the long run of digits above, this sum is well formed and finite, 524289, so its
    // length alone is what gets it refused.
    EXPECT_FALSE(evaluateArithmetic(mb).has_value());
}

}  // namespace
