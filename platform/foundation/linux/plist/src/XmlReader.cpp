// Reader for the XML plist dialect: a small recursive descent over the bytes.
// It knows the plist elements and nothing else of XML beyond what such files
// carry: the declaration, comments, processing instructions and a DOCTYPE
// (all skipped), the five predefined entities, numeric character references
// and CDATA sections. No entity is ever defined or expanded from the input,
// so the output is bounded by the input size.

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "CodecInternal.h"
#include "plat/plist/Codec.h"

namespace plat::plist {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Deliberately loose: whatever is not a delimiter counts as part of a name. Odd element names are
// turned away later, when tagOf() maps them to Unknown.
bool isNameChar(char c) { return !isSpace(c) && c != '>' && c != '/' && c != '=' && c != '<'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Only `a` is folded to lower case, so `b` must already be lower case. Folding covers ASCII
// letters alone and does not depend on the locale.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

enum class Tag { Dict, Array, Key, String, Integer, Real, True, False, Date, Data, Plist, Unknown };

// Matching is exact and case-sensitive, so "Dict" is Unknown. Switching on the length first leaves
// at most five comparisons per name.
Tag tagOf(std::string_view name) {
    switch (name.size()) {
        case 3:
            if (name == "key") return Tag::Key;
            break;
        case 4:
            if (name == "dict") return Tag::Dict;
            if (name == "real") return Tag::Real;
            if (name == "true") return Tag::True;
            if (name == "date") return Tag::Date;
            if (name == "data") return Tag::Data;
            break;
        case 5:
            if (name == "array") return Tag::Array;
            if (name == "false") return Tag::False;
            if (name == "plist") return Tag::Plist;
            break;
        case 6:
            if (name == "string") return Tag::String;
            break;
        case 7:
            if (name == "integer") return Tag::Integer;
            break;
    }
    return Tag::Unknown;
}

// One forward pass with a single cursor, p_. Control runs from run() to document() to value(),
// which recurses through dict() and array(). Parsing methods return false once fail() has recorded
// a reason, and callers must then return at once, because p_ and their output may be left half
// done. Tag names are views into the input, so the bytes must stay alive until run() returns.
class XmlReader {
public:
    explicit XmlReader(std::span<const uint8_t> in)
        : begin_(reinterpret_cast<const char*>(in.data())), p_(begin_), end_(begin_ + in.size()) {}

    // Meant for one call per reader, since neither the cursor nor the recorded error is reset.
    Result<Value> run() {
        Value out;
        if (!document(out)) {
            std::string msg = "XML plist: ";
            msg += err_;
            msg += " (at byte " + std::to_string(errAt_ - begin_) + ")";
            return Result<Value>::failure(std::move(msg));
        }
        return out;
    }

private:
    bool fail(const char* why) { return fail(why, p_); }
    // Only the first failure is kept, so the innermost cause survives. The constant false result
    // lets callers write "return fail(...)". The position may lie before p_, for example at the
    // start tag of an element that is never closed.
    bool fail(const char* why, const char* at) {
        if (!err_) {
            err_ = why;
            errAt_ = at;
        }
        return false;
    }

    size_t left() const { return static_cast<size_t>(end_ - p_); }
    bool startsWith(std::string_view s) const { return left() >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0; }
    void skipSpace() {
        while (p_ < end_ && isSpace(*p_)) ++p_;
    }

    // Skips up to and including `terminator`.
    bool skipPast(std::string_view terminator, const char* what) {
        // On failure the cursor stays where it was, and the error points just after the opening
        // marker that the caller has already stepped over.
        const char* start = p_;
        std::string_view rest(p_, left());
        size_t at = rest.find(terminator);
        if (at == std::string_view::npos) return fail(what, start);
        p_ += at + terminator.size();
        return true;
    }

    // Whitespace, comments and processing instructions; the DOCTYPE too
    // while still before the root element.
    bool skipMisc(bool prolog) {
        for (;;) {
            skipSpace();
            // Success only means that nothing more can be skipped. The cursor may be at an
            // element, a closing tag, stray text or the end of input, and the caller has to tell
            // these apart.
            if (left() < 2 || *p_ != '<' || (p_[1] != '!' && p_[1] != '?')) return true;
            if (startsWith("<!--")) {
                // The opening marker is passed before the search so that its own dashes cannot
                // serve as the terminator: "<!-->" does not count as a closed comment.
                p_ += 4;
                if (!skipPast("-->", "unclosed comment")) return false;
            } else if (startsWith("<?")) {
                p_ += 2;
                if (!skipPast("?>", "unclosed processing instruction")) return false;
            } else if (prolog && startsWith("<!DOCTYPE")) {
                if (!skipDoctype()) return false;
            } else {
                // A DOCTYPE after the prolog ends up here and is left in place for the caller to
                // reject.
                return true;
            }
        }
    }

    bool skipDoctype() {
        const char* start = p_;
        p_ += 9;
        char quote = 0;
        bool inSubset = false;
        // A '>' ends the DOCTYPE only outside quotes and outside the bracketed subset. In
        // <!DOCTYPE plist [<!ENTITY a "x">]> the first '>' is passed over because inSubset is
        // still set, and the last one ends the scan.
        for (; p_ < end_; ++p_) {
            char c = *p_;
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                inSubset = true;
            } else if (c == ']') {
                inSubset = false;
            } else if (c == '>' && !inSubset) {
                ++p_;
                return true;
            }
        }
        return fail("unclosed DOCTYPE", start);
    }

    bool document(Value& out) {
        // A UTF-8 byte order mark is tolerated. Error offsets still count its three bytes, as they
        // are measured from begin_.
        if (startsWith("\xEF\xBB\xBF")) p_ += 3;
        if (!skipMisc(true)) return false;
        if (p_ == end_) return fail("no root element");
        const char* rootAt = p_;
        std::string_view name;
        bool selfClosing = false;
        if (!startTag(name, selfClosing)) return false;
        if (tagOf(name) != Tag::Plist) return fail("root element is not <plist>", rootAt);
        if (selfClosing) return fail("empty <plist>", rootAt);
        if (!skipMisc(false)) return false;
        // Checked before value(), where startTag() would stop at the slash and report only a
        // malformed tag.
        if (startsWith("</")) return fail("empty <plist>", rootAt);
        if (!value(0, out)) return false;
        if (!skipMisc(false)) return false;
        if (!startsWith("</")) return fail(p_ == end_ ? "unclosed <plist>" : "more than one value in <plist>");
        if (!endTag("plist")) return false;
        if (!skipMisc(false)) return false;
        // Whitespace, comments and processing instructions may follow the root element, but
        // nothing else.
        if (p_ != end_) return fail("content after </plist>");
        return true;
    }

    // At '<': reads the name and skips the attributes.
    bool startTag(std::string_view& name, bool& selfClosing) {
        // On success the cursor is just past '>' and `name` views the input. With selfClosing set
        // there is no content and no closing tag, so the caller must not call text() or endTag().
        if (p_ == end_ || *p_ != '<') return fail(p_ == end_ ? "unexpected end of input" : "expected an element");
        ++p_;
        const char* n = p_;
        while (p_ < end_ && isNameChar(*p_)) ++p_;
        if (p_ == n) return fail("malformed tag");
        name = std::string_view(n, static_cast<size_t>(p_ - n));
        for (;;) {
            skipSpace();
            // n - 1 is the '<', so the error points at the start of the tag and not at the end of
            // input.
            if (p_ == end_) return fail("unclosed tag", n - 1);
            if (*p_ == '>') {
                ++p_;
                selfClosing = false;
                return true;
            }
            if (*p_ == '/') {
                if (left() < 2 || p_[1] != '>') return fail("malformed tag");
                p_ += 2;
                selfClosing = true;
                return true;
            }
            const char* a = p_;
            while (p_ < end_ && isNameChar(*p_)) ++p_;
            // An empty name means a stray '=' or '<' where an attribute should begin. Failing here
            // also guarantees that each round of the loop moves forward.
            if (p_ == a) return fail("malformed attribute");
            skipSpace();
            if (p_ == end_ || *p_ != '=') return fail("malformed attribute");
            ++p_;
            skipSpace();
            if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return fail("malformed attribute");
            // The value runs to the next quote of the same kind, so a '>' or '/' inside it does
            // not end the tag. The length is left() - 1 because the search starts after the
            // opening quote.
            const void* close = std::memchr(p_ + 1, *p_, left() - 1);
            if (!close) return fail("unclosed attribute value");
            p_ = static_cast<const char*>(close) + 1;
        }
    }

    // At "</".
    bool endTag(std::string_view name) {
        const char* at = p_;
        if (!startsWith("</")) return fail("expected a closing tag");
        p_ += 2;
        // This is only a prefix match. The test for '>' after optional spaces completes it: for
        // "dict", the tag </dictionary> passes here and fails at the 'i'.
        if (left() < name.size() || std::memcmp(p_, name.data(), name.size()) != 0)
            return fail("mismatched closing tag", at);
        p_ += name.size();
        skipSpace();
        if (p_ == end_ || *p_ != '>') return fail("mismatched closing tag", at);
        ++p_;
        return true;
    }

    // Character data up to the closing tag of `name`, entities and CDATA
    // decoded, line ends normalized as XML requires.
    bool text(std::string_view name, const char* elementAt, std::string& out) {
        // Clearing first lets callers pass a buffer that still holds the text of an earlier
        // element.
        out.clear();
        for (;;) {
            // Plain stretches are copied in one append; only '<', '&' and carriage returns need a
            // closer look.
            const char* run = p_;
            while (p_ < end_ && *p_ != '<' && *p_ != '&' && *p_ != '\r') ++p_;
            out.append(run, static_cast<size_t>(p_ - run));
            if (p_ == end_) return fail("unclosed element", elementAt);
            char c = *p_;
            // A carriage return becomes a newline and swallows a newline right after it, so
            // "a\r\nb" and "a\rb" both give "a\nb".
            if (c == '\r') {
                out.push_back('\n');
                ++p_;
                if (p_ < end_ && *p_ == '\n') ++p_;
            } else if (c == '&') {
                if (!reference(out)) return false;
            } else if (startsWith("<![CDATA[")) {
                // Nothing in a CDATA section is treated as markup: '&' and '<' are kept as they
                // stand up to the first "]]>". The loop then carries on, so text before and after
                // the section joins into one string.
                p_ += 9;
                std::string_view rest(p_, left());
                size_t at = rest.find("]]>");
                if (at == std::string_view::npos) return fail("unclosed CDATA section");
                for (char d : rest.substr(0, at)) {
                    if (d != '\r') out.push_back(d);
                    else out.push_back('\n');
                }
                p_ += at + 3;
            } else if (startsWith("<!--")) {
                // A comment leaves no trace in the result: "a<!-- x -->b" reads as "ab".
                p_ += 4;
                if (!skipPast("-->", "unclosed comment")) return false;
            } else if (startsWith("</")) {
                if (!endTag(name)) return false;
                // One check over the finished string covers raw bytes, CDATA and decoded
                // references together. It fails the whole element instead of repairing it.
                if (!detail::validUtf8(out)) return fail("invalid UTF-8 in text", elementAt);
                return true;
            } else {
                // Processing instructions land here as well as child elements.
                return fail("element inside text");
            }
        }
    }

    bool reference(std::string& out) {
        const char* at = p_;
        ++p_;
        // The semicolon must be among the 12 bytes after '&'. The bound keeps a stray ampersand
        // from scanning the rest of the input.
        const void* semi = std::memchr(p_, ';', std::min<size_t>(left(), 12));
        if (!semi) return fail("malformed entity reference", at);
        std::string_view ref(p_, static_cast<size_t>(static_cast<const char*>(semi) - p_));
        p_ = static_cast<const char*>(semi) + 1;
        if (ref == "lt") out.push_back('<');
        else if (ref == "gt") out.push_back('>');
        else if (ref == "amp") out.push_back('&');
        else if (ref == "quot") out.push_back('"');
        else if (ref == "apos") out.push_back('\'');
        else if (ref.size() >= 2 && ref[0] == '#') {
            // For "&#x41;" `ref` is "#x41": `first` moves past the 'x', base 16 gives 65, and 'A'
            // is appended. Only a lower-case 'x' marks hexadecimal. The length test above ensures
            // that `first` points inside `ref`.
            uint32_t cp = 0;
            const char* first = ref.data() + 1;
            int base = 10;
            if (*first == 'x') {
                ++first;
                base = 16;
            }
            auto [ptr, ec] = std::from_chars(first, ref.data() + ref.size(), cp, base);
            // The digits must fill the whole reference, and surrogates are refused because UTF-8
            // cannot encode them. Control characters such as "&#x1;" pass, which the XML writer
            // relies on to get them back.
            if (ec != std::errc() || ptr != ref.data() + ref.size() || first == ptr || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                return fail("bad character reference", at);
            detail::appendUtf8(out, cp);
        } else {
            return fail("unknown entity", at);
        }
        return true;
    }

    // Reads one whole element, including its closing tag. `depth` is the number of containers
    // around it, 0 for the value directly inside <plist>.
    bool value(unsigned depth, Value& out) {
        const char* at = p_;
        std::string_view name;
        bool empty = false;
        if (!startTag(name, empty)) return false;
        Tag tag = tagOf(name);
        switch (tag) {
            case Tag::True:
            case Tag::False:
                // Whitespace and comments may stand between the tags, so "<true> </true>" is
                // accepted. Other content makes endTag() fail.
                if (!empty && !(skipMisc(false) && endTag(name))) return false;
                out = Value(tag == Tag::True);
                return true;
            case Tag::Dict:
            case Tag::Array:
                // Tested before descending, which bounds the recursion through dict() and array().
                // Only containers are tested, so a scalar may sit inside the deepest one allowed.
                if (depth >= limits::kMaxDepth) return fail("nested too deeply", at);
                if (empty) {
                    out = tag == Tag::Dict ? Value(Dictionary{}) : Value(Array{});
                    return true;
                }
                return tag == Tag::Dict ? dict(depth, at, out) : array(depth, at, out);
            case Tag::Key:
                return fail("<key> outside <dict>", at);
            case Tag::String: {
                std::string s;
                if (!empty && !text(name, at, s)) return false;
                out = Value(std::move(s));
                return true;
            }
            case Tag::Integer:
            case Tag::Real:
            case Tag::Date:
            case Tag::Data: {
                if (!empty && !text(name, at, scratch_)) return false;
                // text() did not run for a self-closing element, so without this the content of an
                // earlier scalar would be read again. An empty <integer/> or <real/> is then
                // rejected by its parser.
                if (empty) scratch_.clear();
                return scalar(tag, at, out);
            }
            case Tag::Plist:
                return fail("nested <plist>", at);
            case Tag::Unknown:
                return fail("unknown element", at);
        }
        return fail("unknown element", at);
    }

    // Converts the text that value() has just left in scratch_, so it must run before another
    // scalar is read. Data goes to the decoder untrimmed; the other kinds lose surrounding
    // whitespace first.
    bool scalar(Tag tag, const char* at, Value& out) {
        if (tag == Tag::Data) {
            auto bytes = detail::decodeBase64(scratch_);
            if (!bytes) return fail("bad base64 in <data>", at);
            out = Value::data(std::move(*bytes));
            return true;
        }
        std::string_view s = trim(scratch_);
        if (tag == Tag::Integer) {
            Integer i;
            if (!integer(s, i)) return fail("bad <integer>", at);
            out = Value(i);
        } else if (tag == Tag::Real) {
            double d;
            if (!real(s, d)) return fail("bad <real>", at);
            out = Value(d);
        } else {
            auto d = detail::parseDate(s);
            if (!d) return fail("bad <date>", at);
            out = Value::date(*d);
        }
        return true;
    }

    // Sign and magnitude are read apart, so one unsigned parse covers the range from -2^63 to 2^64
    // - 1. A sign may precede a hexadecimal prefix: "-0x10" gives -16.
    static bool integer(std::string_view s, Integer& out) {
        bool negative = false;
        if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
            negative = s[0] == '-';
            s.remove_prefix(1);
        }
        int base = 10;
        // The length test leaves a bare "0x" to the decimal parse, which stops at the 'x' and
        // fails.
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            s.remove_prefix(2);
        }
        if (s.empty()) return false;
        uint64_t magnitude = 0;
        // For an unsigned target from_chars takes no sign, so "+-5" is refused, as are trailing
        // characters and magnitudes of 2^64 or more.
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
        if (ec != std::errc() || ptr != s.data() + s.size()) return false;
        if (negative) {
            constexpr uint64_t kMinMagnitude = uint64_t(1) << 63;
            if (magnitude > kMinMagnitude) return false;
            // The subtraction wraps in unsigned arithmetic, so a magnitude of 2^63 becomes the
            // lowest int64_t without negating a signed value that has no positive counterpart.
            out = Integer{static_cast<int64_t>(0 - magnitude), false};
        } else {
            out = Integer::fromUnsigned(magnitude);
        }
        return true;
    }

