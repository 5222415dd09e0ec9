/*
 * Draws a fixed-size switch from two layers, a track and a knob above it. The setters only store
 * state and request layout, and layoutTrack then derives colors and knob position from that state.
 * A trait change takes the same path, so that dynamic colors are resolved again.
 */
#include <UIKit/UISwitch.h>

namespace {
constexpr double kSwitchWidth = 51, kSwitchHeight = 31, kKnob = 27;
}

UISwitch::UISwitch() : track_(CALayer::layer()), knob_(CALayer::layer()) {
    layer()->setFrame(CGRectMake(0, 0, kSwitchWidth, kSwitchHeight));
    track_->setCornerRadius(kSwitchHeight / 2);
    knob_->setCornerRadius(kKnob / 2);
    knob_->setBackgroundColor(UIColor::whiteColor()->CGColor());
    knob_->setShadowOpacity(0.22f);
    knob_->setShadowRadius(2.5);
    knob_->setShadowOffset(CGSizeMake(0, 2));
    // The track goes in first, so the knob is drawn on top of it.
    layer()->addSublayer(track_.get());
    layer()->addSublayer(knob_.get());
}

void UISwitch::setOn(bool on) {
    on_ = on;
    setNeedsLayout();
}

void UISwitch::setOnTintColor(UIColor* c) {
    onTint_ = c;
    setNeedsLayout();
}

void UISwitch::layoutTrack() {
    UITraitCollection* traits = traitCollection();
    // Without a tint of its own the switch uses system green, and setting a null tint returns to
    // that.
    UIColor* onColor = onTint_ ? onTint_.get() : UIColor::systemGreenColor();
    UIColor* track = on_ ? onColor : UIColor::secondarySystemFillColor();
    track_->setFrame(CGRectMake(0, 0, kSwitchWidth, kSwitchHeight));
    // A layer takes a fixed CGColor, so the dynamic color must be resolved for the current traits
    // first.
    track_->setBackgroundColor(track->resolvedColorWithTraitCollection(traits)->CGColor());
    // The inset is (31 - 27) / 2 = 2, so the knob starts at x = 2 when off and at 51 - 2 - 27 = 22
    // when on.
    const double inset = (kSwitchHeight - kKnob) / 2;
    knob_->setFrame(CGRectMake(on_ ? kSwitchWidth - inset - kKnob : inset, inset, kKnob, kKnob));
}

void UISwitch::registerMessages(Class c) {
    objc::addMethod<&UISwitch::isOn>(c, "isOn");
    objc::addMethod<&UISwitch::isOn>(c, "on");
    objc::addMethod<&UISwitch::setOn>(c, "setOn:");
    objc::addFunction(
        c, "setOn:animated:", +[](id self, SEL, bool on, bool) { objc::send<void>(self, "setOn:"_sel, on); });
    objc::addFunction(
        c, "onTintColor", +[](id self, SEL) -> id { return static_cast<UISwitch*>(self)->onTintColor(); });
    objc::addFunction(
        c, "setOnTintColor:", +[](id self, SEL, id col) {
            static_cast<UISwitch*>(self)->setOnTintColor(objc::cast<UIColor>(col));
        });
    // A switch keeps its size whatever frame it is given, as on the device.
    objc::addFunction(
        c, "setFrame:", +[](id self, SEL, CGRect f) {
            // The qualified call goes straight to UIView's version; sending setFrame: again would
            // come back here without end.
            static_cast<UIView*>(self)->UIView::setFrame(
                CGRectMake(f.origin.x, f.origin.y, kSwitchWidth, kSwitchHeight));
        });
    objc::addFunction(
        c, "sizeThatFits:", +[](id, SEL, CGSize) -> CGSize { return CGSizeMake(kSwitchWidth, kSwitchHeight); });
    objc::addFunction(
        c, "layoutSubviews", +[](id self, SEL) { static_cast<UISwitch*>(self)->layoutTrack(); });
    objc::addFunction(
        c, "traitCollectionDidChange:", +[](id self, SEL, id) { static_cast<UISwitch*>(self)->setNeedsLayout(); });
}

MV_OBJC_IMPLEMENT(UISwitch, UIControl, &UISwitch::registerMessages)

namespace {
struct RegisterSwitch {
    RegisterSwitch() { (void)UISwitch::class_(); }
} registerSwitch;
}  // namespace
