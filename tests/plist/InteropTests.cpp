// Our codec against the two other readers and writers on the machine:
// Python's plistlib (through plistlib_helper.py) and Debian's libplist
// (given only input we wrote, which it handles).
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Support.h"
#include "plat/plist/LibplistBridge.h"

namespace {

using namespace plisttest;
using json = nlohmann::json;

// Tagged JSON as plistlib_helper.py writes it.
Value fromTagged(const json& j) {
    // Each node is an object with one tag that names its type. The tags are tried in turn, and a
    // node with none of the earlier ones is taken for a dictionary.
    if (j.contains("bool")) return Value(j["bool"].get<bool>());
    // Integers arrive as decimal text so that no JSON number type can round them. Only negative
    // ones go through the signed conversion; 18446744073709551615 would make stoll throw, so the
    // rest are read as unsigned.
    if (j.contains("int")) {
        std::string s = j["int"].get<std::string>();
        if (s[0] == '-') return Value(static_cast<int64_t>(std::stoll(s)));
        return Value(static_cast<uint64_t>(std::stoull(s)));
    }
    // Reals arrive as the 16 hex digits of their bits, which keeps infinities, NaN and the last
    // digit exact. For instance 3FF8000000000000 becomes 1.5.
    if (j.contains("real")) {
        uint64_t bits = std::stoull(j["real"].get<std::string>(), nullptr, 16);
        double d;
        // Copies the bits unchanged; a cast would convert the integer's numeric value instead.
        std::memcpy(&d, &bits, 8);
        return Value(d);
    }
    if (j.contains("str")) return Value(j["str"].get<std::string>());
    if (j.contains("data")) {
        // Two hex digits per byte, so "6869" gives the bytes of "hi". Empty text gives empty data.
        std::string hex = j["data"].get<std::string>();
        std::vector<uint8_t> b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return Value::data(std::move(b));
    }
    // Dates arrive as whole microseconds, so 500000 becomes 0.5 seconds. Only the scale changes
    // here, so the count must start from the same moment as Value::date.
    if (j.contains("date")) return Value::date(static_cast<double>(j["date"].get<int64_t>()) / 1e6);
    if (j.contains("array")) {
        Array a;
        for (const auto& x : j["array"]) a.push_back(fromTagged(x));
        return Value(std::move(a));
    }
    // Entries are pairs of key and value in an array, not members of a JSON object, because the
    // JSON library sorts an object's keys and would lose the order.
    Dictionary d;
    for (const auto& kv : j["dict"]) d.set(kv[0].get<std::string>(), fromTagged(kv[1]));
    return Value(std::move(d));
}

// Looks only at the exit status: 0 means that python3 was found and could import plistlib.
bool haveHelper() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

// Returns what the command prints, or an empty string when it can't be started or exits with an
// error. A command that succeeds without printing looks the same as a failure, so callers need one
// that prints something. The text goes through the shell, so paths in it have to be quoted.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Drops partial output of a command that failed halfway, so it never reaches the JSON parser.
    if (::pclose(p) != 0) out.clear();
    return out;
}

// A file that can't be opened gives an empty string, and json::parse then throws on it.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Strings that XML 1.0 cannot carry (other parsers refuse them).
bool xmlSafe(const Value& v) {
    if (auto* s = v.getIf<std::string>()) {
        // The bytes must be unsigned here: as signed chars, those of non-ASCII UTF-8 text would be
        // negative and count as control characters.
        for (unsigned char c : *s)
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        return true;
    }
    if (auto* a = v.getIf<Array>()) {
        for (const auto& x : *a)
            if (!xmlSafe(x)) return false;
    }
    // Keys are wrapped in a Value so that they pass the same string check as the values.
    if (auto* d = v.getIf<Dictionary>()) {
        for (const auto& [k, x] : *d)
            if (!xmlSafe(Value(k)) || !xmlSafe(x)) return false;
    }
    return true;
}

// Filters the top level of an array only. An element with unsafe text anywhere inside is dropped
// whole, and a value that is not an array comes back unchanged.
Value withoutXmlUnsafe(const Value& v) {
    if (auto* a = v.getIf<Array>()) {
        Array out;
        for (const auto& x : *a)
            if (xmlSafe(x)) out.push_back(x);
        return Value(std::move(out));
    }
    return v;
}

// Declared early because a test above its definition needs it.
bool libplistSafe(const Value& v);

