// The policy for decoded images under a bounded budget, in one place: how much a
// home screen gives its icons, what one image may take of it, what a player's
// cache must leave to the others, and how many frames a player keeps. The home
// screen, the animated-GIF component and the tools that preview a theme as the
// home screen would all read it here.
#pragma once

#include <cstddef>

namespace plat::image_policy {

// The home screen's budget for decoded images: stills, posters and animation
// frames of every icon together.
inline constexpr size_t kHomeScreenBudgetBytes = size_t(32) << 20;

// Image files from this size are read mapped (NSDataReadingMappedIfSafe): clean
// pages the system can drop, charged to no budget; a smaller file is cheaper read
// whole, and its copy is charged with the image.
inline constexpr size_t kSmallestMappedFile = size_t(256) << 10;

// The most one image may take of a budget: half, so a single file can never
// starve every other icon.
constexpr size_t largestImageOf(size_t capacity) { return capacity / 2; }

// What a player's canvases beyond the two it needs (the one shown, the one
// composed next) must leave free of a budget: a quarter, for other icons'
// posters and current frames.
constexpr size_t keptFreeOf(size_t capacity) { return capacity / 4; }

// How much of an animation one player keeps decoded, by its total decoded size
// (canvas bytes x frame count), before the budget has its say.
struct CacheTiers {
    size_t keepAllBytes = size_t(10) << 20;  // up to this: every frame, once decoded, stays
    size_t windowBytes = size_t(75) << 20;   // up to this: the current frame and the next few
    size_t windowFrames = 5;                 // size of that window (and of the look-ahead)
};
inline constexpr CacheTiers kCacheTiers{};

}  // namespace plat::image_policy
