/*
 * Checks the hexadecimal scanner, the Unicode symbol test and the UTF-16 length function, with the
 * scan cases held in a local table. The scanner keeps a location between calls: a successful scan
 * moves it past the digits and a failed one leaves it where it was. Locations count UTF-16 units
 * although the text is UTF-8, so many cases use characters whose byte and unit counts differ.
 */
#include "plat/text/scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using plat::text::isUnicodeSymbol;
using plat::text::Scanner;
using plat::text::utf16Length;

namespace {

// The result of a scan whose digits exceed 32 bits: the value saturates instead of wrapping or
// failing.
constexpr std::uint32_t kMax = UINT32_MAX;

// Picks the scanner's skip set for a case: the one it starts with, the Unicode symbols, or none.
enum class Skip { Default, Symbols, Nothing };

struct HexCase {
    const char* text;
    Skip skip;
    // Empty where the scan must fail, which keeps a failure apart from a scanned zero.
    std::optional<std::uint32_t> value;
    std::size_t location;  // after the scan; unchanged (0) on failure
};

TEST(Scanner, ScanHexInt) {
    // A prefix without digits still yields a number: in "0x" the 0 is read and the x left, so the
    // location is 1. An overflowing number is consumed to its last digit: the prefix and 25 digits
    // put the location at 27, before the z.
    const HexCase cases[] = {
        {"FF0000", Skip::Default, 0xFF0000, 6},
        {"0xFF0000", Skip::Default, 0xFF0000, 8},
        {"0X1f", Skip::Default, 0x1F, 4},
        {"ff", Skip::Default, 0xFF, 2},
        {"aBcDeF", Skip::Default, 0xABCDEF, 6},
        {"  ff  ", Skip::Default, 0xFF, 4},
        {"\n\t\xE3\x80\x80"
         "7",
         Skip::Default, 7, 4},  // ideographic space is Zs
        {"$FF0000", Skip::Symbols, 0xFF0000, 7},
        {"+FF", Skip::Symbols, 0xFF, 3},   // '+' is Sm
        {"^`FF", Skip::Symbols, 0xFF, 4},  // Sk
        {"\xE2\x82\xAC"
         "1A",
         Skip::Symbols, 0x1A, 3},  // euro: 3 bytes, 1 unit
        {"\xF0\x9F\x8E\xA8"
         "FF",
         Skip::Symbols, 0xFF, 4},                     // U+1F3A8 So: 2 units
        {" FF", Skip::Symbols, std::nullopt, 0},      // space is not a symbol
        {"#FF0000", Skip::Symbols, std::nullopt, 0},  // '#' is punctuation
        {" FF", Skip::Nothing, std::nullopt, 0},
        {"zz", Skip::Default, std::nullopt, 0},
        {"", Skip::Default, std::nullopt, 0},
        {"   ", Skip::Default, std::nullopt, 0},
        {"x1", Skip::Default, std::nullopt, 0},
        {"-1", Skip::Default, std::nullopt, 0},
        {"\xEF\xBC\xA6\xEF\xBC\xA6", Skip::Default, std::nullopt, 0},  // fullwidth FF
        {"0x", Skip::Default, 0, 1},
        {"0xg", Skip::Default, 0, 1},
        {" 0X ", Skip::Default, 0, 2},
        {"0", Skip::Default, 0, 1},
        {"FFFFFFFF", Skip::Default, 0xFFFFFFFF, 8},
        {"100000000", Skip::Default, kMax, 9},
        {"123456789", Skip::Default, kMax, 9},
        {"0x123456789abcdef0123456789z", Skip::Default, kMax, 27},
        {"00000000000000000000FF", Skip::Default, 0xFF, 22},  // leading zeros never overflow
        {"\xFF"
         "FF",
         Skip::Default, std::nullopt, 0},  // U+FFFD is not white space
        {"\xFF\xC0"
         "FF",
         Skip::Symbols, 0xFF, 4},  // but it is a symbol (So)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Scanner s(c.text);
        // Skip::Default sets nothing, so those cases also test what a new scanner skips.
        if (c.skip == Skip::Symbols) s.setCharactersToBeSkipped(isUnicodeSymbol);
        if (c.skip == Skip::Nothing) s.setCharactersToBeSkipped(nullptr);
        EXPECT_EQ(s.scanHexInt(), c.value);
        EXPECT_EQ(s.location(), c.location);
    }
}

// The second scan skips two spaces, finds no digit and must undo the skipping as well, so the
// location stays at 2. Text other than white space remains, so the scanner is not at its end.
TEST(Scanner, FailureRestoresSkippedCharacters) {
    Scanner s("FF  GG");
    EXPECT_EQ(s.scanHexInt(), 0xFFu);
    EXPECT_EQ(s.location(), 2u);
    EXPECT_EQ(s.scanHexInt(), std::nullopt);
    EXPECT_EQ(s.location(), 2u);
    EXPECT_FALSE(s.isAtEnd());
}

// Each scan resumes where the last one stopped, and the newline is skipped like a space. The
// locations run 2, 4 and 9, the last just after "0x10".
TEST(Scanner, SuccessiveScansAndIsAtEnd) {
    Scanner s(" 1 a\n0x10 \t");
    EXPECT_FALSE(s.isAtEnd());
    EXPECT_EQ(s.scanHexInt(), 1u);
    EXPECT_EQ(s.scanHexInt(), 0xAu);
    EXPECT_EQ(s.scanHexInt(), 0x10u);
    // Only skippable characters remain: at end without moving.
    EXPECT_TRUE(s.isAtEnd());
    EXPECT_EQ(s.location(), 9u);
    // The skip set can change between scans, and isAtEnd() follows it: the space and tab left over
    // now count.
    s.setCharactersToBeSkipped(nullptr);
    EXPECT_FALSE(s.isAtEnd());
}

TEST(Scanner, SetLocationIsInUtf16Units) {
    Scanner s(
        "\xF0\x9F\x8E\xA8"
        "AB");  // U+1F3A8 takes units 0-1
    s.setLocation(2);
    EXPECT_EQ(s.scanHexInt(), 0xABu);
    s.setLocation(1);  // inside the pair: back to its start
    EXPECT_EQ(s.location(), 0u);
    // Unit 3 is the B, so the scan starts in the middle of what was read as 0xAB before.
    s.setLocation(3);
    EXPECT_EQ(s.scanHexInt(), 0xBu);
    s.setLocation(1000);
    EXPECT_EQ(s.location(), 4u);
    EXPECT_TRUE(s.isAtEnd());
}

TEST(Scanner, IsUnicodeSymbol) {
    const char32_t symbols[] = {U'$', U'+',      U'<',      U'=',      U'^',      U'`',         U'|',
                                U'~', U'\u00A9', U'\u20AC', U'\u00B0', U'\u2211', U'\U0001F3A8'};
    // Streaming +c prints the code point as a number, in hexadecimal, when a check fails.
    for (char32_t c : symbols) EXPECT_TRUE(isUnicodeSymbol(c)) << std::hex << +c;
    // Look-alikes of symbols by use, such as '#', '-' and '%', are punctuation in Unicode. The
    // last three values are no characters at all and must give false too.
    const char32_t others[] = {U'#',      U'-', U'%',      U'A',   U'0',     U' ',      U'\n',
                               U'\u00A0', U'_', U'\u00AD', 0xD800, 0x110000, 0xFFFFFFFF};
    for (char32_t c : others) EXPECT_FALSE(isUnicodeSymbol(c)) << std::hex << +c;
}

TEST(Scanner, Utf16Length) {
    // Each malformed byte counts as one replacement character, so the encoded surrogate's three
    // bytes give 3 units. The text is a std::string so that the last row can hold a NUL, which
    // counts as a unit like any other.
    const struct {
        std::string text;
        std::size_t units;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},          // é
        {"\xE2\x82\xAC", 1},      // €
        {"\xF0\x9F\x8E\xA8", 2},  // astral: a surrogate pair
        {"\xFF", 1},              // stray byte: one replacement
        {"\xE2\x82", 2},          // truncated: one per byte
        {"\xED\xA0\x80", 3},      // encoded surrogate is refused
        {"\xC0\x80", 2},          // overlong NUL
        {"\xF4\x90\x80\x80", 4},  // past U+10FFFF
        {std::string("a\0b", 3), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf16Length(c.text), c.units);
        // The scanner decodes the same way: its end location agrees.
        Scanner s(c.text);
        // No text is this long, so the location is clamped to the end, which is the text's length
        // in units.
        s.setLocation(SIZE_MAX);
        EXPECT_EQ(s.location(), c.units);
    }
}

}  // namespace
