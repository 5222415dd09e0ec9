// Our readers and writers against each other and against hand-written input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Support.h"

namespace {

using namespace plisttest;

// Feeds values and hand-written input through parse and compares the Values that come out. Round
// trips go from a Value through serialize and back, for both formats. Writer tests compare exact
// text or trailer bytes, and reader tests use markup and byte arrays put together by hand, so a
// mistake that writer and reader share can't cancel itself out there. XML bodies usually pass
// through wrap and then parseText, which hands the characters to parse as raw bytes. The tests
// share no state and can run in any order.
Result<Value> parseText(std::string_view s) { return parse(bytesOf(s)); }

// The body goes in as it stands, without escaping, so a case can hold markup, comments or
// entities. Nothing is added around it, so whitespace the reader sees inside the plist element
// comes from the case itself.
std::string wrap(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + std::string(body) + "</plist>";
}

// Parses with no hint of the format, so parse has to tell XML from binary by the bytes alone. The
// trace names the sample and the format, since the comparison itself prints neither.
TEST(PlistRoundTrip, EverySampleThroughBothFormats) {
    for (const auto& [name, value] : sampleValues()) {
        for (Format f : {Format::XML, Format::Binary}) {
            SCOPED_TRACE(name + (f == Format::XML ? " (XML)" : " (binary)"));
            auto bytes = serialize(value, f);
            auto back = parse(std::span<const uint8_t>(bytes));
            ASSERT_TRUE(back.ok()) << back.error();
            EXPECT_TRUE(*back == value);
        }
    }
}

// Stops at the first tree that fails, and the message gives its number in the loop, which is
// enough to stop there in a debugger.
TEST(PlistRoundTrip, RandomTreesThroughBothFormats) {
    RandomValues gen(20260218);
    for (int i = 0; i < 300; ++i) {
        Value v = gen.make();
        for (Format f : {Format::XML, Format::Binary}) {
            auto bytes = serialize(v, f);
            auto back = parse(std::span<const uint8_t>(bytes));
            ASSERT_TRUE(back.ok()) << "tree " << i << ": " << back.error();
            ASSERT_TRUE(*back == v) << "tree " << i << (f == Format::XML ? " XML" : " binary");
        }
    }
}

TEST(PlistRoundTrip, DatesKeepFractionsInBinaryAndWholeSecondsInXML) {
    Value v = Value::date(12.75);
    // The buffer from toBinary is a temporary that dies at the end of this statement, while the
    // result is read below. That works only because a parsed Value owns its data and keeps no view
    // into the input.
    auto bin = parse(std::span<const uint8_t>(toBinary(v)));
    ASSERT_TRUE(bin.ok());
    EXPECT_EQ(bin->getIf<Date>()->secondsSince2001, 12.75);
    // Half a second before the reference date must round down to 23:59:59 of the day before.
    // Cutting the fraction off toward zero would print 00:00:00 of the next day instead.
    std::string xml = toXML(Value::date(-0.5));
    EXPECT_NE(xml.find("<date>2000-12-31T23:59:59Z</date>"), std::string::npos) << xml;
}

// Compares the whole document as text, so indentation, line ends and the DOCTYPE are all fixed
// here. Keys must come out in the order they were set, not sorted, an empty array is one
// self-closed tag, and the base64 lines stand at the same indent as their data tag.
TEST(PlistXmlWriter, AppleLayout) {
    Dictionary d;
    d.set("name", "A<B");
    d.set("list", array({1, 2.5, true}));
    d.set("empty", Value(Array{}));
    d.set("blob", Value::data({'h', 'i'}));
    d.set("when", Value::date(0));
    const char* expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>name</key>\n"
        "\t<string>A&lt;B</string>\n"
        "\t<key>list</key>\n"
        "\t<array>\n"
        "\t\t<integer>1</integer>\n"
        "\t\t<real>2.5</real>\n"
        "\t\t<true/>\n"
        "\t</array>\n"
        "\t<key>empty</key>\n"
        "\t<array/>\n"
        "\t<key>blob</key>\n"
        "\t<data>\n"
        "\taGk=\n"
        "\t</data>\n"
        "\t<key>when</key>\n"
        "\t<date>2001-01-01T00:00:00Z</date>\n"
        "</dict>\n"
        "</plist>\n";
    EXPECT_EQ(toXML(Value(std::move(d))), expected);
}

TEST(PlistBinaryWriter, TrailerAndSharedScalars) {
    // Two dictionaries with the same key and value: the key string and the
    // integer are stored once, so 5 objects (array, 2 dicts, key, value).
    auto bin = toBinary(array({dict({{"k", 1}}), dict({{"k", 1}})}));
    // The 8-byte header and 32-byte trailer make 40 bytes. Without this stop, a shorter result
    // would put the trailer pointer below before the start of the buffer.
    ASSERT_GE(bin.size(), 40u);
    EXPECT_EQ(std::memcmp(bin.data(), "bplist00", 8), 0);
    // In the trailer, bytes 6 and 7 hold the two widths, and three 8-byte numbers start at 8, 16
    // and 24: object count, top object and offset of the table.
    const uint8_t* t = bin.data() + bin.size() - 32;
    EXPECT_EQ(t[6], 1);  // offset size
    EXPECT_EQ(t[7], 1);  // reference size
    uint64_t objects = 0, top = 0, table = 0;
    // The numbers are big-endian, so each step shifts the earlier bytes up and adds the next one
    // at the bottom.
    for (int i = 0; i < 8; ++i) {
        objects = objects << 8 | t[8 + i];
        top = top << 8 | t[16 + i];
        table = table << 8 | t[24 + i];
    }
    EXPECT_EQ(objects, 5u);
    EXPECT_EQ(top, 0u);
    // The table has one byte per object and the trailer follows at once, with no gap. Here the
    // objects take 3 for the array, 3 for each dictionary, 2 for the key and 2 for the integer, 13
    // in all. The table then starts at 8 + 13 = 21, and the file is 21 + 5 + 32 = 58 bytes.
    EXPECT_EQ(table + objects * 1 + 32, bin.size());
}

// The writers must repair bad text themselves, because the readers refuse invalid UTF-8 outright.
// Only the offending byte becomes U+FFFD (EF BF BD): C3 announces a second byte, but 28 is a plain
// parenthesis, so C3 is replaced and the parenthesis stays. Keys are repaired like values.
TEST(PlistWriters, TextThatIsNotUtf8StaysReadable) {
    Value v = dict({{"k\xFF", std::string("a\xC3\x28z")}});
    for (Format f : {Format::XML, Format::Binary}) {
        auto back = parse(std::span<const uint8_t>(serialize(v, f)));
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, dict({{"k\xEF\xBF\xBD", "a\xEF\xBF\xBD(z"}}));
    }
}

