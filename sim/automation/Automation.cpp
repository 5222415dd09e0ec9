#include <simauto/Automation.h>
#include <simdevice/DeviceHost.h>
#include <simout/JsonText.h>

#include <CoreFoundation/CFMachPort.h>
#include <mach/mach.h>
#include <mach/mach_error.h>
#include <mach/notify.h>
#include <servers/bootstrap.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace simauto {

namespace {

#pragma pack(push, 4)
// The layout is the wire's: a 24-byte header, a 4-byte descriptor count and 16 bytes for each
// descriptor, without padding. One region makes 24 + 4 + 16 = 44 bytes, two make 60; the size sums
// in take, answer and once rely on this.
struct Message {
    mach_msg_header_t header;
    mach_msg_body_t body;
    mach_msg_ool_descriptor_t regions[2];  // JSON, then data
};
// The kernel appends a trailer to what it delivers, so a receive buffer needs room past the
// message itself.
struct Received {
    Message m;
    mach_msg_max_trailer_t trailer;
};
#pragma pack(pop)

// The memory stays the sender's (deallocate is 0), so it must live until mach_msg has returned.
void setRegion(mach_msg_ool_descriptor_t& d, const void* bytes, size_t size) {
    d.address = const_cast<void*>(bytes);
    d.size = static_cast<mach_msg_size_t>(size);
    d.deallocate = 0;
    d.copy = MACH_MSG_VIRTUAL_COPY;
    d.type = MACH_MSG_OOL_DESCRIPTOR;
}

// The regions of a received message, released once read.
struct Regions {
    std::string json;
    std::vector<uint8_t> data;
    bool ok = false;
};

// Copies the regions out, then destroys the message with the memory and port rights it still
// holds. A right that is to outlive this call must be removed from the header first. A message
// that is not complex has no descriptors to read: it counts 0 and comes back with ok false.
Regions take(Message& m) {
    Regions r;
    uint32_t count = (m.header.msgh_bits & MACH_MSGH_BITS_COMPLEX) ? m.body.msgh_descriptor_count : 0;
    // The size must cover the claimed descriptors, or the loop would read ones that were never
    // sent.
    if (count >= 1 && count <= 2 && m.header.msgh_size >= sizeof(mach_msg_header_t) + 4 + 16 * count) {
        r.ok = true;
        for (uint32_t i = 0; i < count; ++i) {
            auto& d = m.regions[i];
            if (d.type != MACH_MSG_OOL_DESCRIPTOR) {
                r.ok = false;
                continue;
            }
            const auto* p = static_cast<const uint8_t*>(d.address);
            // A region of exactly kMaxJson bytes still passes; a larger one is not copied and
            // fails the message. An empty region leaves json empty, which the callers' parse then
            // rejects.
            if (i == 0 && d.size <= kMaxJson && p) r.json.assign(reinterpret_cast<const char*>(p), d.size);
            else if (i == 0 && d.size > kMaxJson) r.ok = false;
            if (i == 1 && p) r.data.assign(p, p + d.size);
        }
    }
    mach_msg_destroy(&m.header);
    return r;
}

// Its address travels as the port context's info pointer, which is how the plain callback received
// finds its handler.
struct Served {
    Handler handler;
};

void answer(mach_port_t reply, const Response& response, bool error, const std::string& message) {
    std::string json = simout::jsonText(error ? nlohmann::json{{"error", message}} : response.json);
    Message m{};
    m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0) | MACH_MSGH_BITS_COMPLEX;
    m.header.msgh_remote_port = reply;
    m.header.msgh_id = error ? kErrorId : kAnswerId;
    uint32_t count = (!error && !response.data.empty()) ? 2 : 1;
    m.body.msgh_descriptor_count = count;
    setRegion(m.regions[0], json.data(), json.size());
    if (count == 2) setRegion(m.regions[1], response.data.data(), response.data.size());
    m.header.msgh_size = static_cast<mach_msg_size_t>(sizeof(mach_msg_header_t) + 4 + 16 * count);
    // A caller that gave up has no receiver left; the answer is dropped with its right.
    if (mach_msg(&m.header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, m.header.msgh_size, 0, MACH_PORT_NULL, 1000,
                 MACH_PORT_NULL) != MACH_MSG_SUCCESS)
        mach_port_mod_refs(mach_task_self(), reply, MACH_PORT_RIGHT_SEND_ONCE, -1);
}

