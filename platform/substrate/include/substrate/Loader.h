// The injection loader: before a host builds anything, it opens every dylib of
// /Library/MobileSubstrate/DynamicLibraries whose filter plist (same name,
// extension "plist") names the host's bundle identifier under Filter/Bundles.
// Libraries load in name order, on the calling (main) thread, so their
// initialisers run there, in order.
#pragma once

#include <string>
#include <vector>

namespace substrate {

struct Loaded {
    std::string path;  // device path of the dylib
    bool ok = false;
    std::string error;  // dlopen's reason when it failed
};

std::vector<Loaded> injectLibraries(const std::string& bundleIdentifier);

}  // namespace substrate
