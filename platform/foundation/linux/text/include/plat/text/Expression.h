#pragma once
// Arithmetic-only evaluator for layout expressions taken from theme files.
//
// Theme text is outside input, so nothing but arithmetic may ever run:
// numbers, + - * /, unary sign, parentheses and ASCII white space. Anything
// else (identifiers, calls, format specifiers, quotes, commas, ...) is refused.

#include <cstddef>
#include <optional>
#include <string_view>

namespace plat::text {

// Longest input accepted, in bytes; longer input is refused unread.
inline constexpr std::size_t kMaxExpressionBytes = 4096;
// Deepest parenthesis nesting accepted.
inline constexpr int kMaxExpressionDepth = 64;

// Returns the value, or nullopt when the text is not a well-formed
// arithmetic expression. Every result is finite: division by zero, overflow
// to infinity and literals out of double range are refused, so callers never
// see inf or nan.
std::optional<double> evaluateArithmetic(std::string_view utf8);

}  // namespace plat::text