void received(CFMachPortRef, void* msg, CFIndex, void* info) {
    auto* served = static_cast<Served*>(info);
    auto* m = static_cast<Message*>(msg);
    mach_port_t reply = m->header.msgh_remote_port;
    // The send-once check matters because answer moves the reply right as exactly that type.
    bool isRequest =
        m->header.msgh_id == kRequestId && MACH_MSGH_BITS_REMOTE(m->header.msgh_bits) == MACH_MSG_TYPE_PORT_SEND_ONCE;
    if (isRequest) m->header.msgh_remote_port = MACH_PORT_NULL;  // ours to answer, not to destroy
    Regions r = take(*m);
    // A stray message gets no reply, but take has already released what it carried.
    if (!isRequest) return;
    // With exceptions off, bad or empty text gives a discarded value, which the next check turns
    // into an error answer.
    nlohmann::json request = nlohmann::json::parse(r.json, nullptr, false);
    if (!r.ok || request.is_discarded() || !request.is_object())
        return answer(reply, {}, true, "not an automation request");
    plat::Result<Response> out = plat::Result<Response>::failure("the host failed");
    try {
        // A handler may throw, for instance when json's value() meets a number where it wants a
        // string. The exception must not unwind into the run loop that called this, so it becomes
        // an error answer.
        out = served->handler(request);
    } catch (const std::exception& e) {
        out = plat::Result<Response>::failure(std::string("the host failed: ") + e.what());
    }
    if (out) answer(reply, *out, false, {});
    else answer(reply, {}, true, out.error());
}

// Tells callWaiting whether to try again: notThere and ended are retried, answered and failed are
// final. An error sent by the host counts as answered.
enum class Outcome { answered, notThere, ended, failed };

Outcome once(const std::string& name, const std::string& json, int timeoutMs, plat::Result<Response>& result) {
    mach_port_t service = MACH_PORT_NULL;
    kern_return_t kr = bootstrap_look_up(bootstrap_port, name.c_str(), &service);
    if (kr != KERN_SUCCESS) {
        result = plat::Result<Response>::failure("no " + name + " on the device");
        return Outcome::notThere;
    }
    mach_port_t reply = MACH_PORT_NULL;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply) != KERN_SUCCESS) {
        mach_port_deallocate(mach_task_self(), service);
        result = plat::Result<Response>::failure("no reply port");
        return Outcome::failed;
    }
    Received buf{};
    Message& m = buf.m;
    // The service right is copied, so ours remains to be dropped after the call. If the host dies
    // holding the send-once right, the kernel sends a MACH_NOTIFY_SEND_ONCE message to the reply
    // port, so the wait ends without running into the timeout.
    m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE) | MACH_MSGH_BITS_COMPLEX;
    m.header.msgh_size = sizeof(mach_msg_header_t) + 4 + 16;
    m.header.msgh_remote_port = service;
    m.header.msgh_local_port = reply;
    m.header.msgh_id = kRequestId;
    m.body.msgh_descriptor_count = 1;
    setRegion(m.regions[0], json.data(), json.size());
    // Send and receive share one buffer: on success m holds the answer, no longer the request.
    kr = mach_msg(&m.header, MACH_SEND_MSG | MACH_RCV_MSG | MACH_SEND_TIMEOUT | MACH_RCV_TIMEOUT, m.header.msgh_size,
                  sizeof buf, reply, static_cast<mach_msg_timeout_t>(timeoutMs), MACH_PORT_NULL);
    mach_port_deallocate(mach_task_self(), service);
    Outcome outcome = Outcome::failed;
    if (kr == MACH_SEND_INVALID_DEST) {
        result = plat::Result<Response>::failure(name + " ended");
        outcome = Outcome::ended;
    } else if (kr == MACH_RCV_TIMED_OUT || kr == MACH_SEND_TIMED_OUT) {
        // The outcome stays failed, so callWaiting does not resend a request the host may still
        // carry out.
        result = plat::Result<Response>::failure(name + " did not answer within " + std::to_string(timeoutMs) + " ms");
    } else if (kr != MACH_MSG_SUCCESS) {
        result = plat::Result<Response>::failure(name + ": " + mach_error_string(kr));
    } else if (m.header.msgh_id == MACH_NOTIFY_SEND_ONCE) {
        // The host ended with our request still queued or in hand.
        mach_msg_destroy(&m.header);
        result = plat::Result<Response>::failure(name + " ended before it answered");
        outcome = Outcome::ended;
    } else {
        int32_t id = m.header.msgh_id;
        Regions r = take(m);
        nlohmann::json j = nlohmann::json::parse(r.json, nullptr, false);
        if (!r.ok || j.is_discarded() || !j.is_object()) {
            result = plat::Result<Response>::failure(name + " sent something that is not an answer");
        } else if (id == kErrorId) {
            result = plat::Result<Response>::failure(j.value("error", std::string("failed")));
            outcome = Outcome::answered;
        } else if (id == kAnswerId) {
            result = Response{std::move(j), std::move(r.data)};
            outcome = Outcome::answered;
        } else {
            result = plat::Result<Response>::failure(name + " sent something that is not an answer");
        }
    }
    // Destroys the reply port, so a late answer finds no receiver.
    mach_port_mod_refs(mach_task_self(), reply, MACH_PORT_RIGHT_RECEIVE, -1);
    return outcome;
}

}  // namespace

