/*
 * Stores the icon and location that a home screen icon view stands for, and registers its class
 * during static initialization.
 */
#include <SpringBoard/SBIconView.h>

void SBIconView::setIcon(id icon, NSString* location) {
    icon_ = objc::strong<NSObject>(static_cast<NSObject*>(icon));
    location_ = location;
}

MV_OBJC_IMPLEMENT(SBIconView, UIView, [](Class) {})

namespace {
struct RegisterIconView {
    RegisterIconView() { (void)SBIconView::class_(); }
} registerIconView;
}  // namespace
