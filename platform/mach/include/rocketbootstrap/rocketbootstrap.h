// Names that sandboxed tasks may look up: a privileged task unlocks a name, and a
// sandboxed task reaches it through rocketbootstrap_look_up.
#pragma once

#include <servers/bootstrap.h>

#ifdef __cplusplus
extern "C" {
#endif

// Only privileged tasks may unlock; the unlock lasts while the unlocking task lives.
kern_return_t rocketbootstrap_unlock(const name_t service_name);
kern_return_t rocketbootstrap_register(mach_port_t bp, const name_t service_name, mach_port_t sp);
kern_return_t rocketbootstrap_look_up(mach_port_t bp, const name_t service_name, mach_port_t* sp);

#ifdef __cplusplus
}
#endif
