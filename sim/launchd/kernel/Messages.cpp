// Messages held by the kernel: a message's end (its rights let go, its cost given
// back to its sender), and the destination right a message spends.
#include "KernelImpl.h"

#include <unistd.h>

#include <algorithm>

namespace launchd {

KMsg::~KMsg() {
    for (auto& r : regions)
        if (r.fd >= 0) ::close(r.fd);
}

// ---- a message's end -------------------------------------------------------------------

void Kernel::Impl::uncharge(KMsg& m) {
    if (auto it = tasks.find(m.sender); it != tasks.end()) {
        it->second->queuedBytes -= std::min(it->second->queuedBytes, m.charged);
        it->second->queuedFds -= std::min(it->second->queuedFds, m.chargedFds);
        if (m.counted && it->second->queuedMessages) --it->second->queuedMessages;
    }
    m.counted = false;
    queuedBytes -= std::min(queuedBytes, m.charged);
    memoryFiles -= std::min(memoryFiles, m.chargedFds);
    m.charged = 0;
    m.chargedFds = 0;
}

void Kernel::Impl::destroyMessage(KMsgPtr m) {
    uncharge(*m);
    // The destination right is spent by the message itself; a notification's
    // send-once right produces no second notification.
    spend(std::move(m->dest));
    release(std::move(m->reply));
    for (auto& r : m->ports) release(std::move(r));
    for (auto& array : m->portArrays)
        for (auto& r : array) release(std::move(r));
}

void Kernel::Impl::spend(Right r) {
    if (r.port && r.kind == RightKind::send && r.port->sendsInFlight) {
        --r.port->sendsInFlight;
        checkNoSenders(r.port);
    }
}

}  // namespace launchd
