#pragma once
// Facts about languages backed by ICU.

#include <string>

namespace plat::text {

// Whether the language of a locale or language identifier ("ar", "he_IL",
// "en-US") is written right to left. Unknown or empty identifiers are not.
bool isRightToLeft(const std::string& localeId);

}  // namespace plat::text
