/*
 * Composes a table row from subviews and positions them by hand on each layout pass. The setters
 * here only store state and call setNeedsLayout; the layoutSubviews message then runs
 * standardLayout, which turns that state into frames. standardLayout first lets layoutAccessory
 * claim space at the trailing edge, then places the editing control at the leading edge, gives
 * contentView_ the strip between them, and finally divides that strip among image, text and
 * detail. The accessory glyphs, reorder grip and editing control are thrown away and rebuilt on
 * each pass, while the labels, image view and highlight view are kept.
 */
#include <UIKit/UITableViewCell.h>

#include <algorithm>

#include "Glyphs.h"
#include "TextMeasure.h"

namespace {

// Metrics of the grouped look, in points.
constexpr double kMargin = 16;         // leading and trailing content margin
constexpr double kImageTextGap = 16;   // between the image and the text
constexpr double kAccessoryGap = 8;    // between the content and the accessory
constexpr double kReorderWidth = 40;   // the reorder control's area at the trailing edge
constexpr double kEditingIndent = 38;  // the content's shift while editing
// Between neighbouring glyphs of one accessory, such as the info button and its chevron.
constexpr double kDetailAccessoryGap = 14;

// Measures a fixed sample instead of the label's own text, so the height depends on the font alone
// and an empty label still gets a full line.
double lineHeightOf(UILabel* label) { return plat::ui::detail::measureLine("Ag", label->font()).height; }

}  // namespace

// The layer needs its frame before initialise runs, because a new content view copies bounds(). A
// cell built without a style message keeps the default style and no identifier.
UITableViewCell::UITableViewCell() {
    layer()->setFrame(CGRectMake(0, 0, 320, 44));
    initialise(UITableViewCellStyleDefault, nullptr);
}

// Runs more than once on the same cell: the constructor calls it, and
// initWithStyle:reuseIdentifier: calls it again with the real style. Each step therefore checks
// what already exists. Going from the default style to Value1, for example, keeps contentView_ and
// textLabel_ and only adds the detail label.
void UITableViewCell::initialise(long style, NSString* reuseIdentifier) {
    style_ = style;
    // A new string is built from the characters, so the cell does not hold on to the caller's
    // object.
    reuseIdentifier_ = reuseIdentifier ? NSString::string(reuseIdentifier->str()) : nullptr;
    if (!contentView_) {
        contentView_ = objc::make<UIView>();
        contentView_->setFrame(bounds());
        contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        addSubview(contentView_.get());
    }
    if (!textLabel_) {
        textLabel_ = objc::make<UILabel>();
        contentView_->addSubview(textLabel_.get());
    }
    const bool wantsDetail = style != UITableViewCellStyleDefault;
    if (wantsDetail && !detailTextLabel_) {
        detailTextLabel_ = objc::make<UILabel>();
        detailTextLabel_->setFont(UIFont::systemFontOfSize(style == UITableViewCellStyleSubtitle ? 13 : 17));
        detailTextLabel_->setTextColor(UIColor::secondaryLabelColor());
        contentView_->addSubview(detailTextLabel_.get());
    } else if (!wantsDetail && detailTextLabel_) {
        // The content view's subview list holds its own reference, so clearing the member alone
        // would leave the label in the tree.
        detailTextLabel_->removeFromSuperview();
        detailTextLabel_ = nullptr;
    }
    setNeedsLayout();
}

// Created on first request, so merely reading the property adds an image view. Index 0 puts it
// behind the labels, and standardLayout gives it an empty frame until it has an image.
UIImageView* UITableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = objc::make<UIImageView>();
        contentView_->insertSubviewAtIndex(imageView_.get(), 0);
        setNeedsLayout();
    }
    return imageView_.get();
}

// The glyphs are built later, in layoutAccessory, and only show while there is no accessoryView_
// and the cell is not editing.
void UITableViewCell::setAccessoryType(long type) {
    accessoryType_ = type;
    setNeedsLayout();
}

// The view joins the cell itself, not contentView_, because the content strip ends before it.
// Passing null takes the old view away and lets accessoryType_ show again. Setting the same view
// twice does nothing.
void UITableViewCell::setAccessoryView(UIView* view) {
    if (accessoryView_.get() == view) return;
    if (accessoryView_) accessoryView_->removeFromSuperview();
    accessoryView_ = view;
    if (view) addSubview(view);
    setNeedsLayout();
}

