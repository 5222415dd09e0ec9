// A row's place in a table: section and row.
#pragma once

#include <Foundation/Foundation.h>

class NSIndexPath;
using NSIndexPathRef = objc::strong<NSIndexPath>;

// Messages: +indexPathForRow:inSection: "@@:qq"  -row "q@:"  -section "q@:"
// -isEqual: -hash -compare: "q@:@" -description.
class NSIndexPath : public NSObject {
    MV_OBJC_CLASS(NSIndexPath)
public:
    NSIndexPath() = default;
    static NSIndexPathRef indexPathForRow(long row, long section);
    long row() const { return row_; }
    long section() const { return section_; }
    bool isEqualToIndexPath(const NSIndexPath* other) const {
        return other && other->row_ == row_ && other->section_ == section_;
    }

private:
    long row_ = 0;
    long section_ = 0;
};
