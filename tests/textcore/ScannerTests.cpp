/*
 * Exercises hexadecimal scanning with skipped characters, the scanner's cursor, and two free
 * helpers that classify symbols and count UTF-16 units. A successful scan moves the cursor past
 * what it read and the next one goes on from there, so the order of calls within a test matters.
 * Text goes in as UTF-8 while locations count UTF-16 units; the length test ties the two together
 * by comparing the helper's count with the scanner's end location.
 */
#include "plat/text/Scanner.h"

#include <gtest/gtest.h>
#include <mvtest/TextCases.h>

#include <cstdint>
#include <optional>
#include <string>

using plat::text::isUnicodeSymbol;
using plat::text::Scanner;
using plat::text::utf16Length;

namespace {

using textcases::Skip;

TEST(Scanner, ScanHexInt) {
    for (const auto& c : textcases::kHexCases) {
        SCOPED_TRACE(c.text);
        Scanner s(c.text);
        // A case with neither value keeps the scanner's default skipping; nullptr turns skipping
        // off altogether.
        if (c.skip == Skip::Symbols) s.setCharactersToBeSkipped(isUnicodeSymbol);
        if (c.skip == Skip::Nothing) s.setCharactersToBeSkipped(nullptr);
        EXPECT_EQ(s.scanHexInt(), c.value);
        EXPECT_EQ(s.location(), c.location);
        if (c.atEnd) {
            EXPECT_EQ(s.isAtEnd(), *c.atEnd);
        }
    }
}

TEST(Scanner, FailureRestoresSkippedCharacters) {
    Scanner s("FF  GG");
    EXPECT_EQ(s.scanHexInt(), 0xFFu);
    EXPECT_EQ(s.location(), 2u);
    // The scan must pass two spaces to reach the G, yet on failure the location stays at 2 instead
    // of moving to 4.
    EXPECT_EQ(s.scanHexInt(), std::nullopt);
    EXPECT_EQ(s.location(), 2u);
    EXPECT_FALSE(s.isAtEnd());
}

TEST(Scanner, SuccessiveScansAndIsAtEnd) {
    Scanner s(" 1 a\n0x10 \t");
    EXPECT_FALSE(s.isAtEnd());
    EXPECT_EQ(s.scanHexInt(), 1u);
    EXPECT_EQ(s.scanHexInt(), 0xAu);
    EXPECT_EQ(s.scanHexInt(), 0x10u);
    // Only skippable characters remain: at end without moving.
    EXPECT_TRUE(s.isAtEnd());
    // The 0x10 starts at offset 5 and ends before 9; the space and tab after it are not consumed.
    EXPECT_EQ(s.location(), 9u);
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
    s.setLocation(3);
    EXPECT_EQ(s.scanHexInt(), 0xBu);
    // The text is four units long, so 1000 is clamped to 4.
    s.setLocation(1000);
    EXPECT_EQ(s.location(), 4u);
    EXPECT_TRUE(s.isAtEnd());
}

TEST(Scanner, IsUnicodeSymbol) {
    const char32_t symbols[] = {U'$', U'+',      U'<',      U'=',      U'^',      U'`',         U'|',
                                U'~', U'\u00A9', U'\u20AC', U'\u00B0', U'\u2211', U'\U0001F3A8'};
    for (char32_t c : symbols) EXPECT_TRUE(isUnicodeSymbol(c)) << std::hex << +c;
    const char32_t others[] = {U'#',      U'-', U'%',      U'A',   U'0',     U' ',      U'\n',
                               U'\u00A0', U'_', U'\u00AD', 0xD800, 0x110000, 0xFFFFFFFF};
    for (char32_t c : others) EXPECT_FALSE(isUnicodeSymbol(c)) << std::hex << +c;
}

TEST(Scanner, Utf16Length) {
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
        // Clamping turns the largest possible location into the text's length in units.
        s.setLocation(SIZE_MAX);
        EXPECT_EQ(s.location(), c.units);
    }
}

}  // namespace
