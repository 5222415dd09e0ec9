#include "Service.h"

namespace morvane::engine {

// The app-list service registers its Mach port here once the platform offers
// bootstrap names; until then the home screen runs without it.
void registerAppListService() {}

}  // namespace morvane::engine
