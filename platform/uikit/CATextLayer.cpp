/*
 * Makes the C++ text layer answer Objective-C messages for its string, alignment mode and font.
 * Each static function casts self back to CATextLayer and forwards to the C++ method, so both ways
 * of calling end in the same code. The alignment constants give up their owning reference through
 * release(), so the strings last as long as the process.
 */
#include <QuartzCore/CATextLayer.h>

NSString* const kCAAlignmentNatural = NSString::string("natural").release();
NSString* const kCAAlignmentLeft = NSString::string("left").release();
NSString* const kCAAlignmentRight = NSString::string("right").release();
NSString* const kCAAlignmentCenter = NSString::string("center").release();

objc::strong<CATextLayer> CATextLayer::layer() { return objc::make<CATextLayer>(); }

static id text_string(id self, SEL) { return static_cast<CATextLayer*>(self)->string(); }
static void text_setString(id self, SEL, id s) { static_cast<CATextLayer*>(self)->setString(s); }
static void text_setAlignmentMode(id self, SEL, id m) {
    static_cast<CATextLayer*>(self)->setAlignmentMode(objc::cast<NSString>(m));
}
static id text_alignmentMode(id self, SEL) { return static_cast<CATextLayer*>(self)->alignmentMode(); }
static id text_font(id self, SEL) { return static_cast<CATextLayer*>(self)->font(); }
static void text_setFont(id self, SEL, id f) { static_cast<CATextLayer*>(self)->setFont(f); }

MV_OBJC_IMPLEMENT(CATextLayer, CALayer, [](Class c) {
    objc::addFunction(c, "string", &text_string);
    objc::addFunction(c, "setString:", &text_setString);
    objc::addFunction(c, "alignmentMode", &text_alignmentMode);
    objc::addFunction(c, "setAlignmentMode:", &text_setAlignmentMode);
    objc::addFunction(c, "font", &text_font);
    objc::addFunction(c, "setFont:", &text_setFont);
})

namespace {
// Its constructor asks for the class during static initialisation, so that happens at start-up and
// does not wait for C++ code to make a text layer.
struct RegisterTextLayer {
    RegisterTextLayer() { (void)CATextLayer::class_(); }
} registerTextLayer;
}  // namespace
