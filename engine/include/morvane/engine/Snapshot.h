// The settings snapshot: taken once by the first initialiser, before any hook
// exists, and never written again. Read only on the home screen's main thread.
#pragma once

#include <Foundation/Foundation.h>

namespace morvane::engine {

struct Snapshot {
    // The stored enabledThemes reversed: the theme stored last is consulted first;
    // a name that stands twice is consulted at its first place only.
    NSArrayRef enabledThemeOrder = NSArray::array();
    bool masterSwitch = false;
    bool darkModeSwitch = false;
};

const Snapshot& snapshot();

// Reads the settings file three times, once per value, as at load.
void takeSnapshot();

}  // namespace morvane::engine
