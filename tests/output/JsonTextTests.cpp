// JSON text of strings that are not UTF-8: never an abort, every byte that is no
// part of a well-formed sequence as \xNN, everything else as it was.
#include <simout/JsonText.h>

#include <gtest/gtest.h>

namespace {

TEST(JsonText, EscapesExactlyTheBytesThatAreNotUtf8) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    const Case cases[] = {
        {"ASCII", "Neon.theme/Icons/a.png", "Neon.theme/Icons/a.png"},
        {"two-, three- and four-byte sequences", "\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80",
         "\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
        {"a lone byte of Latin-1", "caf\xE9.png", "caf\\xe9.png"},
        {"bytes that never start a sequence", "\xFF\xFE", "\\xff\\xfe"},
        {"a sequence cut short at the end", "a\xE2\x80", "a\\xe2\\x80"},
        {"a sequence cut short by ASCII", "\xE2x", "\\xe2x"},
        {"a continuation byte alone", "\x80", "\\x80"},
        {"an overlong form", "\xC0\xAF", "\\xc0\\xaf"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
        {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a NUL stays a character", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(simout::escapeNonUtf8(c.in), c.out) << c.what;
}

TEST(JsonText, AnyValueGivesJsonThatParsesBack) {
    nlohmann::ordered_json v = {{"file", "Icons/\xFF.png"},
                                {"findings", {{{"message", "ok \xC3\xA9"}, {"path", "bad \xE9"}}}},
                                {"caf\xE9", 1},
                                {"n", 2.5}};
    const std::string text = simout::jsonText(v, 2);
    auto back = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(back["file"], "Icons/\\xff.png");
    EXPECT_EQ(back["findings"][0]["message"], "ok \xC3\xA9");
    EXPECT_EQ(back["findings"][0]["path"], "bad \\xe9");
    EXPECT_EQ(back["caf\\xe9"], 1);
    EXPECT_EQ(back["n"], 2.5);
    // The order of an ordered object is kept.
    EXPECT_EQ(back.begin().key(), "file");
    // Valid text is the library's own dump, byte for byte.
    nlohmann::json plain = {{"a", "\xE2\x80\xA6"}, {"b", {1, 2}}};
    EXPECT_EQ(simout::jsonText(plain, 2), plain.dump(2));
    EXPECT_EQ(simout::jsonText(plain), plain.dump());
}

}  // namespace
