// What a task's send and its receive share: a message's descriptors listed, and the
// kernel's answer to a message call taken (the received message put in the
// caller's buffer, its regions in memory of the task's own).
#pragma once

#include "Connection.h"

#include <mach/mach.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace plat::mach {

struct Descriptor {
    size_t offset;
    uint8_t type;
};

// The descriptors of a complex message, as far as they lie inside it.
void listDescriptors(const uint8_t* m, size_t size, std::vector<Descriptor>& out);

// The kernel's answer to a message call in `a`: for a send that succeeded, the
// regions in `release` are given back first; for a receive, the message is put in
// msg (rcvSize bytes at most).
mach_msg_return_t takeAnswer(Connection* c, Answer& a, mach_msg_header_t* msg, bool send, bool rcv,
                             mach_msg_size_t rcvSize, const std::vector<std::pair<void*, size_t>>* release);

}  // namespace plat::mach
