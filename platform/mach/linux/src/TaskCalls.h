// What the task side's Mach calls share: the page arithmetic, the check that a
// call names this task, and each thread's buffer for the kernel's answers.
#pragma once

#include "Connection.h"

#include <mach/mach.h>

#include <cstdint>

namespace plat::mach {

inline uintptr_t truncPage(uintptr_t a) { return a & ~(vm_page_size - 1); }
inline uintptr_t roundPage(uintptr_t a) { return (a + vm_page_size - 1) & ~(vm_page_size - 1); }

inline bool isSelf(mach_port_t task) {
    Connection* c = connection();
    return c && task != MACH_PORT_NULL && task == c->taskSelf;
}

// The calling thread's answer buffer (a frame's room, made on first use).
Answer& threadAnswer();

}  // namespace plat::mach
