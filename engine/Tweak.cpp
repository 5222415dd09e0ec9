// Morvane.dylib: the two load-time initialisers, run in this order by the
// injection loader on the home screen's main thread, before icons are built.
#include <morvane/engine/HookTable.h>
#include <morvane/engine/Service.h>
#include <morvane/engine/Snapshot.h>

// First: the app-list service, then the settings snapshot.
__attribute__((constructor(101))) static void MorvaneFirstInitialiser() {
    morvane::engine::registerAppListService();
    morvane::engine::takeSnapshot();
}

// Second: the run-time extension of the home screen's classes and every hook.
__attribute__((constructor(102))) static void MorvaneSecondInitialiser() { morvane::engine::installHookTable(); }
