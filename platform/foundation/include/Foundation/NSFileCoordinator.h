// Coordinated access to a file shared between processes: coordinated writers of
// one item take turns, across every process of the device.
#pragma once

#include <Foundation/NSURL.h>

#include <functional>
#include <string>

class NSFileCoordinator;
using NSFileCoordinatorRef = objc::strong<NSFileCoordinator>;

enum : unsigned long { NSFileCoordinatorWritingForReplacing = 1 << 3 };

// -coordinateWritingItemAtURL:options:error:byAccessor: with the accessor as a
// callable, given the URL to use. It runs while no other coordinated writer of
// the same item runs, in this process or another; it must not coordinate the
// same item again. When the turn cannot be had (no folder for the item, a folder
// where its lock belongs, no descriptor left) the accessor does not run: false,
// with the reason in `error`, as the system's coordinator reports its error.
class NSFileCoordinator : public NSObject {
    MV_OBJC_CLASS(NSFileCoordinator)
public:
    NSFileCoordinator() = default;
    static NSFileCoordinatorRef coordinator();
    bool coordinateWritingItemAtURL(const NSURL* url, unsigned long options,
                                    const std::function<void(NSURL*)>& byAccessor, std::string* error = nullptr);

private:
    static void registerMessages(Class c);
};
