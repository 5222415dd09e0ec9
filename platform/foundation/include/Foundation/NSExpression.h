// Expressions from format strings, arithmetic only.
//
// A format here may hold numbers, + - * /, unary signs, parentheses and white
// space, nothing else: formats come from theme files, and on the device a
// format can call functions, read key paths and reach any object. Here no such
// thing can run from one.
//
// Where the device raises on a format it cannot parse, this platform answers no
// expression (and a value that cannot be computed answers no value), so that a
// caller keeps whatever default it had. Parsing and evaluating happen at
// creation; the expression holds its value.
#pragma once

#include <Foundation/NSValue.h>

class NSExpression;
using NSExpressionRef = objc::strong<NSExpression>;

class NSExpression : public NSObject {
    MV_OBJC_CLASS(NSExpression)
public:
    NSExpression() = default;
    // +expressionWithFormat: "@@:@". Nothing for a text that is not arithmetic.
    static NSExpressionRef expressionWithFormat(const NSString* format);
    // -expressionValueWithObject:context: "@@:@@". Object and context are unused:
    // an arithmetic expression refers to neither.
    NSNumberRef expressionValueWithObject(id object, id context) const;

private:
    double value_ = 0;
};