    static bool real(std::string_view s, double& out) {
        std::string_view body = s;
        bool negative = false;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            negative = body[0] == '-';
            body.remove_prefix(1);
        }
        if (equalsIgnoreCase(body, "nan")) {
            // A sign in front of "nan" is accepted and dropped.
            out = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        if (equalsIgnoreCase(body, "inf") || equalsIgnoreCase(body, "infinity")) {
            out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            return true;
        }
        // from_chars would take a minus sign and its own infinity and NaN spellings. Demanding a
        // digit or a point here rejects forms such as "+-1" and "nan(1)".
        if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) return false;
        auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
        if (ptr != body.data() + body.size()) return false;
        if (ec == std::errc::result_out_of_range) {
            // from_chars leaves `out` alone here: give the limit the text tends to.
            size_t e = body.find_first_of("eE");
            bool tiny = e != std::string_view::npos
                            ? (e + 1 < body.size() && body[e + 1] == '-')
                            : body.find_first_not_of("0.") != std::string_view::npos &&
                                  body.substr(0, body.find('.')).find_first_not_of('0') == std::string_view::npos;
            // So "1e400" reads as infinity and "1e-400" as zero; neither is an error.
            out = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        } else if (ec != std::errc()) {
            return false;
        }
        // The sign goes on last, so "-0" stays negative zero and "-1e400" becomes negative
        // infinity.
        if (negative) out = -out;
        return true;
    }

    // `at` is the <dict> start tag, used to report a missing end. Pairs are collected in file
    // order, and repeated keys are settled only at the end by fromEntries(), where the last value
    // wins.
    bool dict(unsigned depth, const char* at, Value& out) {
        std::vector<Dictionary::Entry> entries;
        std::string key;
        for (;;) {
            if (!skipMisc(false)) return false;
            if (p_ == end_) return fail("unclosed <dict>", at);
            if (startsWith("</")) {
                if (!endTag("dict")) return false;
                break;
            }
            if (*p_ != '<') return fail("text inside <dict>");
            const char* keyAt = p_;
            std::string_view name;
            bool empty = false;
            if (!startTag(name, empty)) return false;
            if (tagOf(name) != Tag::Key) return fail("expected <key> in <dict>", keyAt);
            if (empty) key.clear();
            else if (!text(name, keyAt, key)) return false;
            if (!skipMisc(false)) return false;
            if (p_ == end_) return fail("unclosed <dict>", at);
            if (startsWith("</")) return fail("<key> without a value", keyAt);
            if (*p_ != '<') return fail("text inside <dict>");
            // Catches two keys in a row, or a last key in the middle of a broken pair, and blames
            // the key that lacks its value. Without it value() would report a <key> outside a
            // <dict>. Other spellings of the tag still fail there.
            if (startsWith("<key>") || startsWith("<key/>") || startsWith("<key ")) {
                return fail("<key> without a value", keyAt);
            }
            // The placeholder goes in first so that the value is parsed in place. The reference to
            // back() holds during the recursion because nested dictionaries fill vectors of their
            // own and this one grows only on the next round.
            entries.emplace_back(std::move(key), Value(false));
            // A moved-from string has an unspecified value, so it is replaced before its next use.
            key = std::string();
            if (!value(depth + 1, entries.back().second)) return false;
        }
        out = Value(Dictionary::fromEntries(std::move(entries)));
        return true;
    }

    bool array(unsigned depth, const char* at, Value& out) {
        Array items;
        for (;;) {
            if (!skipMisc(false)) return false;
            if (p_ == end_) return fail("unclosed <array>", at);
            if (startsWith("</")) {
                if (!endTag("array")) return false;
                break;
            }
            if (*p_ != '<') return fail("text inside <array>");
            // Same scheme as in dict(): add a placeholder, then parse into it while `items` does
            // not grow.
            items.emplace_back(false);
            if (!value(depth + 1, items.back())) return false;
        }
        out = Value(std::move(items));
        return true;
    }

    // Stays fixed as the base for the byte offset in error messages.
    const char* begin_;
    const char* p_;
    const char* end_;
    // Null means no failure so far. It holds string literals, so nothing is copied or freed.
    const char* err_ = nullptr;
    const char* errAt_ = nullptr;
    // Shared by all scalars to reuse its storage. That works because they cannot nest, and
    // scalar() consumes the text before the next element is read.
    std::string scratch_;
};

}  // namespace

Result<Value> parseXML(std::span<const uint8_t> bytes) {
    // Input of exactly the limit is still accepted.
    if (bytes.size() > limits::kMaxInputBytes) return Result<Value>::failure("XML plist: input too large");
    return XmlReader(bytes).run();
}

}  // namespace plat::plist