std::string serviceName(const std::string& host) { return simdevice::kAutomationServicePrefix + host; }

plat::Result<void> serve(const std::string& name, Handler handler) {
    using R = plat::Result<void>;
    auto* served = new Served{std::move(handler)};  // lives as long as the process, as its port does
    CFMachPortContext context{0, served, nullptr, nullptr, nullptr};
    CFMachPortRef port = CFMachPortCreate(kCFAllocatorDefault, &received, &context, nullptr);
    if (!port) {
        delete served;
        return R::failure("no kernel to serve " + name + " on");
    }
    CFRunLoopAddSource(CFRunLoopGetCurrent(), CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0),
                       kCFRunLoopCommonModes);
    // The name is published last, once the port has its run-loop source.
    kern_return_t kr = bootstrap_register(bootstrap_port, name.c_str(), CFMachPortGetPort(port));
    if (kr != KERN_SUCCESS) return R::failure("cannot register " + name + ": " + mach_error_string(kr));
    return {};
}

plat::Result<void> serveCheckedIn(const std::string& name, Handler handler) {
    using R = plat::Result<void>;
    mach_port_t receive = MACH_PORT_NULL;
    kern_return_t kr = bootstrap_check_in(bootstrap_port, name.c_str(), &receive);
    if (kr != KERN_SUCCESS) return R::failure("cannot check in " + name + ": " + mach_error_string(kr));
    auto* served = new Served{std::move(handler)};  // lives as long as the process, as its port does
    CFMachPortContext context{0, served, nullptr, nullptr, nullptr};
    // The check-in handed over the receive right of an existing port, so it is wrapped here
    // instead of a new port being created, and no registration follows.
    CFMachPortRef port = CFMachPortCreateWithPort(kCFAllocatorDefault, receive, &received, &context, nullptr);
    if (!port) {
        delete served;
        return R::failure("cannot serve " + name);
    }
    CFRunLoopAddSource(CFRunLoopGetCurrent(), CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0),
                       kCFRunLoopCommonModes);
    return {};
}

plat::Result<Response> call(const std::string& name, const nlohmann::json& request, int timeoutMs) {
    plat::Result<Response> result = plat::Result<Response>::failure("");
    once(name, simout::jsonText(request), timeoutMs, result);
    return result;
}

plat::Result<Response> callWaiting(const std::string& name, const nlohmann::json& request, int waitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::string json = simout::jsonText(request);
    plat::Result<Response> result = plat::Result<Response>::failure("");
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        Outcome o = once(name, json, static_cast<int>(std::max<int64_t>(left.count(), 1)), result);
        if (o == Outcome::answered || o == Outcome::failed) return result;
        if (std::chrono::steady_clock::now() + std::chrono::milliseconds(50) >= deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace simauto
