// How the main-thread check names the function it stopped: qualified
// ("UIView::setFrame") where the standard library has std::source_location, by
// its own name alone ("setFrame") where it has not (clang 14's).
#pragma once

#include <string>
#include <version>

namespace mvtest {

inline std::string checkedFunctionName(const std::string& qualified) {
#if defined(__cpp_lib_source_location)
    return qualified;
#else
    const size_t colons = qualified.rfind("::");
    return colons == std::string::npos ? qualified : qualified.substr(colons + 2);
#endif
}

}  // namespace mvtest
