#pragma once
// Pieces shared by the readers and writers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::plist::detail {

bool validUtf8(std::string_view s);
bool isAscii(const char* p, size_t n);
void appendUtf8(std::string& out, uint32_t codePoint);
// Unpaired surrogates become U+FFFD.
void appendUtf16BE(std::string& out, const uint8_t* p, size_t units);

void appendBase64(std::string& out, const uint8_t* p, size_t n);
// Whitespace is skipped; any other stray character refuses the whole text.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

// ISO 8601 in UTC ("2001-01-01T00:00:00Z"); seconds are truncated toward the
// past, and dates outside years 1..9999 are clamped to them.
std::string formatDate(double secondsSince2001);
// Accepts the full form and its truncations (as "2001-01Z"), with optional
// fractional seconds.
std::optional<double> parseDate(std::string_view text);

}  // namespace plat::plist::detail
