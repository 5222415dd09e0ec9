// The client's reading of a received reply: any bytes in its 4208-byte buffer.
// It must never read past the buffer or a mapping, and must release the region.
#include "AppListFuzz.h"

#include <morvane/prefs/AppListReply.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzapplist::Delivered in(data, size);
    void* pool = objc_autoreleasePoolPush();
    {
        auto decoded = morvane::prefs::readAppListReply(reinterpret_cast<morvane::LMMessage*>(in.bytes));
        if (auto* d = objc::cast<NSDictionary>(decoded.get())) (void)ns::describe(d);
    }
    objc_autoreleasePoolPop(pool);
    auto* m = reinterpret_cast<morvane::LMMessage*>(in.bytes);
    if ((m->head.msgh_bits & MACH_MSGH_BITS_COMPLEX) && m->body.msgh_descriptor_count != 0) __builtin_trap();
    return 0;
}
