// `morvane-sim record` on a booted device: the running home screen, as it is,
// frame by frame in real time. Each frame is asked of the home screen's automation
// service when its time comes; a frame whose time passed while the one before was
// taken is left out and its time goes to the frame before it, so the GIF's delays
// sum to the time recorded whatever the machine keeps up with. The running device
// writes nothing for it, its log included.
#pragma once

#include <filesystem>

namespace simcli {

// Prints its own errors; the result is the exit status.
int liveRecord(const std::filesystem::path& device, const std::filesystem::path& out, double seconds, int fps,
               double scale);

}  // namespace simcli