class PlistPython : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a machine without Python reports a
        // skip and not a failure.
        if (!haveHelper()) GTEST_SKIP() << "python3 with plistlib not available";
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure
    // it returns an empty Value, and the caller goes on to compare that. PLISTLIB_HELPER must be a
    // string literal, since it is joined to its neighbours at compile time.
    Value dumpWithPython(const std::string& path) {
        std::string out = run("python3 '" PLISTLIB_HELPER "' dump '" + path + "'");
        EXPECT_FALSE(out.empty()) << "plistlib could not read " << path;
        return out.empty() ? Value() : fromTagged(json::parse(out));
    }
    // The framework makes a new fixture for each test, so each test has its own TempDir object.
    TempDir dir_;
};

TEST_F(PlistPython, ReadsWhatWeWrite) {
    for (const auto& [name, value] : sampleValues()) {
        for (Format f : {Format::XML, Format::Binary}) {
            SCOPED_TRACE(name + (f == Format::XML ? " (XML)" : " (binary)"));
            // Only the XML pass is filtered, since binary strings carry their length and can hold
            // control characters. The filtered value is both written and compared, so nothing
            // dropped counts as a difference.
            Value v = f == Format::XML ? withoutXmlUnsafe(value) : value;
            // The sample's name becomes a file name inside single quotes on a command line, so it
            // can't contain a slash or a single quote.
            std::string path = dir_.file(name + (f == Format::XML ? ".xml" : ".bin"));
            ASSERT_TRUE(dir_.write(path, serialize(v, f)));
            EXPECT_TRUE(dumpWithPython(path) == v);
        }
    }
}

// Puts the trees into one array so that Python starts once per format to read them, not once per
// tree. Nothing is filtered, so the XML pass relies on the generator making only text that XML can
// carry.
TEST_F(PlistPython, ReadsRandomTreesWeWrite) {
    RandomValues gen(7);
    Array batch;
    for (int i = 0; i < 60; ++i) batch.push_back(gen.make());
    Value v(std::move(batch));
    for (Format f : {Format::XML, Format::Binary}) {
        std::string path = dir_.file(f == Format::XML ? "random.xml" : "random.bin");
        ASSERT_TRUE(dir_.write(path, serialize(v, f)));
        EXPECT_TRUE(dumpWithPython(path) == v) << (f == Format::XML ? "XML" : "binary");
    }
}

TEST_F(PlistPython, WeReadWhatItWrites) {
    // The echo gives run something to return, so an empty string can only mean that the helper
    // failed.
    ASSERT_FALSE(run("python3 '" PLISTLIB_HELPER "' write '" + dir_.path().string() + "' && echo ok").empty());
    int checked = 0, libplistChecked = 0;
    // The .json file holds the expected value in tagged form, and the .xml and .bin files with the
    // same stem hold what plistlib wrote for it.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        if (entry.path().extension() != ".json") continue;
        Value expected = fromTagged(json::parse(slurp(entry.path().string())));
        for (const char* ext : {".xml", ".bin"}) {
            auto file = entry.path();
            file.replace_extension(ext);
            SCOPED_TRACE(file.filename().string());
            const std::vector<uint8_t> bytes = TempDir::read(file.string());
            auto r = parse(std::span<const uint8_t>(bytes));
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_TRUE(*r == expected);
            ++checked;
            // Valid input, so libplist may see it too: a third opinion.
            if (libplistSafe(expected)) {
                auto theirs = parseWithLibplist(std::span<const uint8_t>(bytes));
                ASSERT_TRUE(theirs.ok()) << theirs.error();
                EXPECT_TRUE(*theirs == expected) << "libplist disagrees";
                ++libplistChecked;
            }
        }
    }
    // Without these counts the test would pass with nothing compared if the helper left no files,
    // or if no value suited libplist.
    EXPECT_GT(checked, 0);
    EXPECT_GT(libplistChecked, 0);
}

// libplist 2.2 keeps integers as raw 64 bits and dates as 32-bit seconds, so
// the values given to it stay within those.
bool libplistSafe(const Value& v) {
    // An integer of 2^63 or more has the same 64 bits as a negative one, so it could come back as
    // a different number.
    if (auto* i = v.getIf<Integer>()) return !i->bigUnsigned;
    if (auto* d = v.getIf<Date>()) return d->secondsSince2001 > -2147483648.0 && d->secondsSince2001 < 2147483647.0;
    // Carriage returns stay out as well: our XML reader turns a raw one into a line feed, so such
    // text need not come back equal.
    if (auto* s = v.getIf<std::string>()) return xmlSafe(v) && s->find('\r') == std::string::npos;
    if (auto* a = v.getIf<Array>()) {
        for (const auto& x : *a)
            if (!libplistSafe(x)) return false;
    }
    if (auto* d = v.getIf<Dictionary>()) {
        for (const auto& [k, x] : *d)
            if (!libplistSafe(Value(k)) || !libplistSafe(x)) return false;
    }
    return true;
}

