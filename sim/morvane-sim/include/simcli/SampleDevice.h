// The sample device the theme tools judge a theme against when no device is
// named: what `morvane-sim create --sample` makes, made once into this user's cache
// folder ($XDG_CACHE_HOME/morvane-sim, else ~/.cache/morvane-sim, else one under
// the host's temporary folder) and reused while the program that made it is the
// same build. Made under a name of its own and renamed into place, so that two
// commands making it at once both end with a whole one. Its wallpapers are plain
// pictures of the sample's sizes (nothing draws them, and in the home screen's image
// budget a picture weighs by its size alone), and the apps' icons are stored rather
// than compressed (the same pixels, read faster by the home screens the tools run).
#pragma once

#include <plat/Result.h>

#include <filesystem>
#include <functional>

namespace simcli::theme {

// The sample device's folder; `making` is told before a first one is made (it
// takes a second or more).
plat::Result<std::filesystem::path> sampleDevice(const std::function<void()>& making = {});

}  // namespace simcli::theme
