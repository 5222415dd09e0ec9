// The display's clock. One-shot runs use a virtual clock: advance() fires every
// scheduled display link once per refresh, so "1.25 s after start" is exact.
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

private:
    double hz_ = 60;
    double now_ = 0;
    uint64_t ticks_ = 0;
    std::vector<CADisplayLink*> links_;  // retained while scheduled
};

}  // namespace plat::ui
