// Class and selector names, NSObject's description, and the platform log.
#include <Foundation/Foundation.h>
#include <plat/foundation/Simulator.h>
#include <plat/sim/Environment.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "SimulatorFiles.h"

// Translates between names and runtime classes or selectors, keeps the process's log, and gives
// NSObject a default description. Null input to the name functions gives null. Log lines go to a
// list in memory and, as the environment asks, to the device's log file and standard error, under
// one lock.
Class NSClassFromString(const NSString* name) { return name ? objc_getClass(name->UTF8String()) : nullptr; }
NSStringRef NSStringFromClass(Class cls) { return cls ? NSString::string(class_getName(cls)) : nullptr; }
NSStringRef NSStringFromSelector(SEL sel) { return sel ? NSString::string(sel_getName(sel)) : nullptr; }

// ---- log ------------------------------------------------------------------------

namespace {
std::mutex g_logLock;
std::vector<std::string>& logged() {
    // Allocated once and not freed, so that logging still works while static objects are being
    // destroyed.
    static auto* v = new std::vector<std::string>;
    return *v;
}
}  // namespace

void ns::logLine(const std::string& text) {
    std::string line = text;
    // Line breaks become spaces, so that one call makes exactly one record.
    for (char& c : line)
        if (c == '\n') c = ' ';
    plat::sim::Environment env = plat::sim::current();
    std::string record = env.processName + "[" + std::to_string(getpid()) + "]: " + line + "\n";
    // Held through the writes as well, so that threads' records appear in the same order in every
    // output.
    std::lock_guard g(g_logLock);
    logged().push_back(line);
    if (env.logToDevice) ns::detail::appendToSimulatorFile("system.log", record);
    if (env.logToStandardError) std::fputs(record.c_str(), stderr);
}

std::vector<std::string> plat::foundation::loggedLines() {
    std::lock_guard g(g_logLock);
    return logged();
}

// ---- NSObject's description, added by Foundation -----------------------------------

static NSString* object_description(id self, SEL) {
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<void*>(self));
    return objc::autoreleased(NSString::string(std::string("<") + object_getClassName(self) + buf));
}

namespace {
struct RegisterDescription {
    RegisterDescription() {
        // The type string says that an object is returned and that the arguments are the receiver
        // and the selector.
        class_addMethod(NSObject::class_(), "description"_sel, reinterpret_cast<IMP>(&object_description), "@@:");
    }
} registerDescription;
}  // namespace
