// backboardd: the device's display and event daemon. Here it has no work of its
// own; it stays up on its run loop so that ending it resprings the device, as
// "killall backboardd" does on the device.
#include <CoreFoundation/CFMachPort.h>
#include <Foundation/Foundation.h>
#include <plat/sim/Environment.h>
#include <simdevice/DeviceHost.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
void ignoreMessage(CFMachPortRef, void*, CFIndex, void*) {}
}  // namespace

int main(int argc, char** argv) {
    std::string device;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--device") == 0) device = argv[i + 1];
    if (device.empty()) {
        std::fprintf(stderr, "usage: backboardd --device DEVICE (started by launchd)\n");
        return 2;
    }
    plat::sim::Environment env;
    env.deviceRoot = device;
    env.processName = "backboardd";
    if (auto r = plat::sim::configure(env); !r) {
        std::fprintf(stderr, "backboardd: %s\n", r.error().c_str());
        return 2;
    }
    if (auto r = simdevice::attachFromLaunchd(); !r) {
        std::fprintf(stderr, "backboardd: %s\n", r.error().c_str());
        return 1;
    }
    // A port of its own gives the run loop something to wait on.
    CFMachPortContext context{0, nullptr, nullptr, nullptr, nullptr};
    CFMachPortRef port = CFMachPortCreate(kCFAllocatorDefault, &ignoreMessage, &context, nullptr);
    if (!port) {
        std::fprintf(stderr, "backboardd: no kernel\n");
        return 1;
    }
    CFRunLoopAddSource(CFRunLoopGetMain(), CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0),
                       kCFRunLoopCommonModes);
    CFRunLoopRun();
    return 0;
}
