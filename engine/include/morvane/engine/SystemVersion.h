// The platform version test, made as device code makes it: the text of
// [[UIDevice currentDevice] systemVersion], compared number by number.
#pragma once

#include <Foundation/Foundation.h>

namespace morvane::engine {

// Whether a dotted version text ("13", "13.0", "14.2.1") is major.minor or later.
// Missing parts count as 0 ("13" is 13.0); a part ends at its first non-digit
// ("13.0b1" is 13.0). A text that does not begin with a digit, or nothing, is no
// version and answers false.
bool versionAtLeast(const NSString* version, unsigned major, unsigned minor);

// Whether the running system is iOS major.minor or later.
bool systemVersionAtLeast(unsigned major, unsigned minor);

}  // namespace morvane::engine
