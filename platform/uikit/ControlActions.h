// How UIKit sends a control's actions; shared by controls, bar buttons and the
// simulator's automation, none of it the platform's interface.
#pragma once

#include <objc/NSObject.h>

namespace plat::ui {
// Sends `action` to `target` as UIKit sends actions (UIControl.h). False when the
// target does not answer it; that is written to the platform log, not raised.
bool sendAction(id target, SEL action, id sender, id event = nullptr);
}  // namespace plat::ui
