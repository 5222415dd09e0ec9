#include <morvane/prefs/AppListClient.h>

#include <morvane/prefs/AppListReply.h>

#include <mach/mach.h>
#include <morvane/Shared.h>
#include <rocketbootstrap/rocketbootstrap.h>

#include <cstring>

namespace morvane::prefs {

namespace {

// Fresh look-ups after a stale service port: a home screen that restarts twice in
// the middle of one call is already unusual; a port that is stale every time is
// not worth waiting on.
constexpr int kMaxLookUps = 4;

// The request: 52 bytes, "lol wtf" inline; the service reads neither id nor payload.
void buildRequest(uint8_t* buffer, mach_port_t replyPort) {
    std::memset(buffer, 0, kLMReceiveBufferSize);
    auto* m = reinterpret_cast<LMMessage*>(buffer);
    static const uint8_t kPayload[8] = {0x6C, 0x6F, 0x6C, 0x20, 0x77, 0x74, 0x66, 0x00};
    m->head.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
    m->head.msgh_size = LMMessageSize(sizeof kPayload);
    m->head.msgh_local_port = replyPort;
    m->head.msgh_id = kLMRequestId;
    m->body.msgh_descriptor_count = 0;
    m->data.inlineForm.length = sizeof kPayload;
    std::memcpy(buffer + kLMInlinePayloadOffset, kPayload, sizeof kPayload);
}

}  // namespace

objc::strong<NSObject> readAppListReply(LMMessage* reply) {
    auto* bytes = reinterpret_cast<uint8_t*>(reply);
    objc::strong<NSObject> decoded;
    if (reply->body.msgh_descriptor_count != 0) {
        // Only a complex reply's descriptor is the kernel's mapping; in any other
        // the address is whatever the sender wrote, and reading it is not safe.
        if ((reply->head.msgh_bits & MACH_MSGH_BITS_COMPLEX) && reply->head.msgh_size >= kLMRecordSize &&
            bytes[39] == MACH_MSG_OOL_DESCRIPTOR && reply->data.outOfLine.size > 0 && reply->data.outOfLine.address) {
            auto data = NSData::dataWithBytes(reply->data.outOfLine.address, reply->data.outOfLine.size);
            decoded = NSPropertyListSerialization::propertyListWithData(data.get(), NSPropertyListImmutable, nullptr);
        }
    } else {
        uint32_t length = reply->data.inlineForm.length;
        if (length > kLMMaxInlineRead) length = kLMMaxInlineRead;
        if (length > 0) {
            auto data = NSData::dataWithBytes(bytes + kLMInlinePayloadOffset, length);
            decoded = NSPropertyListSerialization::propertyListWithData(data.get(), NSPropertyListImmutable, nullptr);
        }
    }
    if (reply->body.msgh_descriptor_count != 0 && (reply->head.msgh_bits & MACH_MSGH_BITS_COMPLEX) &&
        bytes[39] == MACH_MSG_OOL_DESCRIPTOR) {
        vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(reply->data.outOfLine.address),
                      reply->data.outOfLine.size);
        reply->body.msgh_descriptor_count = 0;
    }
    return decoded;
}

NSDictionaryRef requestAppList() {
    objc::strong<NSObject> decoded;
    mach_port_t replyPort = MACH_PORT_NULL;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &replyPort) == KERN_SUCCESS) {
        alignas(8) uint8_t buffer[kLMReceiveBufferSize];
        buildRequest(buffer, replyPort);
        auto* m = reinterpret_cast<LMMessage*>(buffer);
        bool exchanged = false;
        for (int lookUps = 0; lookUps < kMaxLookUps; ++lookUps) {
            mach_port_t bootstrap = MACH_PORT_NULL;
            mach_port_t service = MACH_PORT_NULL;
            if (task_get_special_port(mach_task_self(), TASK_BOOTSTRAP_PORT, &bootstrap) != KERN_SUCCESS ||
                rocketbootstrap_look_up(bootstrap, kServiceName, &service) != KERN_SUCCESS)
                break;
            m->head.msgh_remote_port = service;
            mach_msg_return_t kr = mach_msg(&m->head, MACH_SEND_MSG | MACH_RCV_MSG, LMMessageSize(8),
                                            kLMReceiveBufferSize, replyPort, MACH_MSG_TIMEOUT_NONE, MACH_PORT_NULL);
            if (kr == MACH_SEND_INVALID_DEST) {
                mach_port_deallocate(mach_task_self(), service);
                buildRequest(buffer, replyPort);
                continue;
            }
            // The reply moved the send-once right; the looked-up send right is ours to drop.
            mach_port_deallocate(mach_task_self(), service);
            exchanged = kr == MACH_MSG_SUCCESS;
            break;
        }
        mach_port_mod_refs(mach_task_self(), replyPort, MACH_PORT_RIGHT_RECEIVE, -1);
        if (exchanged) decoded = readAppListReply(m);
    }
    NSLog("Morvane: %@", static_cast<id>(decoded.get()));
    return NSDictionaryRef(objc::cast<NSDictionary>(decoded.get()));
}

}  // namespace morvane::prefs
