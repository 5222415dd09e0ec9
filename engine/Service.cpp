/*
 * Publishes a Mach service and answers requests to it with a binary property list that maps bundle
 * identifiers to display names. Registration ties a port to the current thread's run loop, so
 * requests are handled on that thread, and only while its loop runs. The port callback checks the
 * request's shape, builds the list afresh, sends it to the sender's reply port and then unmaps
 * memory that came with the request. A malformed request, or a list that cannot be encoded, gets
 * an empty reply.
 */
#include <morvane/engine/Service.h>

#include <Foundation/Foundation.h>
#include <morvane/LMMessage.h>
#include <morvane/Shared.h>
#include <rocketbootstrap/rocketbootstrap.h>
#include <servers/bootstrap.h>

#include <cstring>
#include <vector>

using morvane::LMMessage;

namespace morvane::engine {

void registerAppListService() {
    CFRunLoopRef runLoop = CFRunLoopGetCurrent();
    mach_port_t bootstrap = MACH_PORT_NULL;
    if (task_get_special_port(mach_task_self(), TASK_BOOTSTRAP_PORT, &bootstrap) != KERN_SUCCESS)
        bootstrap = MACH_PORT_NULL;
    CFMachPortContext context{0, nullptr, nullptr, nullptr, nullptr};
    CFMachPortRef port = CFMachPortCreate(kCFAllocatorDefault, &machPortCallback, &context, nullptr);
    // Without a kernel there is no port: the registration below fails and says so.
    mach_port_t name = MACH_PORT_NULL;
    if (port) {
        CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0);
        // The common modes keep the service answering while the run loop is in a tracking mode,
        // not just the default one.
        CFRunLoopAddSource(runLoop, source, kCFRunLoopCommonModes);
        name = CFMachPortGetPort(port);
    }
    rocketbootstrap_unlock(kServiceName);
    kern_return_t kr = bootstrap_register(bootstrap, kServiceName, name);
    if (kr != KERN_SUCCESS) NSLog("Morvane: Unable to register mach server with error %x", static_cast<unsigned>(kr));
    // The port and its source live as long as the process.
}

// Uses up the caller's send-once right whether or not the send succeeds. The payload stays the
// caller's and must remain valid until this returns. A null port means that no reply is wanted,
// which counts as success.
kern_return_t sendReply(mach_port_t replyPort, const void* payload, uint32_t length) {
    if (replyPort == MACH_PORT_NULL) return KERN_SUCCESS;
    const uint32_t size = LMMessageSize(length);
    // Large enough for the inline form and never smaller than the record.
    std::vector<uint8_t> buffer(size < kLMRecordSize ? kLMRecordSize : size, 0);
    auto* m = reinterpret_cast<LMMessage*>(buffer.data());
    m->head.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
    m->head.msgh_size = size;
    m->head.msgh_remote_port = replyPort;
    // A long payload travels as a descriptor to the caller's pages, and without the complex bit
    // the kernel would treat that descriptor as plain bytes.
    if (length > kLMMaxInlinePayload) {
        m->head.msgh_bits |= MACH_MSGH_BITS_COMPLEX;
        m->body.msgh_descriptor_count = 1;
        m->data.outOfLine.address = const_cast<void*>(payload);
        m->data.outOfLine.deallocate = 0;
        m->data.outOfLine.copy = MACH_MSG_VIRTUAL_COPY;
        m->data.outOfLine.pad1 = 0;
        m->data.outOfLine.type = MACH_MSG_OOL_DESCRIPTOR;
        m->data.outOfLine.size = length;
    } else if (length > 0) {
        // A zero length needs no write, as the zeroed buffer already reads as no descriptors and
        // no bytes.
        m->data.inlineForm.length = length;
        std::memcpy(buffer.data() + kLMInlinePayloadOffset, payload, length);
    }
    kern_return_t kr =
        mach_msg(&m->head, MACH_SEND_MSG, size, 0, MACH_PORT_NULL, MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
    // A successful send consumes the right; after a failure it is dropped here, or each failed
    // reply would leak one.
    if (kr != MACH_MSG_SUCCESS) mach_port_mod_refs(mach_task_self(), replyPort, MACH_PORT_RIGHT_SEND_ONCE, -1);
    return kr;
}

namespace {

// Whether the request is one the service answers with the list.
bool wellFormed(const uint8_t* bytes, CFIndex size) {
    // The descriptor count sits at offset 24, after the header. One descriptor takes 16 bytes
    // more, hence 44; an inline request has its length at 28 and its bytes from 32.
    if (size < 28) return false;
    uint32_t count, length;
    std::memcpy(&count, bytes + 24, 4);
    if (count != 0) return size >= 44;
    if (size < 32) return false;
    std::memcpy(&length, bytes + 28, 4);
    // Summed in 64 bits: a length of 0xFFFFFFFF plus 32 would wrap to 31 in 32 bits and pass.
    return static_cast<uint64_t>(size) >= uint64_t{length} + 32;
}

// Without a controller or an array of applications the dictionary stays empty, which still encodes
// to a non-empty property list.
NSDataRef encodedAppList() {
    auto list = NSMutableDictionary::dictionary();
    Class controllerClass = objc_getClass("SBApplicationController");
    id controller =
        controllerClass ? objc::send<id>(reinterpret_cast<id>(controllerClass), "sharedInstance"_sel) : nullptr;
    auto* apps = objc::cast<NSArray>(controller ? objc::send<id>(controller, "allApplications"_sel) : nullptr);
    if (apps)
        for (auto& app : *apps) {
            id displayName = objc::send<id>(app.get(), "displayName"_sel);
            if (!displayName) continue;
            id bundleIdentifier = objc::send<id>(app.get(), "bundleIdentifier"_sel);
            if (!bundleIdentifier) continue;
            // Keyed by identifier, so a later application with the same one replaces the earlier.
            list->setObject(NSString::string(ns::describe(displayName)).get(),
                            NSString::string(ns::describe(bundleIdentifier)).get());
        }
    return NSPropertyListSerialization::dataWithPropertyList(list.get(), NSPropertyListBinaryFormat_v1_0, 0);
}

}  // namespace

}  // namespace morvane::engine

extern "C" void machPortCallback(CFMachPortRef, void* message, CFIndex size, void*) {
    using namespace morvane::engine;
    auto* bytes = static_cast<uint8_t*>(message);
    auto* request = static_cast<LMMessage*>(message);
    // In a received message the remote port is the sender's reply port.
    mach_port_t replyPort = request->head.msgh_remote_port;
    if (!wellFormed(bytes, size)) {
        sendReply(replyPort, nullptr, 0);
    } else {
        NSDataRef data = encodedAppList();
        if (data && data->length() > 0) sendReply(replyPort, data->bytes(), static_cast<uint32_t>(data->length()));
        else sendReply(replyPort, nullptr, 0);
    }
    // Only a complex message's descriptor was made by the kernel (it always holds
    // one whole); in any other the bytes are the sender's, and their address is
    // nothing this task may unmap.
    if (request->body.msgh_descriptor_count != 0 && (request->head.msgh_bits & MACH_MSGH_BITS_COMPLEX) &&
        bytes[39] == MACH_MSG_OOL_DESCRIPTOR) {
        vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(request->data.outOfLine.address),
                      request->data.outOfLine.size);
        request->body.msgh_descriptor_count = 0;
    }
}
