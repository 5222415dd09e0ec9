// The runtime's reader of type encodings, the one that every part of the
// platform uses: the message check compares what it reads, the hooking library
// lays out calls from it.
//
// What a reader skips, everywhere: the qualifiers r n N o O R V A before a type,
// an offset after it (digits, with an optional + or - in front), the class name in
// quotes after '@', the signature in angle brackets after a block's "@?", and the
// field names in quotes inside a struct or union. A struct's or union's own name is
// part of the type.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace objc::encoding {

struct Type {
    // The type's letter: a scalar (c i s l q C I S L Q f d D B), 'v', '*', '@', '#',
    // ':', '?', or a compound: '^' pointer, '{' struct, '(' union, '[' array, 'b'
    // bitfield.
    char code = 0;
    bool block = false;         // "@?"
    std::string name;           // of a struct or union ("?" when anonymous)
    bool incomplete = false;    // a struct or union named without its fields: "{Opaque}"
    size_t count = 0;           // an array's length, a bitfield's width
    std::vector<Type> members;  // a struct's or union's fields; an array's element; a pointer's pointee
};

// Reads one type at `p`; what follows it, or nothing when the text is not a type.
const char* readType(const char* p, Type& out);

// A method's encoding: its result, then every argument (the receiver and the
// selector first). Nothing when the text is empty or any part is not a type.
std::optional<std::vector<Type>> readSignature(const char* types);

// The type as compared: no qualifiers, offsets, class or field names; long spelled
// as the 64-bit type it is ('l' as 'q', 'L' as 'Q').
std::string canonical(const Type& type);

}  // namespace objc::encoding

// normalizeEncoding, the canonical form, is declared with the check in <objc/runtime.h>.
