// What the simulator's hosts and tests read of the animated-GIF component beyond
// its own interface: where an image came from, the GIF core behind it, and what
// a view's playback holds.
#pragma once

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <plat/gif/AnimatedGif.h>

#include <memory>

namespace plat::animatedgif {

// The device path of the file the image's data was read from; nothing when not known.
NSString* sourcePathOf(const FLAnimatedImage* image);
// The GIF core's image behind `image` (its decode counters, say).
std::shared_ptr<const plat::gif::AnimatedGif> coreImageOf(const FLAnimatedImage* image);
// Entries the animated-image cache has looked at to drop expired ones, in all:
// grows with the images made, not with their square.
uint64_t imageCacheSweptEntries();
// Bytes of decoded frames the view keeps.
size_t bytesCachedBy(const FLAnimatedImageView* view);

}  // namespace plat::animatedgif
