// theme lint on small theme folders made here: each kind of finding, by a table of
// folders that show it and folders that must not. What the suites beside it share.
#pragma once

#include "ThemeFixture.h"

#include <mvtest/GifBytes.h>
#include <simcli/ThemeLint.h>

#include <gtest/gtest.h>

#include <functional>

namespace themetest::lint {

using simcli::theme::Finding;
using simcli::theme::Level;
using simcli::theme::LintReport;

// A finding matches when level, kind and file are equal and `says` occurs in its text; one finding
// has to meet all four.
struct Expect {
    Level level;
    std::string kind, file, says;  // `says`: part of the message or the consequence
};

// `expect` lists what must be among the findings, not the full set: other findings pass unless
// their kind is in `absent`.
struct Case {
    const char* name;
    std::function<void(const ThemeDir&)> make;
    std::vector<Expect> expect;
    std::vector<std::string> absent = {};  // kinds that must not be reported
};

inline std::string describe(const LintReport& r) {
    std::string out;
    for (const Finding& f : r.findings)
        out += std::string("  ") + simcli::theme::levelName(f.level) + " " + f.kind + " [" + f.file + "] " + f.message +
               " -> " + f.consequence + "\n";
    return out;
}

// If the lint itself fails, the test is marked failed and an empty report comes back, so the
// caller can go on without dereferencing an error.
inline LintReport lintFolder(const fs::path& folder, std::optional<bool> secondRoot = std::nullopt,
                             std::optional<fs::path> device = std::nullopt) {
    auto report = simcli::theme::lintTheme({folder, secondRoot, {}, device});
    EXPECT_TRUE(report.ok()) << report.error();
    return report.ok() ? *report : LintReport{};
}

// Each case gets a fresh theme with a valid Info.plist and an empty Icons folder before `make`
// runs, so `make` only has to add, replace or remove what its case is about.
inline void check(const std::vector<Case>& cases, const std::string& themeName = "Test.theme",
                  std::optional<bool> secondRoot = std::nullopt, std::optional<fs::path> device = std::nullopt) {
    for (const Case& c : cases) {
        ThemeDir t(themeName);
        t.info(dict({{"displayName", "Test"}})).folderAt("Icons");
        c.make(t);
        LintReport r = lintFolder(t.folder, secondRoot, device);
        for (const Expect& e : c.expect) {
            // The two texts are joined as describe() prints them, so `says` may span both, as in
            // "gives one image -> it never loads".
            bool found = std::any_of(r.findings.begin(), r.findings.end(), [&](const Finding& f) {
                return f.level == e.level && f.kind == e.kind && f.file == e.file &&
                       (f.message + " -> " + f.consequence).find(e.says) != std::string::npos;
            });
            EXPECT_TRUE(found) << c.name << ": no " << simcli::theme::levelName(e.level) << " " << e.kind << " ["
                               << e.file << "] saying \"" << e.says << "\"; got:\n"
                               << describe(r);
        }
        for (const std::string& kind : c.absent)
            EXPECT_FALSE(
                std::any_of(r.findings.begin(), r.findings.end(), [&](const Finding& f) { return f.kind == kind; }))
                << c.name << ": reports " << kind << ":\n"
                << describe(r);
    }
}

inline const std::vector<uint8_t> kGif = gif(180, 180);

}  // namespace themetest::lint
