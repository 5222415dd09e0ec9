// What one row of a settings list stands for: a name, a cell type, properties (its
// bundle, icon, ...) and the page it opens.
#pragma once

#include <Foundation/Foundation.h>
#include <objc/weak.h>

enum PSCellType : long {
    PSGroupCell = 0,
    PSLinkCell = 1,
    PSLinkListCell = 2,
    PSListItemCell = 3,
    PSTitleValueCell = 4,
    PSSliderCell = 5,
    PSSwitchCell = 6,
    PSStaticTextCell = 7,
    PSEditTextCell = 8,
    PSSegmentCell = 9,
    PSGiantIconCell = 10,
    PSGiantCell = 11,
    PSSecureEditTextCell = 12,
    PSButtonCell = 13,
    PSEditTextViewCell = 14,
};

// Property keys, as settings bundles and PreferenceLoader entries write them.
extern NSString* const PSBundlePathKey;       // "lazy-bundle": the bundle folder to load on selection
extern NSString* const PSIsControllerKey;     // "isController"
extern NSString* const PSIconImageKey;        // "iconImage": the row's image
extern NSString* const PSFooterTextGroupKey;  // "footerText": a group's footer

class PSSpecifier;
using PSSpecifierRef = objc::strong<PSSpecifier>;

// Messages: +preferenceSpecifierNamed:target:set:get:detail:cell:edit: "@@:@@::#q#"
// +groupSpecifierWithName:  +emptyGroupSpecifier  -name -setName:  -identifier -setIdentifier:
// -properties  -propertyForKey: -setProperty:forKey:  -cellType -setCellType:
// -detailControllerClass -setDetailControllerClass:  -target -setTarget: (not retained).
class PSSpecifier : public NSObject {
    MV_OBJC_CLASS(PSSpecifier)
public:
    PSSpecifier();
    static PSSpecifierRef specifier(NSString* name, long cellType);
    NSString* name() const { return name_.get(); }
    void setName(NSString* name) { name_ = name ? NSString::string(name->str()) : nullptr; }
    NSString* identifier() const { return identifier_ ? identifier_.get() : name_.get(); }
    long cellType() const { return cellType_; }
    Class detailControllerClass() const { return detail_; }
    void setDetailControllerClass(Class c) { detail_ = c; }
    NSMutableDictionary* properties() const { return properties_.get(); }
    id propertyForKey(NSString* key) const { return key ? properties_->objectForKey(static_cast<id>(key)) : nullptr; }
    void setProperty(id value, NSString* key);

private:
    NSStringRef name_, identifier_;
    long cellType_ = PSLinkCell;
    Class detail_ = nullptr;
    NSMutableDictionaryRef properties_;
    objc::weak<NSObject> target_;
    static void registerMessages(Class c);
};
