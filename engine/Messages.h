// Selectors for the engine's messages, interned once per use site: registering a
// name takes the runtime's lock and hashes the name, on every call.
#pragma once

#include <objc/runtime.h>

#define MV_SEL(name)                                        \
    ([]() -> SEL {                                          \
        static const SEL interned = sel_registerName(name); \
        return interned;                                    \
    }())
