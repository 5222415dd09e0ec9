// Any bytes through parse(): either format, chosen by the reader itself.
#include <cstddef>
#include <cstdint>

#include "RoundtripCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = plat::plist::parse(std::span<const uint8_t>(data, size));
    if (r) fuzzcheck::checkRoundTrip(*r);
    return 0;
}
