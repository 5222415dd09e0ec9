// Strings the engine passes often, made once and kept for the process.
#pragma once

#include <Foundation/Foundation.h>

namespace morvane::engine {

// A text known when the engine is built: a string literal or a constant that
// names one. Kept strings are found by the text's address, so a text made at run
// time (whose address may later hold another text) must not reach them; the
// constructor is evaluated at compile time and refuses it there.
class ConstantText {
public:
    consteval ConstantText(const char* text) : text_(text) {
        if (!text) throw "a kept string needs a text";  // not a constant expression: refused
    }
    const char* c_str() const { return text_; }

private:
    const char* text_;
};

// The same string object for the same text, for the life of the process.
NSString* keptString(ConstantText text);

}  // namespace morvane::engine
