// Outside input that must be refused with a one-line reason, never a crash,
// a hang or an unbounded allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Support.h"

namespace {

using namespace plisttest;
using Bytes = std::vector<uint8_t>;

// Builds broken property lists and expects parse to refuse each one with a short reason. Binary
// input comes from assemble, which lays out header, objects, offset table and trailer, and takes
// from this struct the trailer fields that are meant to lie; patched then changes a single byte
// where that isn't enough. XML input is plain text, mostly wrapped by xmlDoc. badCases gathers the
// inputs and one test runs them all, while the remaining tests cover the depth limit, each cut-off
// prefix of a valid file, and input over the size limit.
struct Trailer {
    // offsetSize sets both the width of the table entries that assemble writes and the width the
    // trailer claims. refSize sets only the claim, so the references inside the objects must
    // already be written that wide.
    uint8_t offsetSize = 1, refSize = 1;
    uint64_t numObjects = 0, top = 0, tableOffset = 0;  // 0: computed
};

// bplist00 from raw objects (1-byte refs unless told otherwise).
Bytes assemble(const std::vector<Bytes>& objects, Trailer t = {}) {
    Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
        // Offsets count from the start of the file, so the first object is at 8.
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    uint64_t table = out.size();
    for (uint64_t off : offsets)
        for (int i = t.offsetSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(off >> (8 * i)));
    Bytes trailer(32, 0);
    trailer[6] = t.offsetSize;
    trailer[7] = t.refSize;
    // Writes eight bytes, highest first, so 5 ends up in the last of them.
    auto put = [&](int at, uint64_t v) {
        for (int i = 0; i < 8; ++i) trailer[at + i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
    };
    // Zero asks for the true count, so a trailer that claims no objects can't be made this way;
    // the "no objects" case patches the byte afterwards. The table offset below works the same.
    put(8, t.numObjects ? t.numObjects : objects.size());
    put(16, t.top);
    put(24, t.tableOffset ? t.tableOffset : table);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// One byte changed, counted from the end (the trailer is the last 32).
Bytes patched(Bytes b, long fromEnd, uint8_t value) {
    // fromEnd is negative: -1 is the last byte, -17 the low byte of the object count, -26 the
    // offset size, and -33 the last byte of the offset table. Adding it to the unsigned size wraps
    // around to the right index.
    b[b.size() + fromEnd] = value;
    return b;
}

// Takes the length from the view, so zero bytes inside the text are kept, as the "other binary
// version" case needs.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string xmlDoc(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + std::string(body) + "</plist>\n";
}

// Three levels give object 0 holding 1, object 1 holding 2, and object 2 empty, so depth counts
// the innermost array too.
Bytes nestedBinaryArrays(size_t depth) {
    // Object i is an array holding object i+1; 4-byte refs and offsets.
    std::vector<Bytes> objects;
    for (size_t i = 0; i < depth; ++i) {
        if (i + 1 == depth) {
            objects.push_back({0xA0});
        } else {
            // Two bytes would not do: the deepest case has 100000 objects, and 16 bits end at
            // 65535.
            uint32_t next = static_cast<uint32_t>(i + 1);
            objects.push_back({0xA1, uint8_t(next >> 24), uint8_t(next >> 16), uint8_t(next >> 8), uint8_t(next)});
        }
    }
    // Each object but the last takes 5 bytes, so the deepest case has offsets near 500000, which
    // need the wide table entries too.
    return assemble(objects, {4, 4, 0, 0, 0});
}

std::string nestedXmlArrays(size_t depth) {
    std::string body;
    for (size_t i = 0; i < depth; ++i) body += "<array>";
    for (size_t i = 0; i < depth; ++i) body += "</array>";
    return xmlDoc(body);
}

// A case without a reason only has to be refused, whichever check gets there first.
struct BadCase {
    const char* name;
    Bytes input;
    const char* reason = nullptr;  // part of the message, where it matters which check refused
};

std::vector<BadCase> badCases() {
    // A sound file that the next two cases cut. Since the trailer is found from the end, losing
    // even one byte shifts every field in it.
    Bytes valid = toBinary(dict({{"key", array({1, "two", 3.0})}}));
    Bytes truncated(valid.begin(), valid.end() - 1);
    Bytes halved(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
    Bytes offsetIntoTrailer = assemble({{0x10, 0x01}});
    // The object takes bytes 8 and 9, so byte 10 is its entry in the table. The file has 43 bytes,
    // and the new offset 39 points into the trailer, which starts at 11.
    offsetIntoTrailer[10] = static_cast<uint8_t>(offsetIntoTrailer.size() - 4);
    // Billion laughs: 64 levels, each an array of two references to the next.
    std::vector<Bytes> laughs;
    // Each level doubles the one below, so the single value at the end would be read 2^63 times,
    // from 190 bytes of objects. No cycle is involved, so only a limit on the expanded size can
    // stop it.
    for (uint8_t i = 0; i < 63; ++i) laughs.push_back({0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    laughs.push_back({0x09});
    std::string longString(1 << 16, 'x');
    // An array whose length follows as an integer, 0xC8 = 200. All its references name object 1,
    // the string added below, so about 66 KB of file would expand to 200 * 64 KiB = 12.5 MiB.
    std::vector<Bytes> wideLaughs = {{0xAF, 0x10, 0xC8}};
    for (int i = 0; i < 200; ++i) wideLaughs[0].push_back(1);
    // A string whose length follows as a 4-byte integer, 0x00010000 = 65536, which must match the
    // size of longString.
    Bytes big = {0x5F, 0x12, 0x00, 0x01, 0x00, 0x00};
    big.insert(big.end(), longString.begin(), longString.end());
    wideLaughs.push_back(big);
    // ... and 200 references to a 64 KiB string, 4 levels deep: 200^4 * 64 KiB.
    std::vector<Bytes> deepWide;
    // Objects 0 to 3 each refer 200 times to the next one, and object 4, added after the loop, is
    // the big string.
    for (uint8_t level = 0; level < 4; ++level) {
        Bytes a = {0xAF, 0x10, 0xC8};
        for (int i = 0; i < 200; ++i) a.push_back(uint8_t(level + 1));
        deepWide.push_back(a);
    }
    deepWide.push_back(big);

    // The values in braces after the objects fill Trailer in order: offset size, reference size,
    // object count, top object, table offset. The sizes fit the contents unless the size itself is
    // under test: 300 one-byte objects need 2-byte offsets, and then exceed what a 1-byte
    // reference can name. In "object offset past the table" the second object's entry becomes 11,
    // which is where the table itself begins.
    return {
        {"empty", {}, "empty"},
        {"text file", text("just some notes\nabout things\n"), "not a property list"},
        {"garbage", {0x00, 0xFF, 0x13, 0x37, 0x42, 0x99, 0x01}},
        {"JSON", text("{\"a\": 1}")},
        {"header only", text("bplist00")},
        {"other binary version", text("bplist15" + std::string(40, '\0'))},
        {"truncated binary", truncated},
        {"half a binary", halved},
        {"bad offset size", patched(assemble({{0x08}}), -26, 9)},
        {"zero ref size", assemble({{0x08}}, {1, 0, 0, 0, 0})},
        {"refs too narrow for the object count", assemble(std::vector<Bytes>(300, Bytes{0x08}), {2, 1, 0, 0, 0})},
        {"no objects", patched(assemble({{0x08}}), -17, 0)},
        {"top object out of range", assemble({{0x08}}, {1, 1, 0, 5, 0})},
        {"object count beyond the table", assemble({{0x08}}, {1, 1, 1000, 0, 0})},
        {"table offset beyond the file", assemble({{0x08}}, {1, 1, 0, 0, 0xFFFFFFFFFFFFull}), "offset table"},
        {"table offset inside the header", assemble({{0x08}}, {1, 1, 0, 0, 3})},
        {"object offset into the trailer", offsetIntoTrailer, "object offset"},
        {"object offset past the table", patched(assemble({{0xA1, 0x01}, {0x09}}), -33, 11)},
        {"reference out of range", assemble({{0xA1, 0x07}, {0x09}}), "reference out of range"},
        {"self reference", assemble({{0xA1, 0x00}}), "cycle"},
        {"two-step cycle", assemble({{0xA1, 0x01}, {0xD1, 0x02, 0x00}, {0x51, 'k'}}), "cycle"},
        {"nesting beyond the limit", nestedBinaryArrays(limits::kMaxDepth + 1), "nested too deeply"},
        {"very deep nesting", nestedBinaryArrays(100000), "nested too deeply"},
        {"non-string key", assemble({{0xD1, 0x01, 0x01}, {0x10, 0x01}})},
        {"string longer than the file", assemble({{0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}})},
        {"array longer than the file", assemble({{0xAF, 0x12, 0x40, 0x00, 0x00, 0x00, 0x00}})},
        {"bad length marker", assemble({{0x5F, 0x23, 0x00}})},
        {"integer of 32 bytes", assemble({{0x15, 0x00}})},
        {"16-byte integer out of range", assemble({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}})},
        {"invalid UTF-8 in a UTF-8 string", assemble({{0x72, 0xC3, 0x28}})},
        {"unknown marker", assemble({{0xE0}})},
        {"billion laughs", assemble(laughs), "beyond limits"},
        {"wide references to a big string", assemble(wideLaughs), "beyond limits"},
        {"deep wide references", assemble(deepWide, {4, 1, 0, 0, 0}), "beyond limits"},
        {"XML: unclosed dict", text(xmlDoc("<dict><key>a</key><true/>").substr(0, 80))},
        {"XML: unclosed string", text("<plist><string>abc")},
        {"XML: unclosed plist", text("<plist><true/>")},
        {"XML: mismatched close", text(xmlDoc("<array></dict>"))},
        {"XML: wrong root", text("<?xml version=\"1.0\"?><dict><key>a</key><true/></dict>"), "not <plist>"},
        {"XML: unknown root", text("<html><body/></html>")},
        {"XML: empty plist", text(xmlDoc(""))},
        {"XML: self-closed plist", text("<plist/>")},
        {"XML: two values", text(xmlDoc("<true/><false/>"))},
        {"XML: key without value", text(xmlDoc("<dict><key>a</key></dict>"))},
        {"XML: two keys", text(xmlDoc("<dict><key>a</key><key>b</key><true/></dict>"))},
        {"XML: value without key", text(xmlDoc("<dict><true/></dict>"))},
        {"XML: key outside dict", text(xmlDoc("<array><key>a</key></array>"))},
        {"XML: unknown element", text(xmlDoc("<set><true/></set>"))},
        {"XML: nested plist", text(xmlDoc("<plist><true/></plist>"))},
        {"XML: text in dict", text(xmlDoc("<dict>oops<key>a</key><true/></dict>"))},
        {"XML: text in array", text(xmlDoc("<array>oops</array>"))},
        {"XML: element in string", text(xmlDoc("<string>a<b/></string>"))},
        {"XML: bad integer", text(xmlDoc("<integer>12a</integer>"))},
        {"XML: empty integer", text(xmlDoc("<integer/>"))},
        {"XML: integer too big", text(xmlDoc("<integer>18446744073709551616</integer>"))},
        {"XML: integer too small", text(xmlDoc("<integer>-9223372036854775809</integer>"))},
        {"XML: bad real", text(xmlDoc("<real>abc</real>"))},
        {"XML: real with junk", text(xmlDoc("<real>1.5x</real>"))},
        {"XML: bad month", text(xmlDoc("<date>2020-13-01T00:00:00Z</date>"))},
        {"XML: February 30", text(xmlDoc("<date>2021-02-30T00:00:00Z</date>"))},
        {"XML: date without Z", text(xmlDoc("<date>2020-01-01T00:00:00</date>"))},
        {"XML: bad base64", text(xmlDoc("<data>@@@@</data>"))},
        {"XML: base64 of one stray character", text(xmlDoc("<data>QUJD\nR</data>"))},
        {"XML: unknown entity", text(xmlDoc("<string>&nbsp;</string>"))},
        {"XML: unterminated entity", text(xmlDoc("<string>&amp</string>"))},
        {"XML: surrogate reference", text(xmlDoc("<string>&#xD800;</string>"))},
        {"XML: reference beyond Unicode", text(xmlDoc("<string>&#x110000;</string>"))},
        {"XML: invalid UTF-8", text(xmlDoc("<string>\xC3\x28</string>"))},
        {"XML: unclosed comment", text("<plist><!-- <true/></plist>")},
        {"XML: unclosed CDATA", text(xmlDoc("<string><![CDATA[abc</string>"))},
        {"XML: unclosed DOCTYPE", text("<!DOCTYPE plist [ <plist><true/></plist>")},
        {"XML: content after plist", text(xmlDoc("<true/>") + "<true/>")},
        {"XML: unclosed attribute", text("<plist version=\"1.0><true/></plist>")},
        {"XML: nesting beyond the limit", text(nestedXmlArrays(limits::kMaxDepth + 1)), "nested too deeply"},
        {"XML: very deep nesting", text(nestedXmlArrays(200000)), "nested too deeply"},
    };
}

TEST(PlistMalformed, RefusedWithOneLineReason) {
    auto cases = badCases();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse(std::span<const uint8_t>(c.input));
        // Must stop here on success, because the lines below ask for an error that would not
        // exist.
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().empty());
        EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
        // Keeps a message short even for huge input, so the reader can't copy the document into
        // it.
        EXPECT_LT(r.error().size(), 200u) << r.error();
        // Naming the reason matters where several checks could refuse the same input: it shows
        // that the intended one did, and that the case still tests what its name says.
        if (c.reason) {
            EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
        }
    }
}

// Pairs with the cases for kMaxDepth + 1 in badCases. Together they fix the limit exactly, so a
// check that is off by one in either direction fails one of the tests.
TEST(PlistMalformed, NestingAtTheLimitIsAccepted) {
    // The limit refuses only what is beyond it.
    auto bin = parse(std::span<const uint8_t>(nestedBinaryArrays(limits::kMaxDepth)));
    EXPECT_TRUE(bin.ok()) << bin.error();
    std::string xml = nestedXmlArrays(limits::kMaxDepth);
    auto x = parse(bytesOf(xml));
    EXPECT_TRUE(x.ok()) << x.error();
}

TEST(PlistMalformed, EveryTruncationOfAValidFileIsHandled) {
    // Every prefix of a real file that stops short of its end is refused
    // (for XML: anything cut before "</plist>" is complete).
    for (Format f : {Format::XML, Format::Binary}) {
        // Picks a sample by position, so reordering sampleValues changes which file is cut here.
        Bytes full = serialize(sampleValues()[3].second, f);
        size_t complete = full.size();
        // The 8 is the length of the closing tag. What follows it in our XML is only a line end,
        // and a file without that is still complete, so those prefixes are left out. A binary file
        // needs its last byte, because the trailer ends there.
        if (f == Format::XML) complete = std::string(full.begin(), full.end()).rfind("</plist>") + 8;
        // Starts at 0, so empty input is covered too. Each prefix is parsed from the beginning, so
        // the time grows with the square of the file size, which is a reason to keep the sample
        // small.
        for (size_t n = 0; n < complete; ++n) {
            auto r = parse(std::span<const uint8_t>(full.data(), n));
            ASSERT_FALSE(r.ok()) << "prefix of " << n << " bytes was read";
        }
    }
}

TEST(PlistMalformed, OversizedInputRefusedUnread) {
    // One byte over the limit, so this also fixes where the limit lies. The header makes it look
    // like a binary list, while the rest is spaces and no valid trailer. Getting "too large" and
    // not some complaint about the contents shows that the size is checked first.
    Bytes huge(limits::kMaxInputBytes + 1, ' ');
    std::memcpy(huge.data(), "bplist00", 8);
    auto r = parse(std::span<const uint8_t>(huge));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("too large"), std::string::npos);
}

}  // namespace
