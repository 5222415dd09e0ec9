// What a picture or a recording of a device's screen accepts, the same wherever it
// is taken (a one-shot home screen, a running one, a theme's preview sheet), and
// the frame delays of a recording.
//
// Each bound limits the work and memory of one run: the clock's seconds are ticks
// to play (600 s at 120 Hz is 72 000 of them, longer than any icon's loop needs to
// show every frame); a recording is streamed to its file a frame at a time, so its
// length bounds time only; the scale bounds each picture's pixels (a 390x844 pt
// screen at 10 is 33 Mpx).
#pragma once

#include <plat/Result.h>

#include <cmath>
#include <cstddef>
#include <string>

namespace simdevice {

inline constexpr double kMaxClockSeconds = 600;
inline constexpr double kMaxRecordSeconds = 120;
inline constexpr int kMinRecordFps = 1, kMaxRecordFps = 60;
inline constexpr double kMaxScreenshotScale = 10;
inline constexpr double kMaxRecordScale = 3;

// Each fails with the bound a value breaks, in one line; succeeds when it keeps to it.
inline plat::Result<void> checkClockSeconds(double seconds) {
    if (seconds >= 0 && seconds <= kMaxClockSeconds) return {};
    return plat::Error{"--time must be between 0 and " + std::to_string(static_cast<int>(kMaxClockSeconds)) +
                       " seconds"};
}
inline plat::Result<void> checkScale(double scale, double most) {
    if (scale > 0 && scale <= most) return {};
    return plat::Error{"--scale must be above 0 and at most " + std::to_string(static_cast<int>(most))};
}
inline plat::Result<void> checkFps(int fps) {
    if (fps >= kMinRecordFps && fps <= kMaxRecordFps) return {};
    return plat::Error{"--fps must be between " + std::to_string(kMinRecordFps) + " and " +
                       std::to_string(kMaxRecordFps)};
}
inline plat::Result<void> checkRecordSeconds(double seconds) {
    if (seconds > 0 && seconds <= kMaxRecordSeconds) return {};
    return plat::Error{"--seconds must be above 0 and at most " + std::to_string(static_cast<int>(kMaxRecordSeconds))};
}

// How every command refuses a --date it cannot read.
inline plat::Error notADate(const std::string& date) {
    return plat::Error{"not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM): " + date};
}

// The frames of a recording of `seconds` at `fps`: at least one.
inline size_t recordFrames(double seconds, int fps) {
    const long n = std::lround(seconds * fps);
    return n < 1 ? 1 : static_cast<size_t>(n);
}

// A GIF frame's delay is whole centiseconds. Frame i of a recording at `fps` shows
// from i/fps to (i+1)/fps seconds, each end rounded to its nearest centisecond, so
// that the delays of any run of frames sum to the time it took: at 60 fps they go
// 2, 1, 2, 2, 1, 2, ... and a second's 60 frames take 100 cs, where 2 cs each would
// take 120 (a player that raises short delays, as web browsers raise 1 cs to 10,
// plays such a file slower than it was recorded).
inline long centisecondsAt(size_t frame, int fps) {
    return static_cast<long>(std::llround(100.0 * static_cast<double>(frame) / fps));
}
inline int frameDelayCs(size_t frame, int fps) {
    return static_cast<int>(centisecondsAt(frame + 1, fps) - centisecondsAt(frame, fps));
}

}  // namespace simdevice
