// A sandboxed task that asks for the app list again and again until it is killed,
// for tests that kill clients at random points of the exchange.
//   applist_client_loop DEVICE
#include <Foundation/Foundation.h>
#include <morvane/prefs/AppListClient.h>
#include <plat/sim/Environment.h>
#include <simdevice/DeviceHost.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    plat::sim::Environment env;
    env.deviceRoot = argv[1];
    env.processName = "applist_client_loop";
    if (!plat::sim::configure(env) || !simdevice::attachFromLaunchd()) return 2;
    for (;;) {
        void* pool = objc_autoreleasePoolPush();
        (void)morvane::prefs::requestAppList();
        objc_autoreleasePoolPop(pool);
    }
}
