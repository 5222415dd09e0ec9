// The lint report as text, one finding a line, and as JSON.
#include <simcli/ThemeLint.h>

#include "lint/Wording.h"

#include <algorithm>

namespace simcli::theme {

using lint::plural;

// These words appear in both the text and the JSON report, so a change here shows in both.
const char* levelName(Level level) {
    switch (level) {
        case Level::Error:
            return "error";
        case Level::Warning:
            return "warning";
        case Level::Note:
            return "note";
    }
    // Reached by a value outside the enumerators; the switch has no default, which lets a compiler
    // point out a level added later.
    return "note";
}

// Walks the findings on each call and stores no tally, so the numbers agree with the list as it
// stands. The cast is there because count_if returns a signed difference.
size_t LintReport::count(Level level) const {
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(), [level](const Finding& f) { return f.level == level; }));
}

std::string lintText(const LintReport& report) {
    std::string out;
    for (const Finding& f : report.findings) {
        out += levelName(f.level);
        out += ": ";
        // A finding that belongs to no file is put under the theme's name, which keeps the line's
        // shape the same.
        out += f.file.empty() ? report.theme : f.file;
        out += ": " + f.message + " -> " + f.consequence + "\n";
    }
    const size_t errors = report.count(Level::Error), warnings = report.count(Level::Warning),
                 notes = report.count(Level::Note);
    out += report.theme + " (" + (report.secondRoot ? "second" : "first") +
           " theme root): " + plural(errors, "error", "errors") + ", " + plural(warnings, "warning", "warnings") +
           ", " + plural(notes, "note", "notes") + "; " + plural(report.gifs, "GIF", "GIFs") + " decoded";
    // A budget of zero leaves out the memory part. With a dark appearance both figures are given
    // and labelled; without one the light figure stands alone and unlabelled.
    if (report.budgetBytes) {
        out += "; on " + (report.device.empty() ? std::string("the sample device") : report.device.string()) +
               " the home screen holds " + lint::megabytes(report.usedLight) +
               (report.darkAppearance ? " (light), " + lint::megabytes(report.usedDark) + " (dark)" : std::string()) +
               " of its " + lint::megabytes(report.budgetBytes) + " image budget";
    }
    out += "\n";
    return out;
}

// An ordered_json keeps its keys in the order of insertion, so the output follows the order
// written here.
nlohmann::ordered_json lintJson(const LintReport& report) {
    // Made an array explicitly: a default value would print as null, not as [], when there are no
    // findings.
    nlohmann::ordered_json findings = nlohmann::ordered_json::array();
    for (const Finding& f : report.findings)
        findings.push_back({{"level", levelName(f.level)},
                            {"kind", f.kind},
                            {"file", f.file},
                            {"message", f.message},
                            {"consequence", f.consequence}});
    nlohmann::ordered_json icons = nlohmann::ordered_json::array();
    // A default-constructed value prints as null. The limit is null along with an empty reason,
    // because it is then a mere zero and not a measured limit. An icon may have "loads" false and
    // a null reason, when the loader failed without a refusal.
    for (const IconMemory& m : report.icons)
        icons.push_back({{"file", m.file},
                         {"bundleIdentifier", m.bundleId},
                         {"where", m.where},
                         {"loads", m.loads},
                         {"reason", m.reason.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(m.reason)},
                         {"bytes", m.bytes},
                         {"limit", m.reason.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(m.limit)}});
    // The dark figure is null when there is no dark appearance, which tells that case apart from a
    // use of zero bytes.
    return {
        {"theme", report.theme},
        {"folder", report.folder.string()},
        {"root", report.secondRoot ? "second" : "first"},
        {"device", report.device.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(report.device.string())},
        {"errors", report.count(Level::Error)},
        {"warnings", report.count(Level::Warning)},
        {"notes", report.count(Level::Note)},
        {"gifs", report.gifs},
        {"findings", findings},
        {"imageBudget",
         {{"bytes", report.budgetBytes},
          {"light", report.usedLight},
          {"dark", report.darkAppearance ? nlohmann::ordered_json(report.usedDark) : nlohmann::ordered_json()}}},
        {"icons", icons}};
}

}  // namespace simcli::theme
