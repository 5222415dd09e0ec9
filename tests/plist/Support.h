/*
 * Supplies the plist tests with inputs and scratch space. Small builders turn literals into Value
 * trees, which the larger makers move into their parents and return by value. Fixed samples come
 * out the same on every call, while random trees draw on one generator whose state advances with
 * each draw, so the order of calls shapes the result as much as the seed does. The folder type
 * ties a directory on disk to a scope, and its static read and write handle raw bytes without
 * touching the codec.
 */
#pragma once
// Shared by the plist suites: sample values, a random value maker, temporary
// folders, and a way to run the plistlib helper.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plat/plist/Codec.h"

namespace plisttest {

using namespace plat::plist;

// The span only borrows the characters, so the string must outlive it. A temporary lasts just to
// the end of the full expression.
inline std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Elements of an initializer_list are const, so the values cannot be moved out of it; only the
// finished dictionary is moved.
inline Value dict(std::initializer_list<std::pair<const char*, Value>> items) {
    Dictionary d;
    for (const auto& [k, v] : items) d.set(k, v);
    return Value(std::move(d));
}

inline Value array(std::initializer_list<Value> items) { return Value(Array(items)); }

// The settings file the home screen reads: 8 themes x 120 per-app choices.
inline Value settingsValue(int variant = 0) {
    Array enabled, disabled;
    for (int t = 0; t < 8; ++t) enabled.emplace_back("Theme" + std::to_string(t) + ".theme");
    disabled.emplace_back("Old.theme");
    Dictionary root;
    root.set("enabledThemes", Value(std::move(enabled)));
    root.set("disabledThemes", Value(std::move(disabled)));
    root.set("morvaneEnabled", true);
    root.set("darkModeEnabled", false);
    // The variant shifts which apps get 3: theme 0 marks apps 0, 4, 8 with variant 0 and apps 3,
    // 7, 11 with variant 1. Either way 30 of the 120 are marked, and variants four apart are
    // equal.
    for (int t = 0; t < 8; ++t) {
        Dictionary choices;
        for (int i = 0; i < 120; ++i)
            choices.set("com.vendor.app" + std::to_string(i), ((i + t + variant) % 4 == 0) ? 3 : 0);
        root.set("Theme" + std::to_string(t) + ".theme", Value(std::move(choices)));
    }
    return Value(std::move(root));
}

// Every type and the edges of each encoding (integer widths, 15+ counts,
// surrogate pairs, characters XML must escape). Dates are whole seconds so
// that XML keeps them exactly.
inline std::vector<std::pair<std::string, Value>> sampleValues() {
    Array ints;
    for (int64_t i : {int64_t(0), int64_t(1), int64_t(-1), int64_t(255), int64_t(256), int64_t(65535), int64_t(65536),
                      int64_t(4294967295), int64_t(4294967296), int64_t(-255), std::numeric_limits<int64_t>::max(),
                      std::numeric_limits<int64_t>::min()})
        ints.emplace_back(i);
    // Under the built-in ==, NaN differs from itself and -0.0 equals 0.0, so comparing plain
    // doubles cannot show that these two survived a round trip.
    Array reals;
    for (double d : {0.0, -0.0, 1.5, -2.25, 0.1, 1.0 / 3, 1e300, 5e-324, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        reals.emplace_back(d);
    Array strings;
    for (const char* s :
         {"", "plain", "<&>\"'", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xF0\x9F\x98\x80 emoji",
          "tab\tnew\nline\rcr\r\nboth", "ctl\x01\x1F", "  padded  ", "]]>", "&amp; literally"})
        strings.emplace_back(s);
    // The explicit length of 10 keeps the text after the zero byte; built from the bare literal,
    // the string would end at "nul".
    strings.emplace_back(std::string("nul\0inside", 10));
    strings.emplace_back(std::string(300, 'x'));
    Array data;
    // Sizes 0 to 4 cover each remainder of base64's three-byte groups; 57 bytes fill 76 characters
    // with no padding, 58 need 80 with padding.
    for (size_t n : {0, 1, 2, 3, 4, 57, 58, 200}) {
        std::vector<uint8_t> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
        data.push_back(Value::data(std::move(b)));
    }
    Array dates;
    for (double d : {0.0, -1.0, 1e9, -978307200.0, 631152000.0, -63113904000.0}) dates.push_back(Value::date(d));
    Dictionary manyKeys;
    for (int i = 0; i < 400; ++i) manyKeys.set("key" + std::to_string(i), i * 3);
    // Each number is distinct, so a binary plist needs more than the 65,536 objects a two-byte
    // reference can tell apart.
    Array manyObjects;
    for (int i = 0; i < 70000; ++i) manyObjects.emplace_back(i);

    // The moves only fill the initializer list; the vector then copies from it, since its elements
    // are const.
    return {
        {"emptyDict", Value(Dictionary{})},
        {"emptyArray", Value(Array{})},
        {"booleans", array({true, false})},
        {"integers", Value(std::move(ints))},
        {"bigUnsigned", array({Value(uint64_t(9223372036854775808ull)), Value(std::numeric_limits<uint64_t>::max())})},
        {"reals", Value(std::move(reals))},
        {"strings", Value(std::move(strings))},
        {"unicodeKeys", dict({{"caf\xC3\xA9", 1}, {"<key & more>", 2}, {"", 3}})},
        {"data", Value(std::move(data))},
        {"dates", Value(std::move(dates))},
        {"nested", dict({{"a", array({dict({{"b", array({Value(Array{}), Value(Dictionary{}),
                                                         array({1, array({2, array({3})})})})}})})},
                         {"e", Value(Dictionary{})}})},
        {"stringRoot", Value("just a string")},
        {"manyKeys", Value(std::move(manyKeys))},
        {"manyObjects", Value(std::move(manyObjects))},
        {"settings", settingsValue()},
    };
}

// Random trees of every type, for differential checks beyond the samples.
class RandomValues {
public:
    // The standard fixes mt19937's sequence for a seed but not how uniform_int_distribution maps
    // it, so a seed repeats its trees only with the same standard library.
    explicit RandomValues(uint32_t seed) : rng_(seed) {}

    Value make(int depth = 0) {
        // From depth 4 on, the two container kinds are out of range, which ends the recursion:
        // containers sit at depths 0 to 3 and depth 4 holds leaves.
        int kind = pick(0, depth >= 4 ? 6 : 8);
        switch (kind) {
            case 0:
                return Value(pick(0, 1) == 1);
            case 1: {
                static const int64_t kEdges[] = {0, 1, 255, 256, 65535, 65536, -1, INT64_MIN, INT64_MAX};
                // The index range must match the nine edges in the table.
                if (pick(0, 2) == 0) return Value(kEdges[pick(0, 8)]);
                // Widening to a signed type first lets the result go below zero: a draw of 0 gives
                // -2147483648.
                return Value(static_cast<int64_t>(rng_()) - (int64_t(1) << 31));
            }
            case 2:
                return Value(std::ldexp(static_cast<double>(rng_()), pick(-60, 40)) * (pick(0, 1) ? 1 : -1));
            case 3:
                return Value(text());
            case 4: {
                std::vector<uint8_t> b(static_cast<size_t>(pick(0, 40)));
                for (auto& x : b) x = static_cast<uint8_t>(rng_());
                return Value::data(std::move(b));
            }
            case 5:
                return Value::date(static_cast<double>(pick(-2000000000, 2000000000)));
            case 6:
                // Text has two kinds, so it comes up 2 times in 9, or 2 in 7 where containers are
                // excluded.
                return Value(text());
            case 7: {
                Array a;
                for (int i = pick(0, 6); i > 0; --i) a.push_back(make(depth + 1));
                return Value(std::move(a));
            }
            default: {
                Dictionary d;
                for (int i = pick(0, 6); i > 0; --i) d.set(text(), make(depth + 1));
                return Value(std::move(d));
            }
        }
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string text() {
        static const char* kPieces[] = {"a",
                                        "Z",
                                        "7",
                                        " ",
                                        "<",
                                        "&",
                                        ">",
                                        "\"",
                                        "\n",
                                        "\t",
                                        "caf\xC3\xA9",
                                        "\xE6\x97\xA5",
                                        "\xF0\x9F\x98\x80",
                                        "com.vendor.app",
                                        "]]>"};
        std::string s;
        // The last index must match the 15 pieces. Each piece is whole UTF-8, so any joining of
        // them is valid too.
        for (int i = pick(0, 8); i > 0; --i) s += kPieces[pick(0, 14)];
        return s;
    }

    std::mt19937 rng_;
};

// A fresh folder under the system temp dir, removed with its contents.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mv-plist-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs a writable buffer, and the path is
        // taken only afterwards.
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which would end the
        // program from a destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the same folder when it went away, while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Plain host files: the codec knows nothing of files, its tests only need some.
    static bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        return bool(out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())));
    }
    static std::vector<uint8_t> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }

private:
    std::filesystem::path path_;
};

}  // namespace plisttest
