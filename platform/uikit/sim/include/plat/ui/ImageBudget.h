// The process's budget for decoded images, which the home-screen host sets (its
// size and rules in plat/ImagePolicy.h): still images read from files and every
// canvas of the animated-GIF component are charged to it, and a file whose pixels
// it cannot hold does not load. Unbounded until a host sets a capacity.
#pragma once

#include <plat/MemoryBudget.h>

#include <cstdint>

namespace plat::ui {

MemoryBudget& imageBudget();

// Entries the still-image cache has looked at to drop expired ones, in all: grows
// with the stills loaded, not with their square.
uint64_t stillCacheSweptEntries();

// As the system does when memory runs short: posts
// UIApplicationDidReceiveMemoryWarningNotification on the local centre, now.
void postMemoryWarning();

}  // namespace plat::ui