void UITableViewCell::setSelectionStyle(long style) {
    selectionStyle_ = style;
    setNeedsLayout();
}

// The highlight view is created, shown or hidden in standardLayout, so the change becomes visible
// with the next layout pass.
void UITableViewCell::setSelected(bool selected) {
    selected_ = selected;
    setNeedsLayout();
}

void UITableViewCell::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsLayout();
}

// Switching this flag swaps accessories for the editing controls and moves the content, all in the
// next layout pass.
void UITableViewCell::setEditing(bool editing) {
    editing_ = editing;
    setNeedsLayout();
}

// The caller passes the full width in trailing, and it comes back as the x where the content must
// stop. If nothing is shown it stays untouched, which standardLayout reads as having no accessory.
// Editing wins over a custom view, and a custom view wins over accessoryType_.
void UITableViewCell::layoutAccessory(double& trailing) {
    const CGRect b = bounds();
    UITraitCollection* traits = traitCollection();
    // Last pass's glyphs go first; otherwise they would pile up and keep an outdated type, tint or
    // position.
    if (accessoryGlyph_) {
        accessoryGlyph_->removeFromSuperview();
        accessoryGlyph_ = nullptr;
    }
    if (reorderControl_) {
        reorderControl_->removeFromSuperview();
        reorderControl_ = nullptr;
    }
    // A custom view is hidden, not removed, so it returns by itself when editing ends.
    if (accessoryView_) accessoryView_->setHidden(editing_);
    if (editing_) {
        if (reorderControlVisible()) {
            using plat::ui::glyph::Kind;
            // The glyph gets a colour already resolved for the current traits, so a switch between
            // light and dark needs a new pass, which traitCollectionDidChange: requests.
            reorderControl_ = plat::ui::glyph::make(
                Kind::ReorderGrip, UIColor::systemGrayColor()->resolvedColorWithTraitCollection(traits));
            const CGSize g = plat::ui::glyph::sizeOf(Kind::ReorderGrip);
            // Centred in the reorder area, then moved 4 points towards the content. In a 320 point
            // cell a grip 20 wide lands at 280 + 10 - 4 = 286.
            reorderControl_->setFrame(CGRectMake(b.size.width - kReorderWidth + (kReorderWidth - g.width) / 2 - 4,
                                                 (b.size.height - g.height) / 2, g.width, g.height));
            addSubview(reorderControl_.get());
            trailing = b.size.width - kReorderWidth;
        }
        return;  // accessories give way to the editing controls
    }
    if (accessoryView_) {
        CGRect f = accessoryView_->frame();
        // The view keeps its own size and only its origin is set. A view 20 wide in a 320 point
        // cell starts at 320 - 16 - 20 = 284, so the content ends at 276.
        f.origin = CGPointMake(b.size.width - kMargin - f.size.width, std::round((b.size.height - f.size.height) / 2));
        // Sent as a message, not called directly, so that a subclass overriding setFrame: takes
        // part. The content view, image view and labels are placed the same way below.
        objc::send<void>(static_cast<id>(accessoryView_.get()), "setFrame:"_sel, f);
        trailing = f.origin.x - kAccessoryGap;
        return;
    }
    using plat::ui::glyph::Kind;
    UIColor* tint = tintColor()->resolvedColorWithTraitCollection(traits);
    UIColor* grey = UIColor::tertiaryLabelColor()->resolvedColorWithTraitCollection(traits);
    // Listed from leading to trailing, the order in which the frames are laid out further down.
    std::vector<std::pair<Kind, UIColor*>> parts;
    switch (accessoryType_) {
        case UITableViewCellAccessoryDisclosureIndicator:
            parts = {{Kind::Chevron, grey}};
            break;
        case UITableViewCellAccessoryDetailDisclosureButton:
            parts = {{Kind::Info, tint}, {Kind::Chevron, grey}};
            break;
        case UITableViewCellAccessoryCheckmark:
            parts = {{Kind::Checkmark, tint}};
            break;
        case UITableViewCellAccessoryDetailButton:
            parts = {{Kind::Info, tint}};
            break;
        default:
            return;  // none, or a type the platform does not know
    }
    double width = 0, height = 0;
    for (auto& [kind, color] : parts) {
        width += plat::ui::glyph::sizeOf(kind).width;
        height = std::max(height, plat::ui::glyph::sizeOf(kind).height);
    }
    // Gaps lie only between parts: two parts add 14 once, a single part adds nothing. The list
    // cannot be empty here because the default case has returned, so the unsigned subtraction does
    // not wrap.
    width += kDetailAccessoryGap * double(parts.size() - 1);
    accessoryGlyph_ = objc::make<UIView>();
    accessoryGlyph_->setUserInteractionEnabled(false);
    accessoryGlyph_->setFrame(CGRectMake(b.size.width - kMargin - width, (b.size.height - height) / 2, width, height));
    double x = 0;
    for (auto& [kind, color] : parts) {
        auto g = plat::ui::glyph::make(kind, color);
        const CGSize s = plat::ui::glyph::sizeOf(kind);
        // Coordinates are relative to the container, which is as tall as its tallest part; shorter
        // glyphs are centred against it.
        g->setFrame(CGRectMake(x, (height - s.height) / 2, s.width, s.height));
        accessoryGlyph_->addSubview(g.get());
        x += s.width + kDetailAccessoryGap;
    }
    addSubview(accessoryGlyph_.get());
    trailing = accessoryGlyph_->frame().origin.x - kAccessoryGap;
}

