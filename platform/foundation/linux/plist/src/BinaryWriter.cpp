// bplist00 writer. Scalars are stored once however often they occur (keys
// repeat across dictionaries); containers are written where they stand.

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "CodecInternal.h"
#include "plat/plist/Codec.h"

namespace plat::plist {

namespace {

// Big-endian output, high byte first, as BinaryReader's readBE expects. Bits above the given width
// are dropped, so callers pick the width with widthFor or use a full 8 bytes.
void appendBE(std::string& out, uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Smallest of the widths 1, 2, 4 and 8 that holds maxValue: 255 gives 1, 256 gives 2, 65536 gives
// 4. Integer objects can express just powers of two, so 3 is not a result here even though the
// reader accepts it for offsets and references.
unsigned widthFor(uint64_t maxValue) {
    if (maxValue < (1u << 8)) return 1;
    if (maxValue < (1u << 16)) return 2;
    if (maxValue <= 0xFFFFFFFFull) return 4;
    return 8;
}

// The marker's low nibble is the base-2 logarithm of the width, looked up by width in kLog2. For
// example 300 needs 2 bytes and becomes 11 01 2C. An 8-byte integer reads back as signed, so
// values above INT64_MAX must take the 16-byte form in encodeScalar instead.
void appendIntegerObject(std::string& out, uint64_t v) {
    unsigned w = widthFor(v);
    static constexpr uint8_t kLog2[] = {0, 0, 1, 0, 2, 0, 0, 0, 3};
    out.push_back(static_cast<char>(0x10 | kLog2[w]));
    appendBE(out, v, w);
}

void appendMarker(std::string& out, uint8_t kind, uint64_t count) {
    // 15 itself cannot go in the nibble, because 0xF there announces a separate integer object. An
    // array of 14 starts with AE, one of 15 with AF 10 0F.
    if (count < 15) {
        out.push_back(static_cast<char>((kind << 4) | count));
    } else {
        out.push_back(static_cast<char>((kind << 4) | 0x0F));
        appendIntegerObject(out, count);
    }
}

// Decodes UTF-8 leniently: a byte that starts no valid sequence becomes U+FFFD.
void appendUtf16(std::string& out, std::string_view s, uint64_t& units) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t n = s.size(), i = 0;
    // Emits one big-endian code unit and counts it, since the string marker needs the number of
    // units, not bytes.
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
        ++units;
    };
    while (i < n) {
        uint32_t c = p[i], cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0) len = 2;
        else if ((c & 0xF0) == 0xE0) len = 3;
        else if ((c & 0xF8) == 0xF0) len = 4;
        if (len > 1) {
            // The bounds test comes first so that the view stays inside the string. On failure len
            // falls back to 1, so decoding resumes at the very next byte and one bad lead byte
            // cannot swallow good text after it.
            if (i + len <= n && detail::validUtf8(std::string_view(s.data() + i, len))) {
                cp = c & (0x7F >> len);
                for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
            } else {
                len = 1;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            // Code points beyond 16 bits are split into a surrogate pair: U+1F600 leaves 0xF600,
            // whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
}

// Returns marker and payload together. The result doubles as the key for sharing in addScalar, so
// the marker byte is what keeps an integer 1, a real 1.0 and a date of 1 second apart.
std::string encodeScalar(const Value& v) {
    std::string out;
    switch (v.type()) {
        case Value::Type::Boolean:
            out.push_back(*v.getIf<bool>() ? '\x09' : '\x08');
            break;
        case Value::Type::Integer: {
            const Integer& i = *v.getIf<Integer>();
            if (i.bigUnsigned) {
                // Unsigned above INT64_MAX: the 16-byte form with a zero high half.
                out.push_back('\x14');
                appendBE(out, 0, 8);
                appendBE(out, i.asUnsigned(), 8);
            } else if (i.value < 0) {
                // Negative numbers take the full 8 bytes even when small, because the 1, 2 and 4
                // byte forms are read as unsigned: -1 in one byte would come back as 255.
                out.push_back('\x13');
                appendBE(out, static_cast<uint64_t>(i.value), 8);
            } else {
                appendIntegerObject(out, static_cast<uint64_t>(i.value));
            }
            break;
        }
        case Value::Type::Real:
        case Value::Type::Date: {
            double d = v.type() == Value::Type::Real ? *v.getIf<double>() : v.getIf<Date>()->secondsSince2001;
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            out.push_back(v.type() == Value::Type::Real ? '\x23' : '\x33');
            appendBE(out, bits, 8);
            break;
        }
        case Value::Type::Data: {
            const auto& b = v.getIf<Data>()->bytes;
            appendMarker(out, 0x4, b.size());
            out.append(reinterpret_cast<const char*>(b.data()), b.size());
            break;
        }
        case Value::Type::String: {
            const auto& s = *v.getIf<std::string>();
            bool ascii = true;
            for (char c : s) ascii &= static_cast<unsigned char>(c) < 0x80;
            if (ascii) {
                appendMarker(out, 0x5, s.size());
                out += s;
            } else {
                // The text is converted into a buffer first, because the marker with its unit
                // count has to precede the text and the count is known only after conversion.
                std::string units;
                uint64_t count = 0;
                appendUtf16(units, s, count);
                appendMarker(out, 0x6, count);
                out += units;
            }
            break;
        }
        default:
            break;
    }
    return out;
}

// Works in two passes: add flattens the tree into nodes_, where an object's index is its reference
// number, then run writes the nodes in that order, followed by the offset table and trailer. An
// instance serves one run, since nodes_ and unique_ are not cleared and the root must land at
// index 0.
class BinaryWriter {
public:
    std::vector<uint8_t> run(const Value& root) {
        add(root);
        // Sized for the largest index, not the count, so 256 objects still fit one-byte
        // references. It can be computed only once add has collected every node.
        unsigned refSize = widthFor(nodes_.size() - 1);
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        offsets.reserve(nodes_.size());
        for (const Node& n : nodes_) {
            offsets.push_back(out.size());
            if (n.kind == 0) {
                out += n.scalar;
            } else {
                // refs holds keys and values for a dictionary, but its marker counts pairs, hence
                // the halving.
                appendMarker(out, n.kind, n.kind == 0xD ? n.refs.size() / 2 : n.refs.size());
                for (uint64_t r : n.refs) appendBE(out, r, refSize);
            }
        }
        uint64_t tableOffset = out.size();
        // Each object offset is smaller than tableOffset, so a width that holds tableOffset holds
        // them all.
        unsigned offsetSize = widthFor(tableOffset);
        for (uint64_t o : offsets) appendBE(out, o, offsetSize);
        // The 32-byte trailer: six zero bytes, the two widths, then object count, top object and
        // table offset at 8 bytes each. The top object is 0 because add numbers the root before
        // its children.
        out.append(6, '\0');
        out.push_back(static_cast<char>(offsetSize));
        out.push_back(static_cast<char>(refSize));
        appendBE(out, nodes_.size(), 8);
        appendBE(out, 0, 8);
        appendBE(out, tableOffset, 8);
        return std::vector<uint8_t>(out.begin(), out.end());
    }

private:
    struct Node {
        uint8_t kind = 0;  // 0 scalar, 0xA array, 0xD dictionary
        std::string scalar;
        std::vector<uint64_t> refs;
    };

    uint64_t add(const Value& v) {
        if (auto* a = v.getIf<Array>()) {
            // The container claims its index before its children are added, which keeps the root
            // at 0. The references are gathered in a local vector and stored through nodes_[self]
            // afterwards, because the recursive calls grow nodes_ and would invalidate a reference
            // held into it.
            uint64_t self = push(0xA);
            std::vector<uint64_t> refs;
            refs.reserve(a->size());
            for (const auto& item : *a) refs.push_back(add(item));
            nodes_[self].refs = std::move(refs);
            return self;
        }
        if (auto* d = v.getIf<Dictionary>()) {
            uint64_t self = push(0xD);
            std::vector<uint64_t> refs(2 * d->size());
            size_t i = 0;
            // All key references come first, then all value references, the layout readDict relies
            // on. Both loops walk the unchanged dictionary in the same order, so key i and value i
            // stay paired.
            for (const auto& [key, item] : *d) refs[i++] = addScalar(Value(std::string_view(key)));
            for (const auto& [key, item] : *d) refs[i++] = add(item);
            nodes_[self].refs = std::move(refs);
            return self;
        }
        return addScalar(v);
    }

    uint64_t push(uint8_t kind) {
        nodes_.push_back(Node{kind, {}, {}});
        return nodes_.size() - 1;
    }

    uint64_t addScalar(const Value& v) {
        std::string enc = encodeScalar(v);
        // The candidate index is the node about to be appended. If the encoding is already known,
        // the map keeps the earlier index and nothing is added, so a key and an equal string value
        // share one object.
        auto [it, fresh] = unique_.try_emplace(std::move(enc), nodes_.size());
        if (fresh) nodes_.push_back(Node{0, it->first, {}});
        return it->second;
    }

    std::vector<Node> nodes_;
    std::unordered_map<std::string, uint64_t> unique_;
};

}  // namespace

std::vector<uint8_t> toBinary(const Value& value) { return BinaryWriter().run(value); }

std::vector<uint8_t> serialize(const Value& value, Format format) {
    if (format == Format::Binary) return toBinary(value);
    std::string xml = toXML(value);
    return std::vector<uint8_t>(xml.begin(), xml.end());
}

}  // namespace plat::plist
