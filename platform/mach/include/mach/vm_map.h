// Memory of the task itself: out-of-line regions a message brought are mappings
// of their own and go back with vm_deallocate.
#pragma once

#include <mach/kern_return.h>
#include <mach/port.h>

#include <stddef.h>
#include <stdint.h>

typedef uintptr_t vm_address_t;
typedef uintptr_t vm_offset_t;
typedef uintptr_t vm_size_t;

#define VM_FLAGS_FIXED 0x0000
#define VM_FLAGS_ANYWHERE 0x0001

#ifdef __cplusplus
extern "C" {
#endif

extern vm_size_t vm_page_size;

// Zero-filled pages; VM_FLAGS_ANYWHERE lets the kernel choose the address.
kern_return_t vm_allocate(vm_map_t target_task, vm_address_t* address, vm_size_t size, int flags);
kern_return_t vm_deallocate(vm_map_t target_task, vm_address_t address, vm_size_t size);

#ifdef __cplusplus
}
#endif
