// Waiting for what a test checks: a condition on a figure the system reports,
// asked again until it holds. The bound only ends a failing test; it is far past
// anything a loaded machine needs, so no passing run ever meets it.
#pragma once

#include <chrono>
#include <thread>

namespace mvtest {

inline constexpr std::chrono::milliseconds kFailingTestBound = std::chrono::seconds(120);

// Whether `done` came to hold before the bound.
template <class F>
bool eventually(F done, std::chrono::milliseconds bound = kFailingTestBound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (auto pause = std::chrono::microseconds(200); std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace mvtest
