// The app-list service registration, run first by the first initialiser.
#pragma once

namespace morvane::engine {
void registerAppListService();
}
