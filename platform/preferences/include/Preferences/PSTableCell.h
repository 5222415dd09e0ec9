// A settings row's cell, made for a specifier: its name as text, its icon, and a
// disclosure indicator for a row that opens a page.
#pragma once

#include <Preferences/PSSpecifier.h>
#include <UIKit/UITableViewCell.h>

// Messages: -initWithStyle:reuseIdentifier:specifier: "@@:q@@" (sends initWithStyle:reuseIdentifier:
// first; a specifier may be nothing)  -specifier  -setSpecifier:  -refreshCellContentsWithSpecifier:.
class PSTableCell : public UITableViewCell {
    MV_OBJC_CLASS(PSTableCell)
public:
    PSTableCell() = default;
    PSSpecifier* specifier() const { return specifier_.get(); }

private:
    PSSpecifierRef specifier_;
    static void registerMessages(Class c);
};
