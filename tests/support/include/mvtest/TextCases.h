// Cases that the text core and Foundation over it must answer alike: the
// core's suite runs them on the core, Foundation's through the messages that
// device code sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace textcases {

// ---- arithmetic expressions ----------------------------------------------------

struct Valid {
    const char* text;
    double value;
};

inline constexpr Valid kValidExpressions[] = {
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
    // As themes write them.
    {"(1 + 2) * 3 / 2", 4.5},
    {"-(4)", -4},
    {" 7/2 ", 3.5},
    {"60 - 60/4", 45},
};

// Anything but arithmetic, and arithmetic without a finite value.
inline constexpr const char* kRefusedExpressions[] = {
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
    // What the device's NSExpression would call, read or raise on.
    "FUNCTION(1, 'system:', 'ls')",
    "1 +",
    "width",
    "now()",
    "{1, 2}",
    "'a'",
    "1 == 1",
    "SELF",
};

// ---- hexadecimal scans ---------------------------------------------------------

// What is skipped before a scan: white space and newlines (the default), the
// Unicode symbols, or nothing.
enum class Skip { Default, Symbols, Nothing };

struct HexCase {
    const char* text;
    Skip skip;
    std::optional<std::uint32_t> value;
    std::size_t location;                      // after the scan; unchanged (0) on failure
    std::optional<bool> atEnd = std::nullopt;  // after the scan, where it is checked
};

inline constexpr std::uint32_t kHexMax = UINT32_MAX;

inline const HexCase kHexCases[] = {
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
    {"100000000", Skip::Default, kHexMax, 9},
    {"123456789", Skip::Default, kHexMax, 9},
    {"0x123456789abcdef0123456789z", Skip::Default, kHexMax, 27},
    {"00000000000000000000FF", Skip::Default, 0xFF, 22},  // leading zeros never overflow
    {"\xFF"
     "FF",
     Skip::Default, std::nullopt, 0},  // U+FFFD is not white space
    {"\xFF\xC0"
     "FF",
     Skip::Symbols, 0xFF, 4},                    // but it is a symbol (So)
    {"$+ff zz", Skip::Symbols, 0xFF, 4, false},  // a space is no symbol
    {" \n0x1A ", Skip::Default, 0x1A, 6, true},
    {" 1", Skip::Nothing, std::nullopt, 0, false},
    {"\xF0\x9F\x98\x80"
     "A",
     Skip::Symbols, 0xA, 3, true},  // the skipped U+1F600 takes two units
};

}  // namespace textcases
