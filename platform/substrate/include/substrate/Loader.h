// The injection loader: before a host builds anything, it opens every dylib of
// /Library/MobileSubstrate/DynamicLibraries whose filter plist (same name,
// extension "plist") names the host's bundle identifier under Filter/Bundles.
// Libraries load in name order, on the calling thread, which must be the main
// thread: their initialisers run there, in order.
#pragma once

#include <string>
#include <vector>

namespace substrate {

// The device paths of the libraries that loaded, in load order. One that does
// not load is logged ("MS:Error: <path>: <reason>") and skipped; the host runs on.
std::vector<std::string> injectLibraries(const std::string& bundleIdentifier);

}  // namespace substrate
