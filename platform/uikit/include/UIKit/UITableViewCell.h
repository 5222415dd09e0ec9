// A table's row: a content view with a text label, an optional detail label and an
// image view; an accessory at the trailing edge; reorder and editing controls while
// the table edits.
#pragma once

#include <UIKit/UILabel.h>

enum UITableViewCellStyle : long {
    UITableViewCellStyleDefault = 0,
    UITableViewCellStyleValue1 = 1,
    UITableViewCellStyleValue2 = 2,
    UITableViewCellStyleSubtitle = 3,
};

enum UITableViewCellAccessoryType : long {
    UITableViewCellAccessoryNone = 0,
    UITableViewCellAccessoryDisclosureIndicator = 1,
    UITableViewCellAccessoryDetailDisclosureButton = 2,
    UITableViewCellAccessoryCheckmark = 3,
    UITableViewCellAccessoryDetailButton = 4,
};

enum UITableViewCellSelectionStyle : long {
    UITableViewCellSelectionStyleNone = 0,
    UITableViewCellSelectionStyleBlue = 1,
    UITableViewCellSelectionStyleGray = 2,
    UITableViewCellSelectionStyleDefault = 3,
};

enum UITableViewCellEditingStyle : long {
    UITableViewCellEditingStyleNone = 0,
    UITableViewCellEditingStyleDelete = 1,
    UITableViewCellEditingStyleInsert = 2,
};

class UITableView;
class UITableViewCell;
using UITableViewCellRef = objc::strong<UITableViewCell>;

// Messages: -initWithStyle:reuseIdentifier: "@@:q@"  -initWithFrame:  -textLabel  -detailTextLabel
// (nothing in the default style)  -imageView  -contentView  -accessoryType -setAccessoryType: "q@:" "v@:q"
// -accessoryView -setAccessoryView:  -selectionStyle -setSelectionStyle:  -isSelected -setSelected:
// -setSelected:animated:  -isHighlighted -setHighlighted:animated:  -isEditing -setEditing:animated:
// -showsReorderControl -setShowsReorderControl:  -editingStyle  -reuseIdentifier  -prepareForReuse
// -layoutSubviews (the standard layout; a subclass may call it first and then adjust)
// -setBackgroundColor: (the table sends it with the group colour before showing the cell).
class UITableViewCell : public UIView {
    MV_OBJC_CLASS(UITableViewCell)
public:
    UITableViewCell();
    long style() const { return style_; }
    UILabel* textLabel() const { return textLabel_.get(); }
    UILabel* detailTextLabel() const { return detailTextLabel_.get(); }
    UIImageView* imageView();
    UIView* contentView() const { return contentView_.get(); }
    long accessoryType() const { return accessoryType_; }
    void setAccessoryType(long type);
    UIView* accessoryView() const { return accessoryView_.get(); }
    void setAccessoryView(UIView* view);
    long selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(long style);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    bool isEditing() const { return editing_; }
    void setEditing(bool editing);
    bool showsReorderControl() const { return showsReorderControl_; }
    void setShowsReorderControl(bool v) { showsReorderControl_ = v; }
    long editingStyle() const { return editingStyle_; }
    NSString* reuseIdentifier() const { return reuseIdentifier_.get(); }

    // What the table decided for this row while it edits (the reorder control shows).
    bool reorderControlVisible() const { return editing_ && reorderVisible_; }
    // Where separators start, from the cell's leading edge: the text's start.
    double separatorInset() const { return separatorInset_; }

private:
    friend class UITableView;
    void initialise(long style, NSString* reuseIdentifier);
    void standardLayout();
    void layoutAccessory(double& trailing);
    long style_ = UITableViewCellStyleDefault;
    NSStringRef reuseIdentifier_;
    objc::strong<UIView> contentView_;
    UILabelRef textLabel_, detailTextLabel_;
    objc::strong<UIImageView> imageView_;
    long accessoryType_ = UITableViewCellAccessoryNone;
    objc::strong<UIView> accessoryView_;
    objc::strong<UIView> accessoryGlyph_;  // the drawn accessory of accessoryType
    objc::strong<UIView> reorderControl_, editingControl_, selectedBackground_;
    long selectionStyle_ = UITableViewCellSelectionStyleDefault;
    bool selected_ = false, highlighted_ = false, editing_ = false, showsReorderControl_ = false;
    // Set by the table for its editing mode.
    long editingStyle_ = UITableViewCellEditingStyleNone;
    bool reorderVisible_ = false, indentWhileEditing_ = true;
    double separatorInset_ = 16;
    static void registerMessages(Class c);
};
