// The app-list service: the home screen's list of applications, served over a
// Mach port registered as "com.quellix.morvane" on the main run loop.
#pragma once

#include <CoreFoundation/CFMachPort.h>
#include <mach/mach.h>

#include <cstdint>

namespace morvane::engine {

// Run first by the first initialiser, on the main thread; carries on whatever
// happens (a failed registration is logged, the port stays in place).
void registerAppListService();

// One reply on the send-once right `replyPort`: inline up to 4096 bytes, else one
// out-of-line region that the kernel copies before the call returns. The status
// of the send; a failed send drops the right.
kern_return_t sendReply(mach_port_t replyPort, const void* payload, uint32_t length);

}  // namespace morvane::engine

// The port's callback: one request in, one reply out. Exported under this name.
extern "C" __attribute__((visibility("default"))) void machPortCallback(CFMachPortRef port, void* message, CFIndex size,
                                                                        void* info);
