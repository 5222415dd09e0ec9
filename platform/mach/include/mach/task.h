// A task's own port and the ports every task is given.
#pragma once

#include <mach/kern_return.h>
#include <mach/port.h>

#define TASK_KERNEL_PORT 1
#define TASK_HOST_PORT 2
#define TASK_NAME_PORT 3
#define TASK_BOOTSTRAP_PORT 4

#ifdef __cplusplus
extern "C" {
#endif

// The task's own port. MACH_PORT_NULL in a process that has no kernel.
mach_port_t mach_task_self(void);
kern_return_t task_get_special_port(task_t task, int which_port, mach_port_t* special_port);

#ifdef __cplusplus
}
#endif
