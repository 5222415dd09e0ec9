// The visible page of the Settings app as JSON, the form `morvane-sim ui show --json`
// prints: title, back and right buttons, and each section's header, footer and rows.
#pragma once

#include <plat/ui/Automation.h>
#include <nlohmann/json.hpp>

namespace simprefs {

nlohmann::json pageJson(const plat::ui::PageState& page);

}  // namespace simprefs
