// An interrupt (SIGINT, SIGTERM, SIGHUP) noted rather than obeyed while a long
// piece of work runs, so that the work stops at its next step and removes what it
// had begun (a recording's partial file). The process's own handlers are back once
// the watch ends. One watch at a time, on the main thread.
#pragma once

#include <signal.h>

namespace simdevice {

// The exit status of a command ended by an interrupt, as a shell reports SIGINT.
inline constexpr int kExitInterrupted = 130;

class InterruptWatch {
public:
    InterruptWatch() {
        flag() = 0;
        struct sigaction a {};
        a.sa_handler = [](int) { flag() = 1; };
        sigemptyset(&a.sa_mask);
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &a, &old_[i]);
    }
    ~InterruptWatch() {
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    static bool interrupted() { return flag() != 0; }

private:
    static volatile sig_atomic_t& flag() {
        static volatile sig_atomic_t f = 0;
        return f;
    }
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[3]{};
};

}  // namespace simdevice
