// The home screen's layout reading: the input is the device's IconState.plist
// (pages, folders, the dock, in either property-list form), the home screen is
// built from it with every icon and view, and taken down again.
#include "FuzzDevice.h"

#include <plat/springboard/HomeScreen.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& root = fuzzdevice::root();
    fuzzdevice::writeFile(root / "var/mobile/Library/SpringBoard/IconState.plist", data, size);
    void* pool = objc_autoreleasePoolPush();
    {
        sb::HomeScreen home;
        (void)home.build();
        volatile size_t icons = home.icons().size();
        (void)icons;
    }
    objc_autoreleasePoolPop(pool);
    return 0;
}
