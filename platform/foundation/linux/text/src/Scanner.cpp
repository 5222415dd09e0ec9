/*
 * Classifies Unicode characters and scans decoded text whose positions are given in UTF-16 units.
 * The Scanner constructor decodes the UTF-8 input once into chars_ and fills utf16Offset_ beside
 * it; pos_ then indexes code points, and location and setLocation translate between that index and
 * UTF-16 offsets. isAtEnd and scanHexInt both look past characters accepted by the skip predicate,
 * but of the two only a successful scan moves pos_.
 */
#include "plat/text/Scanner.h"

#include <unicode/uchar.h>

#include <limits>

#include "Utf8.h"

namespace plat::text {

bool isUnicodeSymbol(char32_t c) {
    if (c > 0x10FFFF) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_MATH_SYMBOL:
        case U_CURRENCY_SYMBOL:
        case U_MODIFIER_SYMBOL:
        case U_OTHER_SYMBOL:
            return true;
        default:
            return false;
    }
}

bool isWhitespaceOrNewline(char32_t c) {
    // ICU files these under control characters, so the separator categories below would miss tab,
    // line feed and U+0085.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    if (c > 0x10FFFF) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size();) n += detail::utf16Units(detail::decodeNext(utf8, i));
    return n;
}

Scanner::Scanner(std::string_view utf8) : skip_(isWhitespaceOrNewline) {
    chars_.reserve(utf8.size());
    utf16Offset_.reserve(utf8.size() + 1);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = detail::decodeNext(utf8, i);
        chars_.push_back(c);
        utf16Offset_.push_back(offset);
        offset += detail::utf16Units(c);
    }
    // One entry more than chars_, so the end position has an offset too and location works there.
    utf16Offset_.push_back(offset);
}

void Scanner::setCharactersToBeSkipped(CharPredicate skip) { skip_ = std::move(skip); }

std::size_t Scanner::location() const { return utf16Offset_[pos_]; }

void Scanner::setLocation(std::size_t utf16Index) {
    // First code point whose offset is >= the index; step back if the index
    // falls on the low half of a pair.
    std::size_t lo = 0, hi = chars_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (utf16Offset_[mid] < utf16Index) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // For "a", a surrogate pair and "b" the offsets are 0, 1, 3, 4: index 2 finds 3 and steps back
    // to the pair at 1. An index past the end stays at the end.
    if (lo > 0 && utf16Offset_[lo] > utf16Index) --lo;
    pos_ = lo;
}

bool Scanner::isAtEnd() const {
    for (std::size_t p = pos_; p < chars_.size(); ++p) {
        if (!skips(chars_[p])) return false;
    }
    return true;
}

namespace {

int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

}  // namespace

std::optional<std::uint32_t> Scanner::scanHexInt() {
    const std::size_t saved = pos_;
    std::size_t p = pos_;
    const std::size_t n = chars_.size();
    while (p < n && skips(chars_[p])) ++p;

    // The prefix counts only when a digit follows; otherwise the '0' alone is
    // the number and scanning stops before the 'x'.
    if (p + 2 < n && chars_[p] == '0' && (chars_[p + 1] == 'x' || chars_[p + 1] == 'X') &&
        hexValue(chars_[p + 2]) >= 0) {
        p += 2;
    }

    // The value fits 32 bits before each shift, so 64 bits are enough to notice the overflow.
    std::uint64_t value = 0;
    bool overflow = false;
    const std::size_t digitsStart = p;
    for (int d; p < n && (d = hexValue(chars_[p])) >= 0; ++p) {
        // After an overflow the remaining digits are still consumed: "1FFFFFFFF" yields the 32-bit
        // maximum and the position ends after its last digit.
        if (!overflow) {
            value = (value << 4) | static_cast<std::uint64_t>(d);
            if (value > std::numeric_limits<std::uint32_t>::max()) overflow = true;
        }
    }
    if (p == digitsStart) {
        pos_ = saved;
        return std::nullopt;
    }
    pos_ = p;
    return overflow ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(value);
}

}  // namespace plat::text