// The order matters: layoutAccessory must fix the trailing edge and the editing control the
// leading edge before contentView_ is sized, and the image and labels are then measured against
// its new bounds.
void UITableViewCell::standardLayout() {
    const CGRect b = bounds();
    UITraitCollection* traits = traitCollection();

    // The highlight behind everything, while selected or touched.
    const bool highlight = (selected_ || highlighted_) && selectionStyle_ != UITableViewCellSelectionStyleNone;
    // Made the first time it is needed and afterwards only hidden or shown. Index 0 keeps it
    // behind contentView_, which would otherwise be covered.
    if (highlight && !selectedBackground_) {
        selectedBackground_ = objc::make<UIView>();
        selectedBackground_->setUserInteractionEnabled(false);
        insertSubviewAtIndex(selectedBackground_.get(), 0);
    }
    if (selectedBackground_) {
        selectedBackground_->setHidden(!highlight);
        selectedBackground_->setFrame(CGRectMake(0, 0, b.size.width, b.size.height));
        // Set again on each pass because the resolved colour belongs to one appearance.
        selectedBackground_->setBackgroundColor(UIColor::systemGray4Color()->resolvedColorWithTraitCollection(traits));
    }

    double trailing = b.size.width;
    layoutAccessory(trailing);

    // Editing controls at the leading edge; the content moves over while they show.
    if (editingControl_) {
        editingControl_->removeFromSuperview();
        editingControl_ = nullptr;
    }
    double leading = 0;
    // The indent alone moves the content to 38. With a control the content starts at 38 + 16 - 8 =
    // 46 even if indenting is off, which leaves 8 points after a control that spans 16 to 38.
    if (editing_ && indentWhileEditing_) leading = kEditingIndent;
    if (editing_ && editingStyle_ != UITableViewCellEditingStyleNone) {
        using plat::ui::glyph::Kind;
        editingControl_ = plat::ui::glyph::make(
            editingStyle_ == UITableViewCellEditingStyleInsert ? Kind::InsertControl : Kind::DeleteControl,
            UIColor::whiteColor());
        editingControl_->setFrame(CGRectMake(kMargin, (b.size.height - 22) / 2, 22, 22));
        addSubview(editingControl_.get());
        leading = std::max(leading, kEditingIndent + kMargin - 8);
    }
    // In a very narrow cell the trailing edge can fall before the leading one; the width then
    // stops at zero.
    objc::send<void>(static_cast<id>(contentView_.get()), "setFrame:"_sel,
                     CGRectMake(leading, 0, std::max(0.0, trailing - leading), b.size.height));

    const CGRect content = contentView_->bounds();
    const bool hasAccessory = trailing < b.size.width;
    double x = kMargin;
    if (imageView_) {
        UIImage* image = imageView_->image();
        CGRect f = CGRectZero;
        if (image) {
            CGSize s = image->size();
            // Only images taller than the row are scaled, keeping their proportions; smaller ones
            // are not enlarged. In a 44 point row a 60 by 88 image becomes 30 by 44, and the text
            // then starts at 16 + 30 + 16 = 62.
            if (s.height > content.size.height && s.height > 0) {
                s = CGSizeMake(s.width * content.size.height / s.height, content.size.height);
            }
            f = CGRectMake(kMargin, std::round((content.size.height - s.height) / 2), s.width, s.height);
            x = CGRectGetMaxX(f) + kImageTextGap;
        }
        objc::send<void>(static_cast<id>(imageView_.get()), "setFrame:"_sel, f);
    }
    // x is relative to contentView_, so adding leading converts it to the cell's coordinates and
    // lines the separator up with the text.
    separatorInset_ = leading + x;
    // An accessory or grip has already shortened the content strip, so the trailing margin is
    // taken off only without one. A plain 320 point cell with no image has 320 - 16 - 16 = 288
    // points for text.
    const double textWidth = std::max(0.0, content.size.width - x - (hasAccessory ? 0 : kMargin));

    auto hasText = [](UILabel* l) { return l && l->text() && !l->text()->str().empty(); };
    const double textH = lineHeightOf(textLabel_.get());
    // A subtitle cell whose detail is empty takes the last branch instead, so its title is centred
    // over the full height.
    if (style_ == UITableViewCellStyleSubtitle && hasText(detailTextLabel_.get())) {
        const double detailH = lineHeightOf(detailTextLabel_.get());
        const double gap = 2;
        // Title, gap and detail are centred as one block. With line heights of 20 and 16 in a 44
        // point row, the title starts at 3 and the detail at 25.
        const double top = std::round((content.size.height - textH - gap - detailH) / 2);
        objc::send<void>(static_cast<id>(textLabel_.get()), "setFrame:"_sel, CGRectMake(x, top, textWidth, textH));
        objc::send<void>(static_cast<id>(detailTextLabel_.get()), "setFrame:"_sel,
                         CGRectMake(x, top + textH + gap, textWidth, detailH));
    } else if (style_ == UITableViewCellStyleValue1 && detailTextLabel_) {
        // The detail is measured against half the text width, and the title gets what remains less
        // 8 points. With 288 points from x = 16 and a detail 60 wide, the title runs from 16 to
        // 236 and the detail from 244 to 304.
        const CGSize d = detailTextLabel_->sizeThatFits(CGSizeMake(textWidth / 2, content.size.height));
        objc::send<void>(static_cast<id>(textLabel_.get()), "setFrame:"_sel,
                         CGRectMake(x, 0, std::max(0.0, textWidth - d.width - 8), content.size.height));
        objc::send<void>(static_cast<id>(detailTextLabel_.get()), "setFrame:"_sel,
                         CGRectMake(x + textWidth - d.width, 0, d.width, content.size.height));
    } else {
        objc::send<void>(static_cast<id>(textLabel_.get()), "setFrame:"_sel,
                         CGRectMake(x, 0, textWidth, content.size.height));
        // An empty frame replaces whatever an earlier pass with detail text left behind.
        if (detailTextLabel_) objc::send<void>(static_cast<id>(detailTextLabel_.get()), "setFrame:"_sel, CGRectZero);
    }
}

