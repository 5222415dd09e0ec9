/*
 * Copies a described page into nested JSON, keeping sections and rows in the order they stand, so
 * an index in the output is the index in the page. An optional that is unset becomes null rather
 * than being left out, so the same keys are present for each page.
 */
#include "Page.h"

namespace simprefs {

namespace {

// A default-built json is null, which keeps an unset string apart from an empty one.
nlohmann::json orNull(const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(); }

}  // namespace

nlohmann::json pageJson(const plat::ui::PageState& page) {
    nlohmann::json sections = nlohmann::json::array();
    for (const auto& s : page.sections) {
        nlohmann::json rows = nlohmann::json::array();
        for (const auto& r : s.rows)
            rows.push_back(
                {{"text", r.text},
                 {"detail", orNull(r.detail)},
                 {"accessory", r.accessory},
                 {"switch", r.switchOn ? nlohmann::json(*r.switchOn) : nlohmann::json()},
                 {"image", r.image ? nlohmann::json::array({r.image->width, r.image->height}) : nlohmann::json()},
                 {"height", r.height},
                 {"reorder", r.reorder}});
        sections.push_back({{"header", orNull(s.header)}, {"footer", orNull(s.footer)}, {"rows", rows}});
    }
    return {{"title", page.title},
            {"backButton", orNull(page.backButton)},
            {"rightButton", orNull(page.rightButton)},
            {"sections", sections}};
}

}  // namespace simprefs
