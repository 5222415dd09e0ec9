#include <plat/sim/Environment.h>

#include <mutex>

#include "DeviceRoot.h"

namespace plat::sim {

namespace {
struct State {
    std::mutex m;
    Environment environment;
};
State& state() {
    static auto* s = new State;
    return *s;
}
}  // namespace

Result<void> configure(const Environment& environment) {
    State& s = state();
    std::lock_guard g(s.m);
    // Opened afresh each time: the folder may have been made anew under the same name.
    if (environment.deviceRoot.empty()) {
        device::detail::clearRoot();
    } else if (auto opened = device::detail::setRoot(environment.deviceRoot); !opened) {
        return opened;
    }
    s.environment = environment;
    return Result<void>::success();
}

Environment current() {
    State& s = state();
    std::lock_guard g(s.m);
    return s.environment;
}

}  // namespace plat::sim
