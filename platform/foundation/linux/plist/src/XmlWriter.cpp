// Apple's XML plist form: the standard header and DOCTYPE, one tab per level,
// base64 data in 76-column lines, dates to the second in UTC.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "CodecInternal.h"
#include "plat/plist/Codec.h"

namespace plat::plist {

namespace {

constexpr size_t kBase64Line = 76;

void indent(std::string& out, unsigned level) { out.append(level, '\t'); }

// Text that is not UTF-8 (only a caller can make such a value) is written
// with U+FFFD for each bad byte, so that the file stays readable.
std::string sanitized(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length, and 0 marks a byte that cannot start one. The
        // full check follows, since a fitting lead byte says nothing about the bytes after it.
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len && i + len <= s.size() && detail::validUtf8(s.substr(i, len))) {
            out.append(s, i, len);
            i += len;
        } else {
            // Moving on by a single byte lets a valid character right after a bad one survive. A
            // cut-off E2 82 at the end yields two replacement marks.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

void escape(std::string& out, std::string_view text) {
    std::string fixed;
    // `text` now views `fixed`, which is why `fixed` is declared at function level: it has to
    // outlive the loop below.
    if (!detail::validUtf8(text)) text = fixed = sanitized(text);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            // Escaped so that "]]>" cannot appear in the text, where XML forbids it.
            case '>':
                out += "&gt;";
                break;
            case '\t':
            case '\n':
                out.push_back(c);
                break;
            default:
                // The cast matters where char is signed: the bytes of multi-byte characters would
                // be negative and be taken for control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    // XML has no raw form for these (and would turn \r into \n);
                    // a character reference keeps them through our reader.
                    char buf[8];
                    // The longest result, "&#x1F;", needs seven bytes with its terminator.
                    std::snprintf(buf, sizeof buf, "&#x%X;", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
}

// The words for NaN and the infinities are ones that the reader's real() accepts in any letter
// case.
void writeReal(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "nan";
    } else if (std::isinf(d)) {
        out += d > 0 ? "+infinity" : "-infinity";
    } else {
        char buf[32];
        // Without a precision to_chars gives the shortest text that reads back as the same double,
        // so 0.1 is written as "0.1". That form always fits in 32 bytes.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
        out.append(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
    }
}

// Writes one value with its leading tabs and closing newline, so a container only has to call it
// for each child with level + 1. Each getIf() result is dereferenced unchecked because the switch
// has already fixed the type.
void write(std::string& out, const Value& v, unsigned level) {
    indent(out, level);
    switch (v.type()) {
        case Value::Type::Boolean:
            out += *v.getIf<bool>() ? "<true/>" : "<false/>";
            break;
        case Value::Type::Integer: {
            const Integer& i = *v.getIf<Integer>();
            out += "<integer>";
            // With bigUnsigned set the number has to be printed through asUnsigned(), as `value`
            // is the signed view used for the rest.
            out += i.bigUnsigned ? std::to_string(i.asUnsigned()) : std::to_string(i.value);
            out += "</integer>";
            break;
        }
        case Value::Type::Real:
            out += "<real>";
            writeReal(out, *v.getIf<double>());
            out += "</real>";
            break;
        case Value::Type::String:
            out += "<string>";
            escape(out, *v.getIf<std::string>());
            out += "</string>";
            break;
        case Value::Type::Date:
            out += "<date>";
            out += detail::formatDate(v.getIf<Date>()->secondsSince2001);
            out += "</date>";
            break;
        case Value::Type::Data: {
            const auto& bytes = v.getIf<Data>()->bytes;
            if (bytes.empty()) {
                out += "<data></data>";
                break;
            }
            std::string b64;
            detail::appendBase64(b64, bytes.data(), bytes.size());
            out += "<data>\n";
            // A text of 136 characters makes lines of 76 and 60, since append() stops at the end
            // of the string. The lines take the tabs of the <data> tag itself, not one more.
            for (size_t i = 0; i < b64.size(); i += kBase64Line) {
                indent(out, level);
                out.append(b64, i, kBase64Line);
                out.push_back('\n');
            }
            indent(out, level);
            out += "</data>";
            break;
        }
        case Value::Type::Array: {
            const auto& items = *v.getIf<Array>();
            if (items.empty()) {
                out += "<array/>";
                break;
            }
            out += "<array>\n";
            for (const auto& item : items) write(out, item, level + 1);
            indent(out, level);
            out += "</array>";
            break;
        }
        case Value::Type::Dictionary: {
            const auto& dict = *v.getIf<Dictionary>();
            if (dict.empty()) {
                out += "<dict/>";
                break;
            }
            out += "<dict>\n";
            // Pairs come out in the dictionary's own order, which the reader keeps, and are not
            // sorted.
            for (const auto& [key, item] : dict) {
                indent(out, level + 1);
                out += "<key>";
                escape(out, key);
                out += "</key>\n";
                write(out, item, level + 1);
            }
            indent(out, level);
            out += "</dict>";
            break;
        }
    }
    out.push_back('\n');
}

}  // namespace

std::string toXML(const Value& value) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    // Level 0 puts the root value at the left margin, level with <plist> itself.
    write(out, value, 0);
    out += "</plist>\n";
    return out;
}

}  // namespace plat::plist
