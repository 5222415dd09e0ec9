// The app-list service's client: one request to the engine's service in the
// home-screen process, one reply. The icon list page calls it once per page.
#pragma once

#include <Foundation/Foundation.h>

namespace morvane::prefs {

// requestAppList: the decoded app list (bundle identifier to display name), or
// nothing when the service cannot be reached, the exchange fails, the reply is
// empty or does not decode to a dictionary. Blocks the calling thread until the
// exchange ends; writes the log line "Morvane: %@" with what it received.
NSDictionaryRef requestAppList();

}  // namespace morvane::prefs
