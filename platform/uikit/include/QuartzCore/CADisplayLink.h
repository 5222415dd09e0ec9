// Calls its target once per display refresh while it is on a run loop.
//
// Main thread only: the display's refreshes are delivered there.
#pragma once

#include <Foundation/Foundation.h>

class CADisplayLink : public NSObject {
    MV_OBJC_CLASS(CADisplayLink)
public:
    CADisplayLink() = default;
    // The link retains its target until it is invalidated, as on the device.
    static objc::strong<CADisplayLink> displayLinkWithTarget(id target, SEL selector);
    void addToRunLoop();
    void invalidate();
    bool isPaused() const { return paused_; }
    void setPaused(bool p) { paused_ = p; }
    // The refresh period, and when the current refresh happened (display time).
    double duration() const { return duration_; }
    double timestamp() const { return timestamp_; }
    double targetTimestamp() const { return timestamp_ + duration_; }

private:
    friend struct UIKitInternals;
    objc::strong<NSObject> target_;
    SEL selector_ = nullptr;
    bool paused_ = false;
    bool scheduled_ = false;
    double duration_ = 1.0 / 60;
    double timestamp_ = 0;
};
