/*
 * Wraps a single interface style in an object that can be read through a message; the style is set
 * only in the factory and has no setter here.
 */
#include <UIKit/UITraitCollection.h>

UITraitCollectionRef UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyle s) {
    auto t = objc::make<UITraitCollection>();
    t->style_ = s;
    return t;
}

MV_OBJC_IMPLEMENT(UITraitCollection, NSObject,
                  [](Class c) { objc::addMethod<&UITraitCollection::userInterfaceStyle>(c, "userInterfaceStyle"); })

namespace {
struct RegisterTraitCollection {
    RegisterTraitCollection() { (void)UITraitCollection::class_(); }
} registerTraitCollection;
}  // namespace