TEST(PlistDictionary, RepeatedKeyLaterValueWinsFirstPosition) {
    const char* body =
        "<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer>"
        "<key>a</key><integer>3</integer></dict>";
    auto r = parseText(wrap(body));
    ASSERT_TRUE(r.ok()) << r.error();
    // Refers into r, so r must outlive it.
    const auto& d = *r->getIf<Dictionary>();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.entries()[0].first, "a");
    EXPECT_EQ(d.entries()[0].second, Value(3));
    EXPECT_EQ(d.entries()[1].first, "b");

    // The same above the size where the reader switches to hashing.
    std::string many = "<dict>";
    // Each key comes twice, 20 pairs apart: k3 first holds 3 and later 23. The result must keep k3
    // at position 3 with the value 23, which is why the loop below expects i + 20.
    for (int i = 0; i < 40; ++i)
        many += "<key>k" + std::to_string(i % 20) + "</key><integer>" + std::to_string(i) + "</integer>";
    many += "</dict>";
    auto big = parseText(wrap(many));
    ASSERT_TRUE(big.ok()) << big.error();
    const auto& bd = *big->getIf<Dictionary>();
    ASSERT_EQ(bd.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(bd.entries()[i].first, "k" + std::to_string(i));
        EXPECT_EQ(bd.entries()[i].second, Value(i + 20));
    }
}

// Covers the ways a comparison that ignores order can go wrong: equal sizes with a different key,
// and one dictionary that is a subset of the other. The last one would pass if only the left
// side's keys were looked up and the sizes were not compared.
TEST(PlistDictionary, EqualityIgnoresOrder) {
    EXPECT_EQ(dict({{"a", 1}, {"b", 2}}), dict({{"b", 2}, {"a", 1}}));
    EXPECT_FALSE(dict({{"a", 1}, {"b", 2}}) == dict({{"a", 1}, {"c", 2}}));
    EXPECT_FALSE(dict({{"a", 1}}) == dict({{"a", 1}, {"b", 2}}));
}

