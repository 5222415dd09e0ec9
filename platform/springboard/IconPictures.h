// The platform's own pictures of icons: an app's PNG cut to the icon shape, and
// the live calendar, clock and folder icons.
#pragma once

#include <SpringBoard/SBIcon.h>

namespace sb::detail {

// The picture of `icon` at `points` x `points`, `scale` pixels per point; nothing
// for what is no app or folder icon.
UIImageRef drawIconImage(id icon, double points, double scale, UIUserInterfaceStyle style);

}  // namespace sb::detail
