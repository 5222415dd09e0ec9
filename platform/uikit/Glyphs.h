// The system's small drawings (chevrons, checkmarks, the info button, the reorder
// grip, editing controls) as shape layers, sized in points. Not installed.
#pragma once

#include <QuartzCore/CAShapeLayer.h>
#include <UIKit/UIKit.h>

namespace plat::ui::glyph {

enum class Kind { Chevron, BackChevron, Checkmark, Info, ReorderGrip, DeleteControl, InsertControl };

// The glyph's size in points.
CGSize sizeOf(Kind kind);
// A view of that size drawing the glyph in `color` (already resolved for the appearance).
objc::strong<UIView> make(Kind kind, UIColor* color);

}  // namespace plat::ui::glyph
