// Binary reader only: the header is given, the fuzzer shapes the rest
// (objects, offset table, trailer).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "RoundtripCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Seeds are whole files; don't double their header.
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0) {
        data += 8;
        size -= 8;
    }
    std::vector<uint8_t> in(size + 8);
    std::memcpy(in.data(), "bplist00", 8);
    if (size) std::memcpy(in.data() + 8, data, size);
    auto r = plat::plist::parseBinary(in);
    if (r) fuzzcheck::checkRoundTrip(*r);
    return 0;
}
