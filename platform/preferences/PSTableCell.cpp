/*
 * Ties a table cell to a specifier and fills in its text, icon and accessory. The initializer and
 * -setSpecifier: both store the specifier first and then send refreshCellContentsWithSpecifier:,
 * so a subclass can change the drawing by overriding that one message.
 */
#include <Preferences/PSTableCell.h>

void PSTableCell::registerMessages(Class c) {
    objc::addFunction(
        c,
        "initWithStyle:reuseIdentifier:specifier:", +[](id self, SEL, long style, id identifier, id specifier) -> id {
            // An initializer may return a different object or null, so self is replaced and tested
            // before any field is touched.
            self = objc::send<id>(self, "initWithStyle:reuseIdentifier:"_sel, style, identifier);
            if (!self) return nullptr;
            static_cast<PSTableCell*>(self)->specifier_ = objc::cast<PSSpecifier>(specifier);
            // Without a specifier the cell stays as the plain initializer made it.
            if (specifier) objc::send<void>(self, "refreshCellContentsWithSpecifier:"_sel, specifier);
            return self;
        });
    objc::addFunction(
        c, "specifier", +[](id self, SEL) -> id { return static_cast<PSTableCell*>(self)->specifier(); });
    objc::addFunction(
        c, "setSpecifier:", +[](id self, SEL, id s) {
            static_cast<PSTableCell*>(self)->specifier_ = objc::cast<PSSpecifier>(s);
            if (s) objc::send<void>(self, "refreshCellContentsWithSpecifier:"_sel, s);
        });
    objc::addFunction(
        c, "refreshCellContentsWithSpecifier:", +[](id self, SEL, id s) {
            auto* cell = static_cast<PSTableCell*>(self);
            auto* specifier = objc::cast<PSSpecifier>(s);
            if (!specifier) return;
            cell->textLabel()->setText(specifier->name());
            // A reused cell shows this specifier's icon or none, never the last one's.
            auto* icon = objc::cast<UIImage>(specifier->propertyForKey(PSIconImageKey));
            if (icon || cell->imageView()->image()) cell->imageView()->setImage(icon);
            // The same two types that a tap opens in PSListController; keep both tests alike, or
            // the indicator will not match what the row does.
            const bool link = specifier->cellType() == PSLinkCell || specifier->cellType() == PSLinkListCell;
            // Sent for other rows too, with the "none" value, so that a reused cell loses the
            // indicator of its former row.
            objc::send<void>(
                self, "setAccessoryType:"_sel,
                static_cast<long>(link ? UITableViewCellAccessoryDisclosureIndicator : UITableViewCellAccessoryNone));
        });
}

MV_OBJC_IMPLEMENT(PSTableCell, UITableViewCell, &PSTableCell::registerMessages)
