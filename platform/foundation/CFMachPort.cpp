// Mach-port sources: a port (made here, or the caller's) with its callout, the run
// loop source that serves it, and its invalidation from every loop it is in.
#include "RunLoopObjects.h"

using namespace plat::runloop;

// A port made by CFMachPortCreate carries a receive and a send right under one name, and both must
// go. Dropping the receive right turns the send right into a dead name, which the deallocate then
// releases. A caller's port is left as it was.
__CFMachPort::~__CFMachPort() {
    if (owns && port != MACH_PORT_NULL) {
        mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_RECEIVE, -1);
        mach_port_deallocate(mach_task_self(), port);
    }
    if (context.release) context.release(context.info);
}

namespace {

// The context struct is copied, so the caller's may go out of scope. What retain returns replaces
// info, and the destructor hands that same pointer to release.
CFMachPortRef makePort(mach_port_t port, bool owns, CFMachPortCallBack callout, CFMachPortContext* context) {
    auto p = objc::make<__CFMachPort>();
    p->port = port;
    p->owns = owns;
    p->callout = callout;
    if (context) {
        p->context = *context;
        if (context->retain) p->context.info = const_cast<void*>(context->retain(context->info));
    }
    return p.release();
}

}  // namespace

CFMachPortRef CFMachPortCreate(CFAllocatorRef, CFMachPortCallBack callout, CFMachPortContext* context,
                               Boolean* shouldFreeInfo) {
    // Stays true on a failing return: no port object took over info, so the caller still has to
    // free it.
    if (shouldFreeInfo) *shouldFreeInfo = true;
    mach_port_t port;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port) != KERN_SUCCESS) return nullptr;
    // The send right is made under the receive right's own name, so one number serves both for
    // sending and for receiving.
    if (mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND) != KERN_SUCCESS) {
        mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_RECEIVE, -1);
        return nullptr;
    }
    if (shouldFreeInfo) *shouldFreeInfo = false;
    return makePort(port, true, callout, context);
}

CFMachPortRef CFMachPortCreateWithPort(CFAllocatorRef, mach_port_t portNum, CFMachPortCallBack callout,
                                       CFMachPortContext* context, Boolean* shouldFreeInfo) {
    if (shouldFreeInfo) *shouldFreeInfo = true;
    mach_port_type_t type = 0;
    // Messages can be taken only with the receive right, so a name that holds just a send right is
    // refused.
    if (mach_port_type(mach_task_self(), portNum, &type) != KERN_SUCCESS || !(type & MACH_PORT_TYPE_RECEIVE))
        return nullptr;
    if (shouldFreeInfo) *shouldFreeInfo = false;
    return makePort(portNum, false, callout, context);
}

mach_port_t CFMachPortGetPort(CFMachPortRef port) { return port ? port->port : MACH_PORT_NULL; }

void CFMachPortGetContext(CFMachPortRef port, CFMachPortContext* context) {
    if (port && context) *context = port->context;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex order) {
    if (!port || !port->valid) return nullptr;
    auto s = objc::make<__CFRunLoopSource>();
    s->machPort = objc::strong<__CFMachPort>(port);
    s->order = order;
    return s.release();
}

void CFMachPortInvalidate(CFMachPortRef port) {
    // The exchange lets one caller through; a second or concurrent invalidation does nothing.
    if (!port || !port->valid.exchange(false)) return;
    objc::strong<__CFMachPort> keep(port);
    std::vector<objc::strong<__CFRunLoopSource>> sources;  // held: invalidating one may free it
    for (CFRunLoopRef rl : everyLoop()) {
        std::lock_guard lock(rl->mu);
        for (auto& [name, m] : rl->modes)
            for (auto& s : m.sources)
                if (s->machPort.get() == port) sources.push_back(s);
        for (auto& s : rl->commonSources)
            if (s->machPort.get() == port) sources.push_back(s);
    }
    // Runs after the loop locks are released, since the call takes them itself. A source found in
    // several modes is listed several times; the repeats find it already invalid and return.
    for (auto& s : sources) CFRunLoopSourceInvalidate(s.get());
}

Boolean CFMachPortIsValid(CFMachPortRef port) { return port && port->valid; }
