/*
 * Lets code that sends messages reach the gradient's colours: the selectors registered here
 * forward to the C++ object, setColors: casts its argument to an array first, and a static object
 * triggers registration at load.
 */
#include <QuartzCore/CAGradientLayer.h>

objc::strong<CAGradientLayer> CAGradientLayer::layer() { return objc::make<CAGradientLayer>(); }

MV_OBJC_IMPLEMENT(CAGradientLayer, CALayer, [](Class c) {
    objc::addFunction(
        c, "colors", +[](id self, SEL) -> id { return static_cast<CAGradientLayer*>(self)->colors(); });
    objc::addFunction(
        c, "setColors:", +[](id self, SEL, id colors) {
            static_cast<CAGradientLayer*>(self)->setColors(objc::cast<NSArray>(colors));
        });
})

namespace {
struct RegisterGradientLayer {
    RegisterGradientLayer() { (void)CAGradientLayer::class_(); }
} registerGradientLayer;
}  // namespace
