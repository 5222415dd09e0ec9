// The display's clock. One-shot runs use a virtual clock: advance() fires every
// scheduled display link once per refresh, so "1.25 s after start" is exact; a
// running device's clock runs live on the main run loop instead.
// Main thread only.
#pragma once

#include <QuartzCore/CADisplayLink.h>

#include <cstdint>
#include <vector>

namespace plat::ui {

class DisplayClock {
public:
    static DisplayClock& main();
    double refreshRate() const { return hz_; }
    // Between 0 and 1000 Hz; other rates are ignored.
    void setRefreshRate(double hz);
    double now() const { return now_; }
    // Fires ticks until `seconds` more have passed (virtual time).
    void advance(double seconds);
    void tick();
    size_t scheduledCount() const { return links_.size(); }

    // Display links join and leave the clock through these.
    void schedule(CADisplayLink* link);
    void unschedule(CADisplayLink* link);

    // From now on the display refreshes in real time on `runLoop` (a
    // CFRunLoopRef; the host's main loop), in its common modes, at the refresh
    // rate, while any link is scheduled. advance() then does nothing.
    void runLive(void* runLoop);
    bool isLive() const { return runLoop_ != nullptr; }

private:
    void fire();
    void liveTick();
    void updateLiveTimer();

    double hz_ = 60;
    double now_ = 0;
    uint64_t ticks_ = 0;
    std::vector<CADisplayLink*> links_;  // retained while scheduled
    void* runLoop_ = nullptr;
    void* timer_ = nullptr;
    double liveStart_ = 0;
};

}  // namespace plat::ui
