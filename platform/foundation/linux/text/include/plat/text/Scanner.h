#pragma once
// Scanner over text with Foundation's semantics: positions are UTF-16
// indices, a "characters to be skipped" predicate runs before each scan.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace plat::text {

// General categories Sm, Sc, Sk, So.
bool isUnicodeSymbol(char32_t c);
// White space and newlines: Zs, Zl, Zp, U+0009..U+000D, U+0085.
bool isWhitespaceOrNewline(char32_t c);

// Number of UTF-16 units of the text. Malformed UTF-8 counts one unit per
// replaced byte, the same way Scanner decodes it.
std::size_t utf16Length(std::string_view utf8);

class Scanner {
public:
    using CharPredicate = std::function<bool(char32_t)>;

    // Malformed UTF-8 is decoded with U+FFFD for each offending byte. U+FFFD
    // is a symbol (So), so isUnicodeSymbol as the skip set passes over it.
    explicit Scanner(std::string_view utf8);

    // An empty predicate skips nothing. Default: isWhitespaceOrNewline.
    void setCharactersToBeSkipped(CharPredicate skip);

    // Skips, then reads an optional 0x/0X prefix and ASCII hex digits.
    // Without a digit it fails and leaves the position where it was. Values
    // past 32 bits give UINT32_MAX with all digits consumed. "0x" not followed
    // by a digit reads the 0 alone.
    std::optional<std::uint32_t> scanHexInt();

    // Current position in UTF-16 units.
    std::size_t location() const;
    // Moves to a UTF-16 index; clamped to the end, and an index inside a
    // surrogate pair moves to the start of that pair.
    void setLocation(std::size_t utf16Index);
    // True when nothing but characters to be skipped remains.
    bool isAtEnd() const;

private:
    bool skips(char32_t c) const { return skip_ && skip_(c); }

    std::vector<char32_t> chars_;
    // utf16Offset_[i] is the UTF-16 index of chars_[i]; one extra entry for the end.
    std::vector<std::size_t> utf16Offset_;
    std::size_t pos_ = 0;  // index into chars_
    CharPredicate skip_;
};

}  // namespace plat::text
