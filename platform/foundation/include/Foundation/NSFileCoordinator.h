// Coordinated access to a file shared between processes: coordinated writers of
// one item take turns, across every process of the device.
#pragma once

#include <Foundation/NSURL.h>

#include <functional>

class NSFileCoordinator;
using NSFileCoordinatorRef = objc::strong<NSFileCoordinator>;

enum : unsigned long { NSFileCoordinatorWritingForReplacing = 1 << 3 };

// -coordinateWritingItemAtURL:options:error:byAccessor: with the accessor as a
// callable, given the URL to use. It runs while no other coordinated writer of
// the same item runs, in this process or another; it must not coordinate the
// same item again. When the turn cannot be had (no folder for the item) it runs
// uncoordinated, as the write it makes will fail on its own.
class NSFileCoordinator : public NSObject {
    MV_OBJC_CLASS(NSFileCoordinator)
public:
    NSFileCoordinator() = default;
    static NSFileCoordinatorRef coordinator();
    void coordinateWritingItemAtURL(const NSURL* url, unsigned long options,
                                    const std::function<void(NSURL*)>& byAccessor);

private:
    static void registerMessages(Class c);
};
