// The home screen's application controller as the engine's service reads it: a
// runtime class "SBApplicationController" answering +sharedInstance and
// -allApplications, whose apps answer -displayName and -bundleIdentifier from
// associated objects. For a process that does not load the home screen's classes
// (a test, a benchmark's serving task, a fuzzer); the classes are registered once
// per process, on first use.
#pragma once

#include <Foundation/Foundation.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace mvtest {

namespace fakeapps_detail {
inline char nameKey, bundleKey;
inline NSMutableArrayRef& list() {
    static NSMutableArrayRef a = NSMutableArray::array();
    return a;
}
inline id displayName(id self, SEL) { return objc_getAssociatedObject(self, &nameKey); }
inline id bundleIdentifier(id self, SEL) { return objc_getAssociatedObject(self, &bundleKey); }
inline id sharedInstance(id, SEL) {
    static id s = objc::allocInit(objc_getClass("SBApplicationController"));
    return s;
}
inline id allApplications(id, SEL) { return list().get(); }
}  // namespace fakeapps_detail

// The apps' class; the first call registers it and the controller.
inline Class fakeApplicationClass() {
    using namespace fakeapps_detail;
    static Class cls = [] {
        Class c = objc_allocateClassPair(NSObject::class_(), "MVFakeApplication", 0);
        class_addMethod(c, sel_registerName("displayName"), reinterpret_cast<IMP>(&displayName), "@@:");
        class_addMethod(c, sel_registerName("bundleIdentifier"), reinterpret_cast<IMP>(&bundleIdentifier), "@@:");
        objc_registerClassPair(c);
        Class controller = objc_allocateClassPair(NSObject::class_(), "SBApplicationController", 0);
        class_addMethod(object_getClass(reinterpret_cast<id>(controller)), sel_registerName("sharedInstance"),
                        reinterpret_cast<IMP>(&sharedInstance), "@@:");
        class_addMethod(controller, sel_registerName("allApplications"), reinterpret_cast<IMP>(&allApplications),
                        "@@:");
        objc_registerClassPair(controller);
        return c;
    }();
    return cls;
}

// Appends one app; a null name or bundle identifier leaves that property unset.
inline void addFakeApplication(const char* bundle, const char* name) {
    using namespace fakeapps_detail;
    id app = objc::allocInit(fakeApplicationClass());
    if (name) objc_setAssociatedObject(app, &nameKey, NSString::string(name).get(), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    if (bundle)
        objc_setAssociatedObject(app, &bundleKey, NSString::string(bundle).get(), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    list()->addObject(app);
    objc_release(app);
}

inline void addFakeApplication(const std::string& bundle, const std::string& name) {
    addFakeApplication(bundle.c_str(), name.c_str());
}

// Replaces the controller's apps with these (bundle identifier, display name) pairs.
inline void setFakeApplications(std::initializer_list<std::pair<const char*, const char*>> apps) {
    fakeApplicationClass();
    fakeapps_detail::list()->removeAllObjects();
    for (auto& [bundle, name] : apps) addFakeApplication(bundle, name);
}

}  // namespace mvtest
