// The task's own memory: pages it allocates and gives back. The kernel process is
// not involved; received regions it gives back may be kept for the next ones.
#include "Reclaimer.h"
#include "RegionPool.h"
#include "TaskCalls.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

using namespace plat::mach;

extern "C" {
vm_size_t vm_page_size = 4096;
}

namespace {

struct PageSize {
    PageSize() { vm_page_size = static_cast<vm_size_t>(sysconf(_SC_PAGESIZE)); }
} g_pageSize;

}  // namespace

extern "C" {

kern_return_t vm_allocate(vm_map_t target_task, vm_address_t* address, vm_size_t size, int flags) {
    if (!address) return KERN_INVALID_ARGUMENT;
    if (target_task != mach_task_self() && target_task != MACH_PORT_NULL) return KERN_INVALID_ARGUMENT;
    if (size == 0) {
        if (flags & VM_FLAGS_ANYWHERE) *address = 0;
        return KERN_SUCCESS;
    }
    size_t len = roundPage(size);
    if (len < size) return KERN_INVALID_ARGUMENT;
    int mflags = MAP_PRIVATE | MAP_ANONYMOUS;
    void* hint = nullptr;
    if (!(flags & VM_FLAGS_ANYWHERE)) {
        if (*address & (vm_page_size - 1)) return KERN_INVALID_ADDRESS;
        hint = reinterpret_cast<void*>(*address);
        mflags |= MAP_FIXED_NOREPLACE;
    }
    void* p = ::mmap(hint, len, PROT_READ | PROT_WRITE, mflags, -1, 0);
    // Pages kept for received regions are free as far as the task knows.
    if (p == MAP_FAILED && hint && errno == EEXIST && RegionPool::instance().clear(*address, len))
        p = ::mmap(hint, len, PROT_READ | PROT_WRITE, mflags, -1, 0);
    if (p == MAP_FAILED) return (flags & VM_FLAGS_ANYWHERE) ? KERN_RESOURCE_SHORTAGE : KERN_NO_SPACE;
    *address = reinterpret_cast<vm_address_t>(p);
    return KERN_SUCCESS;
}

kern_return_t vm_deallocate(vm_map_t target_task, vm_address_t address, vm_size_t size) {
    if (target_task != mach_task_self() && target_task != MACH_PORT_NULL) return KERN_INVALID_ARGUMENT;
    if (size == 0) return KERN_SUCCESS;
    uintptr_t start = truncPage(address), end = roundPage(address + size);
    if (end < start || address + size < address) return KERN_INVALID_ARGUMENT;
    if (RegionPool::instance().giveBack(start, end - start)) return KERN_SUCCESS;
    if (::munmap(reinterpret_cast<void*>(start), end - start) != 0) return KERN_INVALID_ADDRESS;
    Reclaimer::instance().release(reinterpret_cast<void*>(start));
    return KERN_SUCCESS;
}

}  // extern "C"
