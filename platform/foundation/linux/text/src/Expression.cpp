/*
 * Evaluates an arithmetic expression given as text and yields a double, or no value when the text
 * is malformed, too long, nested too deeply or leaves the finite range. evaluateArithmetic checks
 * the size and hands the text to a one-shot Parser, whose run starts at expr and descends through
 * term and unary to primary and number. The grammar methods share the cursor i_, and a failure at
 * the bottom is passed up by each caller, so no partial result gets out.
 */
#include "plat/text/Expression.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace plat::text {
namespace {

// Recursive descent over
//   expr    := term (('+' | '-') term)*
//   term    := unary (('*' | '/') unary)*
//   unary   := ('+' | '-')* primary
//   primary := number | '(' expr ')'
// Only '(' recurses, and it is bounded by kMaxExpressionDepth; sign runs
// are folded in a loop so "----...-1" costs no stack.
class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    std::optional<double> run() {
        auto v = expr();
        if (!v) return std::nullopt;
        // Trailing blanks are allowed, but "1 2" leaves the cursor on the 2 and is rejected below.
        skipSpace();
        if (i_ != s_.size()) return std::nullopt;  // trailing garbage
        return v;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipSpace() {
        while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
    }
    // Peeks the next significant character, 0 at the end.
    char peek() {
        // Moves the cursor past blanks but not past the character returned, so callers advance i_
        // themselves.
        skipSpace();
        return i_ < s_.size() ? s_[i_] : '\0';
    }

    static std::optional<double> finite(double v) {
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    }

    std::optional<double> expr() {
        auto lhs = term();
        if (!lhs) return std::nullopt;
        for (;;) {
            char op = peek();
            if (op != '+' && op != '-') return lhs;
            ++i_;
            auto rhs = term();
            if (!rhs) return std::nullopt;
            // Folding into lhs makes the operators left-associative: "8-3-2" gives 5, then 3.
            lhs = finite(op == '+' ? *lhs + *rhs : *lhs - *rhs);
            if (!lhs) return std::nullopt;
        }
    }

    std::optional<double> term() {
        auto lhs = unary();
        if (!lhs) return std::nullopt;
        for (;;) {
            char op = peek();
            if (op != '*' && op != '/') return lhs;
            ++i_;
            auto rhs = unary();
            if (!rhs) return std::nullopt;
            // Catches -0.0 as well, since it compares equal to 0.0.
            if (op == '/' && *rhs == 0.0) return std::nullopt;
            lhs = finite(op == '*' ? *lhs * *rhs : *lhs / *rhs);
            if (!lhs) return std::nullopt;
        }
    }

    std::optional<double> unary() {
        bool negative = false;
        for (char c = peek(); c == '+' || c == '-'; c = peek()) {
            if (c == '-') negative = !negative;
            ++i_;
        }
        auto v = primary();
        if (!v) return std::nullopt;
        return negative ? -*v : *v;
    }

    std::optional<double> primary() {
        char c = peek();
        if (c == '(') {
            // depth_ counts the brackets open at this moment, not in total, so "(1)+(2)" never
            // takes it above 1.
            if (depth_ >= kMaxExpressionDepth) return std::nullopt;
            ++i_;
            ++depth_;
            auto v = expr();
            --depth_;
            if (!v || peek() != ')') return std::nullopt;
            ++i_;
            return v;
        }
        return number();
    }

    // digits [ '.' digits* ] | '.' digits, then an optional e[+-]digits.
    // The span is validated here so from_chars never sees "inf", "nan" or hex.
    std::optional<double> number() {
        // peek has already skipped blanks, so the span starts at the number itself; a blank inside
        // it ends the number.
        const std::size_t start = i_;
        std::size_t intDigits = 0, fracDigits = 0;
        while (i_ < s_.size() && isDigit(s_[i_])) ++i_, ++intDigits;
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            while (i_ < s_.size() && isDigit(s_[i_])) ++i_, ++fracDigits;
        }
        // Rejects a lone "." and also the case where no number stands here, such as an operator or
        // a closing bracket.
        if (intDigits + fracDigits == 0) return std::nullopt;
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            std::size_t j = i_ + 1;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
            std::size_t expDigits = 0;
            while (j < s_.size() && isDigit(s_[j])) ++j, ++expDigits;
            if (expDigits == 0) return std::nullopt;  // "1e" or "1e+" is malformed
            i_ = j;
        }
        double v = 0;
        const char* first = s_.data() + start;
        const char* last = s_.data() + i_;
        auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
        if (ec != std::errc() || end != last) return std::nullopt;  // out of double range
        return finite(v);
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

}  // namespace

std::optional<double> evaluateArithmetic(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > kMaxExpressionBytes) return std::nullopt;
    return Parser(utf8).run();
}

}  // namespace plat::text
