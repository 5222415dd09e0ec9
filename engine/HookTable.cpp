#include "HookTable.h"

namespace morvane::engine {

void installHookTable() {}

}  // namespace morvane::engine
