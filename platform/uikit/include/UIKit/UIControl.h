// Controls: targets and actions for control events.
#pragma once

#include <QuartzCore/QuartzCore.h>
#include <UIKit/NSAttributedString.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIFont.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIImageView.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIView.h>
#include <UIKit/UIWindow.h>
#include <objc/weak.h>

enum UIControlEvents : unsigned long {
    UIControlEventTouchDown = 1 << 0,
    UIControlEventTouchUpInside = 1 << 6,
    UIControlEventValueChanged = 1 << 12,
    UIControlEventPrimaryActionTriggered = 1 << 13,
    UIControlEventAllEvents = 0xFFFFFFFF,
};

// Messages: -addTarget:action:forControlEvents: "v@:@:Q"  -removeTarget:action:forControlEvents:
// -sendActionsForControlEvents: "v@:Q"  -sendAction:to:forEvent: "v@::@@"  -allControlEvents "Q@:"
// -isEnabled -setEnabled: "B@:" "v@:B".
// Targets are not retained. An action reaches its target as a message with as many
// arguments as its method takes: none, the sender, or the sender and the event.
class UIControl : public UIView {
    MV_OBJC_CLASS(UIControl)
public:
    UIControl() = default;
    void addTarget(id target, SEL action, unsigned long events);
    void removeTarget(id target, SEL action, unsigned long events);
    void sendActionsForControlEvents(unsigned long events);
    unsigned long allControlEvents() const;
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }

private:
    struct Action {
        objc::weak<NSObject> target;
        SEL action;
        unsigned long events;
    };
    std::vector<Action> actions_;
    bool enabled_ = true;
    static void registerMessages(Class c);
};
