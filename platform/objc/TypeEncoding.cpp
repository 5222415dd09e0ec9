/*
 * Parses Objective-C type encodings and reduces them to a canonical form, so that the signature a
 * message is sent with can be compared with the method's own. The readers descend recursively:
 * each takes a position in the text and returns the one after what it read, or null when the text
 * is malformed. Qualifiers, offsets, field names and class names are passed over on the way. The
 * check at the end parses a method's types once, keeps the result in the method, and aborts on a
 * mismatch.
 */
#include <objc/TypeEncoding.h>

#include "Classes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace objc::encoding {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The test for the end comes first because strchr also finds the terminator of its list, which
// would carry the loop past the text.
const char* skipQualifiers(const char* p) {
    while (*p && std::strchr("rnNoORVA", *p)) ++p;
    return p;
}

// Frame offsets follow the types, as in v16@0:8, which reads as v, @ and :. A sign counts only
// with a digit after it.
const char* skipOffset(const char* p) {
    if ((*p == '+' || *p == '-') && isDigit(p[1])) ++p;
    while (isDigit(*p)) ++p;
    return p;
}

// A quoted name at `p`, if there is one; nothing when its closing quote is missing.
const char* skipQuoted(const char* p) {
    if (*p != '"') return p;
    const char* end = std::strchr(p + 1, '"');
    return end ? end + 1 : nullptr;
}

const char* readCount(const char* p, size_t& count) {
    if (!isDigit(*p)) return nullptr;
    count = 0;
    for (; isDigit(*p); ++p) {
        // Checked before multiplying, so count * 10 + 9 still fits in size_t.
        if (count > (size_t(-1) - 9) / 10) return nullptr;
        count = count * 10 + static_cast<size_t>(*p - '0');
    }
    return p;
}

// Starts after the opening bracket. {P=dd} gives name P and two members; {P} is marked incomplete,
// while {P=} is complete with no members.
const char* readAggregate(const char* p, char close, Type& out) {
    const char* nameEnd = p;
    while (*nameEnd && *nameEnd != '=' && *nameEnd != close) ++nameEnd;
    if (!*nameEnd) return nullptr;
    out.name.assign(p, nameEnd);
    if (*nameEnd == close) {
        out.incomplete = true;
        return nameEnd + 1;
    }
    p = nameEnd + 1;
    while (*p != close) {
        if (!*p) return nullptr;
        // Fields may carry names, as in {P="x"d"y"d}; they are dropped, so named and unnamed forms
        // compare equal.
        if (!(p = skipQuoted(p))) return nullptr;
        Type field;
        if (!(p = readType(p, field))) return nullptr;
        out.members.push_back(std::move(field));
    }
    return p + 1;
}

// The body of a type whose letter has been read; nothing when malformed.
const char* readBody(const char* p, Type& out) {
    switch (out.code) {
        case 'c':
        case 'i':
        case 's':
        case 'l':
        case 'q':
        case 'C':
        case 'I':
        case 'S':
        case 'L':
        case 'Q':
        case 'f':
        case 'd':
        case 'D':
        case 'B':
        case 'v':
        case '*':
        case '#':
        case ':':
        case '?':
            return p;
        case '@':
            if (*p == '?') {
                out.block = true;
                ++p;
                if (*p != '<') return p;
                // Skips a block's signature by bracket depth, so a nested <...> does not end it
                // early. In @?<v@?<v@?>> depth goes 1, 2, 1, 0.
                for (int depth = 0;; ++p) {
                    if (!*p) return nullptr;
                    if (*p == '<') ++depth;
                    else if (*p == '>' && --depth == 0) return p + 1;
                }
            }
            return skipQuoted(p);
        case '^': {
            Type pointee;
            if (!(p = readType(p, pointee))) return nullptr;
            out.members.push_back(std::move(pointee));
            return p;
        }
        case '{':
            return readAggregate(p, '}', out);
        case '(':
            return readAggregate(p, ')', out);
        case '[': {
            if (!(p = readCount(p, out.count))) return nullptr;
            Type element;
            // [12i] leaves p at the bracket after i; anything else there, such as a second element
            // type, is malformed.
            if (!(p = readType(p, element)) || *p != ']') return nullptr;
            out.members.push_back(std::move(element));
            return p + 1;
        }
        case 'b':
            return readCount(p, out.count);
        default:
            return nullptr;
    }
}

}  // namespace

// Clears out first, so it may be reused; after a null result its contents are partial.
const char* readType(const char* p, Type& out) {
    if (!p) return nullptr;
    out = Type{};
    p = skipQualifiers(p);
    if (!*p) return nullptr;
    out.code = *p++;
    if (!(p = readBody(p, out))) return nullptr;
    // The pointee of a pointer took the offset already.
    return skipOffset(p);
}

// One malformed type rejects the whole signature, and so does empty text.
std::optional<std::vector<Type>> readSignature(const char* types) {
    if (!types || !*types) return std::nullopt;
    std::vector<Type> out;
    for (const char* p = types; *p;) {
        Type t;
        if (!(p = readType(p, t))) return std::nullopt;
        out.push_back(std::move(t));
    }
    return out;
}

// Expects a Type filled by readType: pointers and arrays must have their one member. Long and long
// long share a letter here, and an object is @ whatever its class, so these differences do not
// count as mismatches.
std::string canonical(const Type& type) {
    switch (type.code) {
        case 'l':
            return "q";
        case 'L':
            return "Q";
        case '@':
            return type.block ? "@?" : "@";
        case '^':
            return "^" + canonical(type.members.front());
        case '{':
        case '(': {
            std::string s(1, type.code);
            s += type.name;
            if (!type.incomplete) {
                s += '=';
                for (const Type& m : type.members) s += canonical(m);
            }
            s += type.code == '{' ? '}' : ')';
            return s;
        }
        case '[':
            return "[" + std::to_string(type.count) + canonical(type.members.front()) + "]";
        case 'b':
            return "b" + std::to_string(type.count);
        default:
            return std::string(1, type.code);
    }
}

}  // namespace objc::encoding

namespace objc {

// Text that cannot be parsed comes back unchanged, so it matches only identical text. v16@0:8
// becomes v@:.
std::string normalizeEncoding(const char* types) {
    auto signature = encoding::readSignature(types);
    if (!signature) return types ? types : "";
    std::string out;
    for (const auto& t : *signature) out += encoding::canonical(t);
    return out;
}

void checkEncoding(id self, SEL sel, const char* expected) {
    checkCanonicalEncoding(self, sel, normalizeEncoding(expected));
}

// Here want must already be canonical; checkEncoding is the entry for raw text.
void checkCanonicalEncoding(id self, SEL sel, const std::string& want) {
    std::string have;
    {
        std::lock_guard g(runtimeLock());
        Method m = findMethod(self->isa, sel);
        // With no method there is nothing to compare.
        if (!m) return;
        if (!m->canonicalMade) {
            m->canonicalTypes = normalizeEncoding(m->types.c_str());
            m->canonicalMade = true;
        }
        if (m->canonicalTypes == want) return;
        // Copied so that the report can be printed after the lock is released.
        have = m->canonicalTypes;
    }
    std::fprintf(stderr, "objc: message %s sent with signature %s, method has %s\n", sel_getName(sel), want.c_str(),
                 have.c_str());
    std::abort();
}

}  // namespace objc
