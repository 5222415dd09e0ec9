// What the kernel suites with real tasks share: a message buffer, a header-only
// send, a timed receive, and what the task's memory and queues look like.
#pragma once

#include "KernelFixture.h"

#include <plat/mach/Wire.h>
#include <rocketbootstrap/rocketbootstrap.h>
#include <servers/bootstrap.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>

#include <fstream>

namespace machtest {

struct Buffer {
    mach_msg_header_t header;
    mach_msg_body_t body;
    union {
        mach_msg_port_descriptor_t port;
        mach_msg_ool_descriptor_t ool;
    };
    uint8_t rest[4096];
};

inline mach_msg_return_t sendHeader(mach_port_t dest, uint32_t rdisp, mach_port_t local = 0, uint32_t ldisp = 0,
                                    mach_msg_id_t id = 0, int option = MACH_SEND_TIMEOUT) {
    mach_msg_header_t h{};
    h.msgh_bits = MACH_MSGH_BITS(rdisp, ldisp);
    h.msgh_remote_port = dest;
    h.msgh_local_port = local;
    h.msgh_id = id;
    return mach_msg(&h, MACH_SEND_MSG | option, sizeof h, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
}

// A receive that is to succeed waits as long as a failing test may; one that is
// to time out names its own short timeout.
inline mach_msg_return_t receive(mach_port_t port, Buffer& b, uint32_t size = sizeof(Buffer),
                                 int timeoutMs = static_cast<int>(mvtest::kFailingTestBound.count()), int extra = 0) {
    std::memset(&b, 0, sizeof b);
    return mach_msg(&b.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT | extra, 0, size, port,
                    static_cast<mach_msg_timeout_t>(timeoutMs), MACH_PORT_NULL);
}

// The /proc/self/maps line of the mapping that holds `p`, or "".
inline std::string mappingAt(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) == 2 && a >= lo && a < hi) return line;
    }
    return "";
}

inline bool queueEmpty(mach_port_t port) {
    Buffer b;
    return receive(port, b, sizeof b, 0) == MACH_RCV_TIMED_OUT;
}

}  // namespace machtest
