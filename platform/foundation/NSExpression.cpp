// NSExpression, arithmetic only, on the text core.
#include <Foundation/Foundation.h>
#include <plat/text/Expression.h>

#include <cmath>
#include <optional>

// The text is evaluated once, here, and only the result is kept; no arguments are substituted into
// the format. Null input, text the evaluator gives no value for, and an infinite or NaN result all
// return null, so an expression made here holds a finite number.
NSExpressionRef NSExpression::expressionWithFormat(const NSString* format) {
    if (!format) return nullptr;
    std::optional<double> v = plat::text::evaluateArithmetic(format->str());
    if (!v || !std::isfinite(*v)) return nullptr;
    auto e = objc::make<NSExpression>();
    e->value_ = *v;
    return e;
}

// Both arguments are ignored because value_ was fixed at creation.
NSNumberRef NSExpression::expressionValueWithObject(id, id) const { return NSNumber::numberWithDouble(value_); }

// The new reference is autoreleased, since a message returns a plain id that its caller does not
// own.
static id expression_withFormat(id, SEL, id format) {
    return objc::autoreleased(NSExpression::expressionWithFormat(objc::cast<NSString>(format)));
}
static id expression_value(id self, SEL, id object, id context) {
    return objc::autoreleased(static_cast<NSExpression*>(self)->expressionValueWithObject(object, context));
}

MV_OBJC_IMPLEMENT(NSExpression, NSObject, [](Class c) {
    // The class of a class object is its metaclass, so adding the function there makes it a class
    // method.
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "expressionWithFormat:", &expression_withFormat);
    objc::addFunction(c, "expressionValueWithObject:context:", &expression_value);
})

namespace {
struct RegisterExpression {
    RegisterExpression() { (void)NSExpression::class_(); }
} registerExpression;
}  // namespace
