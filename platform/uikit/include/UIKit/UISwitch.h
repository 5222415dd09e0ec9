// The on/off switch: 51 x 31 points, green when on.
#pragma once

#include <UIKit/UIControl.h>

// Messages: -isOn -on "B@:"  -setOn: "v@:B"  -setOn:animated: "v@:BB"
// -onTintColor -setOnTintColor:. Setting the state sends no action; a person's
// toggle changes the state, then sends the value-changed actions.
class UISwitch : public UIControl {
    MV_OBJC_CLASS(UISwitch)
public:
    UISwitch();
    bool isOn() const { return on_; }
    void setOn(bool on);
    UIColor* onTintColor() const { return onTint_.get(); }
    void setOnTintColor(UIColor* c);

private:
    void layoutTrack();
    bool on_ = false;
    UIColorRef onTint_;
    CALayerRef track_, knob_;
    static void registerMessages(Class c);
};
