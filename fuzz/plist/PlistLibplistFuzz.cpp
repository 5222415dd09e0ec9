// Debian's libplist 2.2 behind the bridge, fed untrusted bytes. This is the
// evidence for our own readers: it faults on malformed binary plists and on
// deep nesting. Not part of any regular run.
#include <cstddef>
#include <cstdint>
#include <span>

#include "plat/plist/LibplistBridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = plat::plist::parseWithLibplist(std::span<const uint8_t>(data, size));
    (void)r.ok();
    return 0;
}
