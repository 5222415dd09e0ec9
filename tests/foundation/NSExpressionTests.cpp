// NSExpression and NSScanner through the messages that device code sends, on
// the same tables of cases as the text core under them.
#include <mvtest/TempDevice.h>
#include <mvtest/TextCases.h>

#include <gtest/gtest.h>

namespace {

// The destructor pops the pool even when a failed ASSERT returns from the test early. Declared
// first in a test, it is destroyed after the other locals.
struct Pool {
    void* token = objc_autoreleasePoolPush();
    ~Pool() { objc_autoreleasePoolPop(token); }
};

id classObject(Class c) { return reinterpret_cast<id>(c); }

// For a refused text the first message returns nil, and the second, sent to nil, gives nil as
// well, so callers see a null result without a separate check.
id expressionValue(const char* text) {
    id e = objc::send<id>(classObject(NSExpression::class_()), "expressionWithFormat:"_sel,
                          static_cast<id>(ns::str(text)));
    return objc::send<id>(e, "expressionValueWithObject:context:"_sel, static_cast<id>(nullptr),
                          static_cast<id>(nullptr));
}

TEST(NSExpressionTest, ArithmeticOnly) {
    Pool pool;
    for (const auto& c : textcases::kValidExpressions) {
        SCOPED_TRACE(c.text);
        auto* n = objc::cast<NSNumber>(expressionValue(c.text));
        ASSERT_NE(n, nullptr);
        EXPECT_DOUBLE_EQ(n->doubleValue(), c.value);
    }
    // Where the device would raise, or run far more than arithmetic: no expression.
    for (const char* text : textcases::kRefusedExpressions) {
        SCOPED_TRACE(text);
        // Checked by direct call and then by message, so both ways in must refuse the text.
        EXPECT_EQ(NSExpression::expressionWithFormat(ns::str(text)), nullptr);
        EXPECT_EQ(expressionValue(text), nullptr);
    }
    EXPECT_EQ(NSExpression::expressionWithFormat(nullptr), nullptr);
}

TEST(NSScannerTest, HexScansAsTheCore) {
    Pool pool;
    id symbols = objc::send<id>(classObject(NSCharacterSet::class_()), "symbolCharacterSet"_sel);
    for (const auto& c : textcases::kHexCases) {
        SCOPED_TRACE(c.text);
        id scanner = objc::send<id>(classObject(NSScanner::class_()), "scannerWithString:"_sel,
                                    static_cast<id>(ns::str(c.text)));
        // A case that asks for neither setting keeps the scanner's default set of skipped
        // characters.
        if (c.skip == textcases::Skip::Symbols) objc::send<void>(scanner, "setCharactersToBeSkipped:"_sel, symbols);
        if (c.skip == textcases::Skip::Nothing)
            objc::send<void>(scanner, "setCharactersToBeSkipped:"_sel, static_cast<id>(nullptr));
        // The 7 is a marker: a failed scan must leave it in place, which value_or(7) below relies
        // on.
        unsigned v = 7;
        bool scanned = objc::send<bool>(scanner, "scanHexInt:"_sel, &v);
        EXPECT_EQ(scanned, c.value.has_value());
        EXPECT_EQ(v, c.value.value_or(7));  // untouched on failure
        EXPECT_EQ(objc::send<unsigned long>(scanner, "scanLocation"_sel), c.location);
        if (c.atEnd) {
            EXPECT_EQ(objc::send<bool>(scanner, "isAtEnd"_sel), *c.atEnd);
        }
    }
}

TEST(NSScannerTest, AFailedScanLeavesTheLocation) {
    Pool pool;
    // "$" and "+" are symbols and are skipped, then "ff" is read from positions 2 and 3, which
    // leaves the location at 4. The space there is neither a symbol nor a hex digit, so the second
    // scan fails and the location stays 4.
    auto scanner = NSScanner::scannerWithString(ns::str("$+ff zz"));
    scanner->setCharactersToBeSkipped(NSCharacterSet::symbolCharacterSet());
    unsigned v = 0;
    ASSERT_TRUE(scanner->scanHexInt(&v));
    v = 7;
    EXPECT_FALSE(scanner->scanHexInt(&v));
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(scanner->scanLocation(), 4u);
    // Nothing scans from nothing: an empty scanner.
    auto empty = NSScanner::scannerWithString(nullptr);
    EXPECT_FALSE(empty->scanHexInt(&v));
    EXPECT_TRUE(empty->isAtEnd());
}

// Each set is tried with one member and one character outside it. "$" belongs to the symbols
// through its Unicode category, currency symbol.
TEST(NSCharacterSetTest, SetsByUnicodeProperty) {
    Pool pool;
    EXPECT_TRUE(NSCharacterSet::symbolCharacterSet()->characterIsMember(U'$'));
    EXPECT_FALSE(NSCharacterSet::symbolCharacterSet()->characterIsMember(U' '));
    EXPECT_TRUE(NSCharacterSet::whitespaceAndNewlineCharacterSet()->characterIsMember(U'\n'));
    EXPECT_FALSE(NSCharacterSet::whitespaceAndNewlineCharacterSet()->characterIsMember(U'x'));
}

}  // namespace
