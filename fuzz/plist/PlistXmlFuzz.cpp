// XML reader only. Inputs that are not a document of their own are wrapped
// in <plist>, so the fuzzer spends its time on values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "RoundtripCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    std::string in;
    if (body.find("<plist") == std::string_view::npos) {
        in = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
        in += body;
        in += "</plist>\n";
    } else {
        in = body;
    }
    auto r = plat::plist::parseXML(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
    if (r) fuzzcheck::checkRoundTrip(*r);
    return 0;
}
