// A Mach service on a thread of the test's own process: a receive right
// registered under a name (unlocked for sandboxed look-ups), each request handed
// to a handler as the run loop would hand it over, until stop(). A test that
// needs the engine's service without a home screen stands on it.
#pragma once

#include <mach/mach.h>
#include <objc/runtime.h>
#include <rocketbootstrap/rocketbootstrap.h>
#include <servers/bootstrap.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace mvtest {

// Room for the largest message a test receives, aligned for its header.
struct ReceiveBuffer {
    alignas(8) uint8_t bytes[8192 + 256] = {};
    mach_msg_header_t* head() { return reinterpret_cast<mach_msg_header_t*>(bytes); }
    template <class Message>
    Message* as() {
        return reinterpret_cast<Message*>(bytes);
    }
};

class ServiceOnThread {
public:
    using Handler = std::function<void(void* bytes, long size)>;

    ServiceOnThread() = default;
    ServiceOnThread(const ServiceOnThread&) = delete;
    ServiceOnThread& operator=(const ServiceOnThread&) = delete;
    ~ServiceOnThread() { stop(); }

    // Empty on success, else what failed.
    std::string start(const char* name, Handler handle) {
        if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port_) != KERN_SUCCESS)
            return "no receive right";
        mach_port_insert_right(mach_task_self(), port_, port_, MACH_MSG_TYPE_MAKE_SEND);
        if (rocketbootstrap_unlock(name) != KERN_SUCCESS) return "cannot unlock " + std::string(name);
        if (bootstrap_register(bootstrap_port, name, port_) != KERN_SUCCESS)
            return "cannot register " + std::string(name);
        thread_ = std::thread([p = port_, handle = std::move(handle)] {
            ReceiveBuffer in;
            while (mach_msg(in.head(), MACH_RCV_MSG, 0, sizeof in.bytes, p, 0, 0) == MACH_MSG_SUCCESS) {
                if (in.head()->msgh_id == kStopId) break;
                void* pool = objc_autoreleasePoolPush();
                handle(in.bytes, in.head()->msgh_size);
                objc_autoreleasePoolPop(pool);
            }
        });
        return {};
    }

    // Sends the thread its stop message and waits for it to end.
    void stop() {
        if (!thread_.joinable()) return;
        mach_msg_header_t stop{};
        stop.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
        stop.msgh_size = sizeof stop;
        stop.msgh_remote_port = port_;
        stop.msgh_id = kStopId;
        mach_msg(&stop, MACH_SEND_MSG, sizeof stop, 0, 0, 0, 0);
        thread_.join();
    }

    mach_port_t port() const { return port_; }

private:
    // No request of the engine's uses it.
    static constexpr mach_msg_id_t kStopId = 1;
    mach_port_t port_ = MACH_PORT_NULL;
    std::thread thread_;
};

}  // namespace mvtest