// Binds selectors to the C++ methods. Methods taking or returning plain values are bound directly,
// while those dealing in objects go through small functions that convert to and from id.
void UITableViewCell::registerMessages(Class c) {
    objc::addFunction(
        c, "initWithStyle:reuseIdentifier:", +[](id self, SEL, long style, id identifier) -> id {
            static_cast<UITableViewCell*>(self)->initialise(style, objc::cast<NSString>(identifier));
            return self;
        });
    objc::addFunction(
        c, "initWithFrame:", +[](id self, SEL, CGRect f) -> id {
            // The constructor has already built a default style cell, so only the frame remains to
            // be set.
            objc::send<void>(self, "setFrame:"_sel, f);
            return self;
        });
    objc::addFunction(
        c, "textLabel", +[](id self, SEL) -> id { return static_cast<UITableViewCell*>(self)->textLabel(); });
    objc::addFunction(
        c, "detailTextLabel",
        +[](id self, SEL) -> id { return static_cast<UITableViewCell*>(self)->detailTextLabel(); });
    objc::addFunction(
        c, "imageView", +[](id self, SEL) -> id { return static_cast<UITableViewCell*>(self)->imageView(); });
    objc::addFunction(
        c, "contentView", +[](id self, SEL) -> id { return static_cast<UITableViewCell*>(self)->contentView(); });
    objc::addMethod<&UITableViewCell::accessoryType>(c, "accessoryType");
    objc::addMethod<&UITableViewCell::setAccessoryType>(c, "setAccessoryType:");
    objc::addFunction(
        c, "accessoryView", +[](id self, SEL) -> id { return static_cast<UITableViewCell*>(self)->accessoryView(); });
    objc::addFunction(
        c, "setAccessoryView:", +[](id self, SEL, id v) {
            static_cast<UITableViewCell*>(self)->setAccessoryView(objc::cast<UIView>(v));
        });
    objc::addMethod<&UITableViewCell::selectionStyle>(c, "selectionStyle");
    objc::addMethod<&UITableViewCell::setSelectionStyle>(c, "setSelectionStyle:");
    objc::addMethod<&UITableViewCell::isSelected>(c, "isSelected");
    objc::addMethod<&UITableViewCell::setSelected>(c, "setSelected:");
    // The animated flag is ignored. The plain setter is sent as a message, so a subclass that
    // overrides only setSelected: still hears of the change; the highlighted and editing variants
    // work alike.
    objc::addFunction(
        c, "setSelected:animated:", +[](id self, SEL, bool s, bool) { objc::send<void>(self, "setSelected:"_sel, s); });
    objc::addMethod<&UITableViewCell::isHighlighted>(c, "isHighlighted");
    objc::addMethod<&UITableViewCell::setHighlighted>(c, "setHighlighted:");
    objc::addFunction(
        c, "setHighlighted:animated:", +[](id self, SEL, bool h, bool) {
            objc::send<void>(self, "setHighlighted:"_sel, h);
        });
    objc::addMethod<&UITableViewCell::isEditing>(c, "isEditing");
    objc::addMethod<&UITableViewCell::setEditing>(c, "setEditing:");
    objc::addFunction(
        c, "setEditing:animated:", +[](id self, SEL, bool e, bool) { objc::send<void>(self, "setEditing:"_sel, e); });
    objc::addMethod<&UITableViewCell::showsReorderControl>(c, "showsReorderControl");
    objc::addMethod<&UITableViewCell::setShowsReorderControl>(c, "setShowsReorderControl:");
    objc::addMethod<&UITableViewCell::editingStyle>(c, "editingStyle");
    objc::addFunction(
        c, "reuseIdentifier",
        +[](id self, SEL) -> id { return static_cast<UITableViewCell*>(self)->reuseIdentifier(); });
    // Clears only selection and highlight. Text, image, accessory and editing state stay as they
    // were, so whoever reuses the cell must set them again.
    objc::addFunction(
        c, "prepareForReuse", +[](id self, SEL) {
            auto* cell = static_cast<UITableViewCell*>(self);
            cell->setSelected(false);
            cell->setHighlighted(false);
        });
    objc::addFunction(
        c, "layoutSubviews", +[](id self, SEL) { static_cast<UITableViewCell*>(self)->standardLayout(); });
    // Glyph and highlight colours were resolved for the old appearance, and a layout pass builds
    // them anew.
    objc::addFunction(
        c,
        "traitCollectionDidChange:", +[](id self, SEL, id) { static_cast<UITableViewCell*>(self)->setNeedsLayout(); });
}

MV_OBJC_IMPLEMENT(UITableViewCell, UIView, &UITableViewCell::registerMessages)

namespace {
// Asking for the class during static initialisation registers it even if no C++ code has used it
// yet.
struct RegisterCells {
    RegisterCells() { (void)UITableViewCell::class_(); }
} registerCells;
}  // namespace
