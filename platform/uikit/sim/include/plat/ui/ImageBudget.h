// The process's budget for decoded images, which the home-screen host sets (its
// size and rules in plat/ImagePolicy.h): still images read from files and every
// canvas of the animated-GIF component are charged to it, and a file whose pixels
// it cannot hold does not load. Unbounded until a host sets a capacity.
#pragma once

#include <plat/MemoryBudget.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plat::ui {

MemoryBudget& imageBudget();

// Entries the still-image cache has looked at to drop expired ones, in all: grows
// with the stills loaded, not with their square.
uint64_t stillCacheSweptEntries();

// An image file read under the budget: what it took, or why the budget refused it.
// The loaders (stills, animated GIFs) report each one; a refusal is said in the
// platform log once per file and process, and a host that wants them all (the
// theme tools, which run a home screen to learn what the device loads) sets an
// observer. Only what memory decides is reported: a file that is no image is not.
struct ImageLoad {
    std::string path;         // the device path of the file
    const char* loader = "";  // who read it: "UIImage", "FLAnimatedImage"
    bool loaded = false;
    size_t bytes = 0;                      // charged (loaded), else what it would take
    std::optional<BudgetRefusal> refusal;  // why not (not loaded)
    int width = 0, height = 0;             // the picture's size, as its header gives it
};
void reportImageLoad(const ImageLoad& load);
// The one observer of image loads in this process; nothing unsets it.
void setImageLoadObserver(std::function<void(const ImageLoad&)> observer);
// The refusal in the words of the log line: "it would take 16.8 MB, over the 16 MB
// the image budget gives one image".
std::string describeRefusal(const BudgetRefusal& refusal, int width, int height);

// As the system does when memory runs short: posts
// UIApplicationDidReceiveMemoryWarningNotification on the local centre, now.
void postMemoryWarning();

}  // namespace plat::ui
