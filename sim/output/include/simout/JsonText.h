// JSON text of anything the tools report, whatever bytes its strings hold. File
// names, app names and page texts come from the device and may hold bytes that
// are not UTF-8, which JSON cannot carry as they are: each such byte is written
// as the four characters \xNN (two lowercase hex digits; in the JSON text the
// backslash itself is escaped, "\\xff"). Valid UTF-8 is written unchanged.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace simout {

// `text` with every byte that is not part of a well-formed UTF-8 sequence as \xNN.
std::string escapeNonUtf8(std::string_view text);

// The JSON text of `value` (indented by `indent`, or on one line when negative).
std::string jsonText(const nlohmann::json& value, int indent = -1);
std::string jsonText(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace simout
