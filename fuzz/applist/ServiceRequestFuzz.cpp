// The service's request handling: any received request, with the home screen's
// application controller holding a few apps. Without a kernel the reply's send
// fails as on a device whose client is gone; the handler must neither crash nor
// leak the request's region.
#include "AppListFuzz.h"

#include <Foundation/Foundation.h>
#include <morvane/engine/Service.h>
#include <mvtest/FakeApplications.h>

#include <cstdint>

namespace {
void setUpController() {
    for (int i = 0; i < 8; ++i) {
        const std::string bundle = "org.example." + std::to_string(i % 5), name = "App " + std::to_string(i);
        mvtest::addFakeApplication(i != 3 ? bundle.c_str() : nullptr, name.c_str());
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = (setUpController(), true);
    (void)once;
    fuzzapplist::Delivered in(data, size);
    void* pool = objc_autoreleasePoolPush();
    machPortCallback(nullptr, in.bytes, static_cast<CFIndex>(in.size), nullptr);
    objc_autoreleasePoolPop(pool);
    auto* m = reinterpret_cast<morvane::LMMessage*>(in.bytes);
    // A region the handler did not release would pile up run after run.
    if ((m->head.msgh_bits & MACH_MSGH_BITS_COMPLEX) && m->body.msgh_descriptor_count != 0) __builtin_trap();
    return 0;
}
