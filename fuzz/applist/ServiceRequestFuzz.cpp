// The service's request handling: any received request, with the home screen's
// application controller holding a few apps. Without a kernel the reply's send
// fails as on a device whose client is gone; the handler must neither crash nor
// leak the request's region.
#include "AppListFuzz.h"

#include <Foundation/Foundation.h>
#include <Service.h>

#include <cstdint>

namespace {
char kName, kBundle;
id appName(id self, SEL) { return objc_getAssociatedObject(self, &kName); }
id appBundle(id self, SEL) { return objc_getAssociatedObject(self, &kBundle); }
NSMutableArrayRef apps;
id shared(id, SEL) {
    static id s = objc::allocInit(objc_getClass("SBApplicationController"));
    return s;
}
id all(id, SEL) { return apps.get(); }

void setUpController() {
    Class app = objc_allocateClassPair(NSObject::class_(), "FuzzApplication", 0);
    class_addMethod(app, sel_registerName("displayName"), reinterpret_cast<IMP>(&appName), "@@:");
    class_addMethod(app, sel_registerName("bundleIdentifier"), reinterpret_cast<IMP>(&appBundle), "@@:");
    objc_registerClassPair(app);
    Class controller = objc_allocateClassPair(NSObject::class_(), "SBApplicationController", 0);
    class_addMethod(object_getClass(reinterpret_cast<id>(controller)), sel_registerName("sharedInstance"),
                    reinterpret_cast<IMP>(&shared), "@@:");
    class_addMethod(controller, sel_registerName("allApplications"), reinterpret_cast<IMP>(&all), "@@:");
    objc_registerClassPair(controller);
    apps = NSMutableArray::array();
    for (int i = 0; i < 8; ++i) {
        id a = objc::allocInit(app);
        objc_setAssociatedObject(a, &kName, NSString::string("App " + std::to_string(i)).get(),
                                 OBJC_ASSOCIATION_RETAIN_NONATOMIC);
        if (i != 3)
            objc_setAssociatedObject(a, &kBundle, NSString::string("org.example." + std::to_string(i % 5)).get(),
                                     OBJC_ASSOCIATION_RETAIN_NONATOMIC);
        apps->addObject(a);
        objc_release(a);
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
