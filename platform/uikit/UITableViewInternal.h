// What the table's files share: asking its data source and delegate, whose every
// question is optional and has the platform's answer when it is not answered.
#pragma once

#include <UIKit/NSIndexPath.h>

namespace plat::ui::detail::table {

inline bool responds(id target, SEL sel) { return target && objc::send<bool>(target, "respondsToSelector:"_sel, sel); }

// Asks `target` when it answers `sel`, else takes the platform's default.
template <class R, class... A>
R ask(id target, SEL sel, R fallback, A... args) {
    return responds(target, sel) ? objc::send<R>(target, sel, args...) : fallback;
}

inline NSIndexPath* pathOf(long section, long row) {
    return objc::autoreleased(NSIndexPath::indexPathForRow(row, section));
}

}  // namespace plat::ui::detail::table