// One row of the accepted-forms table; name only labels a failure.
struct XmlCase {
    const char* name;
    std::string body;  // inside <plist>
    Value expected;
};

TEST(PlistXmlReader, AcceptedForms) {
    // Some rows fix choices that are easy to undo. Numbers may have spaces around them, but
    // strings keep theirs. Hexadecimal may carry a sign, so -0x10 is -16. Integers run from the
    // smallest signed to the largest unsigned 64-bit value, and MalformedTests.cpp refuses the
    // next number on either side. A real too big for a double becomes infinity and one too small
    // becomes 0, and neither is an error. A date without a time means midnight, so 2001-01-02Z is
    // 86400.
    const XmlCase cases[] = {
        {"entities", "<string>&lt;&gt;&amp;&quot;&apos;</string>", Value("<>&\"'")},
        {"character references", "<string>&#65;&#x42;&#xe9;&#x1F600;</string>", Value("AB\xC3\xA9\xF0\x9F\x98\x80")},
        {"CDATA", "<string>a<![CDATA[<b>&amp;]]>c</string>", Value("a<b>&amp;c")},
        {"comment inside text", "<string>a<!-- skip -->b</string>", Value("ab")},
        {"line ends normalized", "<string>a\r\nb\rc</string>", Value("a\nb\nc")},
        {"whitespace kept in strings", "<string>  x  </string>", Value("  x  ")},
        {"empty forms", "<array><string/><string></string><dict/><array/><data/></array>",
         array({"", "", Value(Dictionary{}), Value(Array{}), Value::data({})})},
        {"integers",
         "<array><integer> 42 </integer><integer>-7</integer><integer>+5</integer>"
         "<integer>0x1F</integer><integer>-0x10</integer></array>",
         array({42, -7, 5, 31, -16})},
        {"integer limits",
         "<array><integer>-9223372036854775808</integer><integer>18446744073709551615</integer></array>",
         array({Value(std::numeric_limits<int64_t>::min()), Value(std::numeric_limits<uint64_t>::max())})},
        {"reals",
         "<array><real>1e3</real><real>.5</real><real>-2</real><real>+infinity</real><real>-inf</real>"
         "<real>1e999</real><real>1e-999</real></array>",
         array({1000.0, 0.5, -2.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                std::numeric_limits<double>::infinity(), 0.0})},
        {"nan", "<real>NaN</real>", Value(std::numeric_limits<double>::quiet_NaN())},
        {"base64 with whitespace", "<data>\n\taGVs\n\tbG8=\n</data>", Value::data({'h', 'e', 'l', 'l', 'o'})},
        {"base64 without padding", "<data>aGk</data>", Value::data({'h', 'i'})},
        {"dates",
         "<array><date>2001-01-01T00:00:01Z</date><date>2000-12-31T23:59:59Z</date>"
         "<date>2001-01-02Z</date><date>2001-01-01T00:00:00.5Z</date></array>",
         array({Value::date(1), Value::date(-1), Value::date(86400), Value::date(0.5)})},
        {"true and false long forms", "<array><true></true><false> </false></array>", array({true, false})},
        {"attributes and comments between values",
         "<!-- c --><dict id='x'><!-- c --><key a=\"1\">k</key><!-- c --><string>v</string></dict>",
         dict({{"k", "v"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parseText(wrap(c.body));
        ASSERT_TRUE(r.ok()) << r.error();
        // The nan row passes only because Value equality treats two NaNs as equal, which the plain
        // comparison of doubles does not. On failure the message shows what was read, written back
        // as XML.
        EXPECT_TRUE(*r == c.expected) << toXML(*r);
    }
}

TEST(PlistXmlReader, PrologVariants) {
    // What may surround the plist element: a byte order mark, whitespace, comments on either side
    // and a DOCTYPE. The DOCTYPE with an internal subset holds a > inside quotes, so a reader that
    // skips to the first > would stop too early and take the rest for content.
    const char* docs[] = {
        "<plist><true/></plist>",
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><true/></plist>\n",
        "<!-- first -->\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">\n<plist><true/></plist>",
        "<!DOCTYPE plist [ <!ENTITY e \"ignored > here\"> ]><plist><true/></plist><!-- after --> \n",
        "  \n<plist version=\"1.0\">\n\t<true/>\n</plist>",
    };
    for (const char* d : docs) {
        auto r = parseText(d);
        ASSERT_TRUE(r.ok()) << d << ": " << r.error();
        EXPECT_EQ(*r, Value(true));
    }
}

TEST(PlistBinaryReader, FormsOtherWritersUse) {
    // Hand-assembled objects: bytes after the header, refs/offsets 1 byte.
    struct Case {
        const char* name;
        std::vector<uint8_t> object;
        Value expected;
    };
    // Forms that are read but come back as something plainer: an unpaired surrogate becomes
    // U+FFFD, and a uid becomes an ordinary integer. In the first row the pair D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. In the last row the low half of the first byte is
    // F, so the length follows as an integer object, here 2.
    const Case cases[] = {
        {"UTF-16 string with a surrogate pair", {0x63, 0x00, 'h', 0xD8, 0x3D, 0xDE, 0x00}, Value("h\xF0\x9F\x98\x80")},
        {"unpaired surrogate", {0x61, 0xDC, 0x00}, Value("\xEF\xBF\xBD")},
        {"8-bit string above ASCII as Latin-1", {0x52, 'c', 0xE9}, Value("c\xC3\xA9")},
        {"float32 real", {0x22, 0x3F, 0xC0, 0x00, 0x00}, Value(1.5)},
        {"uid as integer", {0x80, 0x07}, Value(7)},
        {"16-byte negative integer",
         {0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
         Value(-2)},
        {"extended length", {0x4F, 0x10, 0x02, 0xAB, 0xCD}, Value::data({0xAB, 0xCD})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        file.insert(file.end(), c.object.begin(), c.object.end());
        // One byte is enough for the table offset: the longest object above has 17 bytes, which
        // puts the table at 25.
        uint8_t table = static_cast<uint8_t>(file.size());
        // The only table entry: the object starts right after the 8-byte header.
        file.push_back(8);
        // Zeros everywhere but in the fields set below, so the top object is number 0. Bytes 15
        // and 31 are the low bytes of the big-endian object count and table offset.
        std::vector<uint8_t> trailer(32, 0);
        trailer[6] = 1;
        trailer[7] = 1;
        trailer[15] = 1;
        trailer[31] = table;
        file.insert(file.end(), trailer.begin(), trailer.end());
        auto r = parse(std::span<const uint8_t>(file));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(*r == c.expected);
    }
}

// The root at offset 8 names object 1 twice, object 1 at 11 is an array holding object 2, and
// object 2 at 13 is the integer 5; the table starts at 15. A cycle check that refused any
// container seen before would wrongly refuse this, so it may only look at containers still open.
TEST(PlistBinaryReader, SharedContainersExpandEachTime) {
    // One array referenced twice from the root: legal, read as two copies.
    const uint8_t file[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA2, 0x01, 0x01, 0xA1, 0x02, 0x10, 0x05, 8, 11,
                            13,  0,   0,   0,   0,   0,   0,   1,   1,    0,    0,    0,    0,    0,    0,    0, 3,
                            0,   0,   0,   0,   0,   0,   0,   0,   0,    0,    0,    0,    0,    0,    0,    15};
    auto r = parse(std::span<const uint8_t>(file, sizeof file));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, array({array({5}), array({5})}));
}

TEST(PlistValue, IntegerConstructionKeepsUnsignedness) {
    EXPECT_FALSE(Value(uint64_t(9223372036854775807ull)).getIf<Integer>()->bigUnsigned);
    // Copied out, not kept as a pointer, because the Value it comes from is a temporary gone after
    // this line. 2^63 is the first number that no longer fits a signed 64-bit integer, so the flag
    // is set here and not for 2^63 - 1 above.
    const Integer big = *Value(uint64_t(9223372036854775808ull)).getIf<Integer>();
    EXPECT_TRUE(big.bigUnsigned);
    EXPECT_EQ(big.asUnsigned(), 9223372036854775808ull);
    // Same bits, different numbers.
    EXPECT_FALSE(Value(std::numeric_limits<int64_t>::min()) == Value(uint64_t(9223372036854775808ull)));
}

}  // namespace