// Builds a libplist tree for a value that has passed libplistSafe. Appending or setting a child
// hands it to its parent, so the caller frees the root alone, and only once.
plist_t toLibplist(const Value& v) {
    switch (v.type()) {
        case Value::Type::Boolean:
            return plist_new_bool(*v.getIf<bool>());
        case Value::Type::Integer:
            // Hands over the raw 64 bits, so -7 goes in as 2^64 - 7 and is expected to come back
            // as -7.
            return plist_new_uint(v.getIf<Integer>()->asUnsigned());
        case Value::Type::Real:
            return plist_new_real(*v.getIf<double>());
        case Value::Type::String:
            // A C string ends at the first zero byte. Strings that contain one never get here,
            // because xmlSafe refuses control characters.
            return plist_new_string(v.getIf<std::string>()->c_str());
        case Value::Type::Data: {
            const auto& b = v.getIf<Data>()->bytes;
            return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
        }
        case Value::Type::Date: {
            double s = v.getIf<Date>()->secondsSince2001;
            // The cast can't overflow, since libplistSafe keeps the seconds strictly inside the
            // 32-bit range.
            return plist_new_date(static_cast<int32_t>(s), 0);
        }
        case Value::Type::Array: {
            plist_t a = plist_new_array();
            for (const auto& x : *v.getIf<Array>()) plist_array_append_item(a, toLibplist(x));
            return a;
        }
        case Value::Type::Dictionary: {
            plist_t d = plist_new_dict();
            for (const auto& [k, x] : *v.getIf<Dictionary>()) plist_dict_set_item(d, k.c_str(), toLibplist(x));
            return d;
        }
    }
    return nullptr;
}

std::vector<std::pair<std::string, Value>> libplistCases() {
    std::vector<std::pair<std::string, Value>> out;
    for (auto& [name, v] : sampleValues()) {
        // Works on a copy. A top-level array loses only its unsuitable elements, while any other
        // sample that is unsuitable is left out whole.
        Value keep = v;
        if (auto* a = keep.getIf<Array>()) {
            Array filtered;
            for (auto& x : *a)
                if (libplistSafe(x)) filtered.push_back(x);
            keep = Value(std::move(filtered));
        }
        if (libplistSafe(keep)) out.emplace_back(name, std::move(keep));
    }
    RandomValues gen(99);
    // Fills the list up to 400 cases, samples included. The bound on i ends the loop even if few
    // random values are suitable. The number in the name is the attempt, not the position in the
    // list, so it leads back to the same tree.
    for (int i = 0; out.size() < 400 && i < 2000; ++i) {
        Value v = gen.make();
        if (libplistSafe(v)) out.emplace_back("random " + std::to_string(i), std::move(v));
    }
    return out;
}

TEST(PlistLibplist, ReadsWhatWeWrite) {
    for (const auto& [name, v] : libplistCases()) {
        for (Format f : {Format::XML, Format::Binary}) {
            SCOPED_TRACE(name + (f == Format::XML ? " (XML)" : " (binary)"));
            auto bytes = serialize(v, f);
            auto theirs = parseWithLibplist(std::span<const uint8_t>(bytes));
            ASSERT_TRUE(theirs.ok()) << theirs.error();
            EXPECT_TRUE(*theirs == v);
        }
    }
}

TEST(PlistLibplist, WeReadWhatItWrites) {
    for (const auto& [name, v] : libplistCases()) {
        // One tree serves both formats and is freed after the inner loop.
        plist_t node = toLibplist(v);
        for (Format f : {Format::XML, Format::Binary}) {
            SCOPED_TRACE(name + (f == Format::XML ? " (XML)" : " (binary)"));
            char* out = nullptr;
            uint32_t len = 0;
            if (f == Format::XML) plist_to_xml(node, &out, &len);
            else plist_to_bin(node, &out, &len);
            // The calls above report no error here, so a buffer still null is the sign that
            // nothing was written.
            ASSERT_NE(out, nullptr);
            auto ours = parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out), len));
            // libplist allocated the buffer, so its matching free function releases it. That can
            // happen before the checks because a parsed Value keeps no pointer into its input.
            if (f == Format::XML) plist_to_xml_free(out);
            else plist_to_bin_free(out);
            ASSERT_TRUE(ours.ok()) << ours.error();
            EXPECT_TRUE(*ours == v);
        }
        plist_free(node);
    }
}

}  // namespace
