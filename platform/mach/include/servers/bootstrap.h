// The bootstrap name service: a task publishes a send right under a name, others
// look it up. A name is free again once its port has died.
#pragma once

#include <mach/mach.h>

typedef char name_t[128];

#define BOOTSTRAP_MAX_NAME_LEN 128
#define BOOTSTRAP_SUCCESS 0
#define BOOTSTRAP_NOT_PRIVILEGED 1100
#define BOOTSTRAP_NAME_IN_USE 1101
#define BOOTSTRAP_UNKNOWN_SERVICE 1102
#define BOOTSTRAP_SERVICE_ACTIVE 1103
#define BOOTSTRAP_BAD_COUNT 1104
#define BOOTSTRAP_NO_MEMORY 1105
#define BOOTSTRAP_NO_CHILDREN 1106

#ifdef __cplusplus
extern "C" {
#endif

// Publishes a send right to `sp` under the name. Sandboxed tasks cannot.
kern_return_t bootstrap_register(mach_port_t bp, const name_t service_name, mach_port_t sp);
// A send right to the port registered under the name.
kern_return_t bootstrap_look_up(mach_port_t bp, const name_t service_name, mach_port_t* sp);
// A new receive right, registered under the name (BOOTSTRAP_NAME_IN_USE while another lives).
kern_return_t bootstrap_check_in(mach_port_t bp, const name_t service_name, mach_port_t* sp);

#ifdef __cplusplus
}
#endif
