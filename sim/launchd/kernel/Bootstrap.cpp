// Bootstrap names and the sandbox's rule for them: register, check in, look up,
// rocketbootstrap's unlock, and the names launchd reserves for its jobs.
#include "KernelImpl.h"

#include <servers/bootstrap.h>

#include <cstring>

namespace launchd {

namespace {

// Bootstrap names one task may hold at once: far more than any service needs.
constexpr uint32_t kMaxServicesPerTask = 256;

// The call's name; empty when it has none or one longer than a name can be.
std::string nameOf(const wire::NameCall& c) {
    std::string name(c.name, strnlen(c.name, sizeof c.name));
    return name.size() > wire::kMaxNameLength ? std::string() : name;
}

}  // namespace

void Kernel::reserveServices(const std::string& job, const std::vector<std::string>& names) {
    for (const auto& name : names) impl_->reserved[name] = job;
}

void Kernel::releaseServices(const std::string& job) {
    std::erase_if(impl_->reserved, [&](const auto& r) { return r.second == job; });
}

void Kernel::Impl::onRocketUnlock(Task& t, const Incoming<wire::NameCall>& in) {
    wire::PortReply r{KERN_SUCCESS, 0};
    const std::string name = nameOf(in.call);
    Entry* bp = lookup(t, in.call.bootstrap);
    if (name.empty()) r.ret = BOOTSTRAP_BAD_COUNT;
    else if (!bp || bp->special != Special::bootstrap) r.ret = MACH_SEND_INVALID_DEST;
    else if (t.privilege != Privilege::privileged) r.ret = BOOTSTRAP_NOT_PRIVILEGED;
    else if (!unlocked.count(name) && unlocked.size() >= kMaxServicesPerTask * 16) r.ret = BOOTSTRAP_NO_MEMORY;
    else unlocked[name].insert(t.id);
    answer(t, wire::kRocketUnlock, in.seq, r);
}

// register and check-in: one rule for who may take a name.
static wire::PortReply takeName(Kernel::Impl& k, Task& t, const wire::NameCall& c, bool checkIn) {
    const std::string name = nameOf(c);
    if (name.empty()) return {BOOTSTRAP_BAD_COUNT, 0};
    Entry* bp = k.lookup(t, c.bootstrap);
    if (!bp || bp->special != Special::bootstrap) return {MACH_SEND_INVALID_DEST, 0};
    // A job's own service name is its alone, from the job's load to its unload:
    // taken by that job's task (checked in, or registered when not sandboxed), and
    // by no other, whether or not the job is running.
    const bool sandboxed = t.privilege == Privilege::sandboxed;
    auto mine = k.reserved.find(name);
    const bool own = mine != k.reserved.end() && !t.job.empty() && mine->second == t.job && t.child;
    if (mine != k.reserved.end() && !(own && (checkIn || !sandboxed))) return {BOOTSTRAP_NOT_PRIVILEGED, 0};
    // An unlocked name is kept for privileged tasks: nobody else can take it first and
    // be reached from the sandbox in the service's place.
    if (!own && (sandboxed || (t.privilege != Privilege::privileged && k.unlocked.count(name))))
        return {BOOTSTRAP_NOT_PRIVILEGED, 0};
    if (auto it = k.names.find(name); it != k.names.end() && !it->second.port->dead)
        return {checkIn ? BOOTSTRAP_SERVICE_ACTIVE : BOOTSTRAP_NAME_IN_USE, 0};
    if (t.services >= kMaxServicesPerTask) return {BOOTSTRAP_NO_MEMORY, 0};
    wire::PortReply r{KERN_SUCCESS, 0};
    PortRef port;
    if (!checkIn) {
        Entry* e = k.lookup(t, c.port);
        if (!e || e->special != Special::none || !(e->type & (MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE)) ||
            !e->port)
            return {KERN_INVALID_RIGHT, 0};
        port = e->port;
    } else {
        port = k.newPort(t);
        if (!port) return {BOOTSTRAP_NO_MEMORY, 0};
        r.value = k.insert(t, Entry{port, nullptr, MACH_PORT_TYPE_RECEIVE, 0, Special::none});
        if (r.value == MACH_PORT_NULL) return {KERN_NO_SPACE, 0};
        port->receiver = &t;
    }
    k.names[name] = Kernel::Impl::Service{port, t.id, t.privilege == Privilege::privileged};
    port->services.push_back(name);
    ++t.services;
    return r;
}

void Kernel::Impl::onBootstrapRegister(Task& t, const Incoming<wire::NameCall>& in) {
    answer(t, wire::kBootstrapRegister, in.seq, takeName(*this, t, in.call, false));
}

void Kernel::Impl::onBootstrapCheckIn(Task& t, const Incoming<wire::NameCall>& in) {
    answer(t, wire::kBootstrapCheckIn, in.seq, takeName(*this, t, in.call, true));
}

void Kernel::Impl::onBootstrapLookUp(Task& t, const Incoming<wire::NameCall>& in) {
    auto done = [&](kern_return_t kr, uint32_t value = 0) {
        answer(t, wire::kBootstrapLookUp, in.seq, wire::PortReply{kr, value});
    };
    const std::string name = nameOf(in.call);
    if (name.empty()) return done(BOOTSTRAP_BAD_COUNT);
    Entry* bp = lookup(t, in.call.bootstrap);
    if (!bp || bp->special != Special::bootstrap) return done(MACH_SEND_INVALID_DEST);
    const bool sandboxed = t.privilege == Privilege::sandboxed;
    const bool rocket = in.call.port == 1;
    // The sandbox lets a task reach only names a privileged task unlocked, and only
    // through rocketbootstrap; it answers alike whether the name exists.
    if (sandboxed) {
        auto u = unlocked.find(name);
        if (!rocket || u == unlocked.end() || u->second.empty()) return done(BOOTSTRAP_NOT_PRIVILEGED);
    }
    auto it = names.find(name);
    if (it == names.end() || it->second.port->dead) return done(BOOTSTRAP_UNKNOWN_SERVICE);
    // A name an ordinary task held before the unlock stays out of the sandbox's reach.
    if (sandboxed && !it->second.privileged) return done(BOOTSTRAP_NOT_PRIVILEGED);
    ++it->second.port->sendsInFlight;  // a send right made from the name's
    uint32_t value = copyout(t, Right{it->second.port, RightKind::send});
    if (value == MACH_PORT_NULL) return done(KERN_NO_SPACE);
    done(KERN_SUCCESS, value);
}

}  // namespace launchd
