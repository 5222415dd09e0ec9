#include "plat/text/Language.h"

#include <unicode/uloc.h>

namespace plat::text {

bool isRightToLeft(const std::string& localeId) {
    if (localeId.empty() || localeId.size() > ULOC_FULLNAME_CAPACITY) return false;
    // ICU reads the script a language is written in from its likely subtags.
    return uloc_isRightToLeft(localeId.c_str()) != 0;
}

}  // namespace plat::text
