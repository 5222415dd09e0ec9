// The Mach interface of a task: ports, rights, messages and its own memory.
#pragma once

#include <mach/kern_return.h>
#include <mach/mach_error.h>
#include <mach/mach_port.h>
#include <mach/message.h>
#include <mach/notify.h>
#include <mach/port.h>
#include <mach/task.h>
#include <mach/vm_map.h>

#ifdef __cplusplus
extern "C" {
#endif

// The task's bootstrap port, as task_get_special_port(TASK_BOOTSTRAP_PORT) gives it.
extern mach_port_t bootstrap_port;

#ifdef __cplusplus
}
#endif
