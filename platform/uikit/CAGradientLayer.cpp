#include <QuartzCore/CAGradientLayer.h>

objc::strong<CAGradientLayer> CAGradientLayer::layer() { return objc::make<CAGradientLayer>(); }

MV_OBJC_IMPLEMENT(CAGradientLayer, CALayer, [](Class) {})

namespace {
struct RegisterGradientLayer {
    RegisterGradientLayer() { (void)CAGradientLayer::class_(); }
} registerGradientLayer;
}  // namespace
