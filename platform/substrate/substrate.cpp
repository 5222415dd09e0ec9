#include <substrate.h>

#include <objc/message.h>

#include <ffi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A method's C signature as libffi types. Struct types are built here and owned
// alongside the call interface that points at them.
struct Signature {
    ffi_cif cif{};
    ffi_type* ret = nullptr;
    std::vector<ffi_type*> args;
    std::vector<std::unique_ptr<ffi_type>> structs;
    std::vector<std::unique_ptr<std::vector<ffi_type*>>> elements;
};

// Reads the runtime's type encodings: qualifiers, offsets, class names after '@'
// and field names inside structs carry no layout and are skipped.
class EncodingReader {
public:
    EncodingReader(const char* types, Signature& sig) : p_(types), sig_(sig) {}

    bool read() {
        sig_.ret = value(Position::Return);
        if (!sig_.ret) return false;
        while (*p_) {
            ffi_type* t = value(Position::Argument);
            if (!t) return false;
            sig_.args.push_back(t);
        }
        return sig_.args.size() >= 2;  // self and _cmd at least
    }

private:
    enum class Position { Return, Argument, Field };

    void skipQualifiers() {
        while (*p_ && std::strchr("rnNoORVA", *p_)) ++p_;
    }
    void skipOffset() {
        if (*p_ == '-' && p_[1] >= '0' && p_[1] <= '9') ++p_;
        while (*p_ >= '0' && *p_ <= '9') ++p_;
    }
    // A block may carry its own signature: "@?<v@?i>".
    bool skipBlock() {
        ++p_;
        if (*p_ != '<') return true;
        for (int depth = 0;; ++p_) {
            if (!*p_) return false;
            if (*p_ == '<') ++depth;
            else if (*p_ == '>' && --depth == 0) break;
        }
        ++p_;
        return true;
    }
    bool skipQuoted() {
        if (*p_ != '"') return true;
        const char* end = std::strchr(p_ + 1, '"');
        if (!end) return false;
        p_ = end + 1;
        return true;
    }

    // Steps over one type without laying it out: what a pointer points at may be
    // incomplete ("{Opaque}", "v", "?") or have no libffi form (unions, bitfields).
    bool skip() {
        skipQualifiers();
        char c = *p_;
        if (!c) return false;
        ++p_;
        switch (c) {
            case '^':
                return skip();
            case '@':
                if (!(*p_ == '?' ? skipBlock() : skipQuoted())) return false;
                break;
            case 'b':
                skipOffset();
                break;
            case '{':
            case '(':
            case '[': {
                const char close = c == '{' ? '}' : c == '(' ? ')' : ']';
                int depth = 1;
                while (depth > 0) {
                    char d = *p_;
                    if (!d) return false;
                    if (d == '"') {
                        if (!skipQuoted()) return false;
                        continue;
                    }
                    ++p_;
                    if (d == c) ++depth;
                    else if (d == close) --depth;
                }
                break;
            }
            default:
                break;
        }
        skipOffset();
        return true;
    }

    ffi_type* value(Position pos) {
        skipQualifiers();
        char c = *p_;
        if (!c) return nullptr;
        ++p_;
        ffi_type* t = nullptr;
        switch (c) {
            case 'v':
                t = pos == Position::Return ? &ffi_type_void : nullptr;
                break;
            case 'B':
            case 'C':
                t = &ffi_type_uint8;
                break;
            case 'c':
                t = &ffi_type_sint8;
                break;
            case 's':
                t = &ffi_type_sint16;
                break;
            case 'S':
                t = &ffi_type_uint16;
                break;
            case 'i':
                t = &ffi_type_sint32;
                break;
            case 'I':
                t = &ffi_type_uint32;
                break;
            // The runtime encodes long as 64 bits, as the LP64 platform does.
            case 'l':
            case 'q':
                t = &ffi_type_sint64;
                break;
            case 'L':
            case 'Q':
                t = &ffi_type_uint64;
                break;
            case 'f':
                t = &ffi_type_float;
                break;
            case 'd':
                t = &ffi_type_double;
                break;
            case 'D':
                t = &ffi_type_longdouble;
                break;
            case '@':
                if (!(*p_ == '?' ? skipBlock() : skipQuoted())) return nullptr;
                t = &ffi_type_pointer;
                break;
            case '#':
            case ':':
            case '*':
                t = &ffi_type_pointer;
                break;
            case '^':
                if (!skip()) return nullptr;
                return &ffi_type_pointer;  // the pointee's skip took its offset
            case '{':
                t = structure();
                break;
            case '[':
                t = array(pos);
                break;
            default:
                return nullptr;  // unions, bitfields and unknown types
        }
        if (!t) return nullptr;
        skipOffset();
        return t;
    }

    ffi_type* structure() {
        while (*p_ && *p_ != '=' && *p_ != '}') ++p_;
        if (*p_ != '=') return nullptr;  // incomplete: no layout to pass by value
        ++p_;
        auto fields = std::make_unique<std::vector<ffi_type*>>();
        while (*p_ != '}') {
            if (!skipQuoted()) return nullptr;
            ffi_type* f = value(Position::Field);
            if (!f) return nullptr;
            fields->push_back(f);
        }
        ++p_;
        return aggregate(std::move(fields));
    }

    // A C array passes as a pointer, but inside a struct it is laid out in place.
    ffi_type* array(Position pos) {
        size_t count = 0;
        while (*p_ >= '0' && *p_ <= '9') count = count * 10 + static_cast<size_t>(*p_++ - '0');
        if (pos != Position::Field) {
            if (!skip() || *p_ != ']') return nullptr;
            ++p_;
            return &ffi_type_pointer;
        }
        ffi_type* element = value(Position::Field);
        if (!element || *p_ != ']') return nullptr;
        ++p_;
        return aggregate(std::make_unique<std::vector<ffi_type*>>(count, element));
    }

    ffi_type* aggregate(std::unique_ptr<std::vector<ffi_type*>> fields) {
        if (fields->empty()) return nullptr;  // libffi has no empty aggregates
        fields->push_back(nullptr);
        auto t = std::make_unique<ffi_type>();
        t->size = 0;
        t->alignment = 0;
        t->type = FFI_TYPE_STRUCT;
        t->elements = fields->data();
        ffi_type* raw = t.get();
        sig_.elements.push_back(std::move(fields));
        sig_.structs.push_back(std::move(t));
        return raw;
    }

    const char* p_;
    Signature& sig_;
};

// Runs the superclass's implementation of a selector a class inherited before it
// was hooked. The lookup happens on every call so that hooks installed on the
// superclass afterwards are reached too.
struct Forwarder {
    Class cls = nullptr;
    SEL sel = nullptr;
    Signature sig;
    ffi_closure* closure = nullptr;
    IMP entry = nullptr;
};

void forward(ffi_cif* cif, void* ret, void** args, void* data) {
    auto* f = static_cast<Forwarder*>(data);
    IMP imp = class_getMethodImplementation(class_getSuperclass(f->cls), f->sel);
    if (!imp) objc::unrecognizedSelector(*static_cast<id*>(args[0]), f->sel);
    ffi_call(cif, imp, ret, args);
}

std::mutex& installLock() {
    static auto* m = new std::mutex;
    return *m;
}

// Forwarders are called through for the rest of the process, so they are never
// freed; the list keeps them reachable.
std::vector<std::unique_ptr<Forwarder>>& forwarders() {
    static auto* list = new std::vector<std::unique_ptr<Forwarder>>;
    return *list;
}

void refuse(Class cls, SEL sel, const char* why, const char* types) {
    std::fprintf(stderr, "substrate: cannot forward %c[%s %s]: %s \"%s\"\n", class_isMetaClass(cls) ? '+' : '-',
                 class_getName(cls), sel_getName(sel), why, types);
}

Forwarder* makeForwarder(Class cls, SEL sel, const char* types) {
    auto f = std::make_unique<Forwarder>();
    f->cls = cls;
    f->sel = sel;
    auto& sig = f->sig;
    if (!EncodingReader(types, sig).read()) {
        refuse(cls, sel, "unsupported type encoding", types);
        return nullptr;
    }
    if (ffi_prep_cif(&sig.cif, FFI_DEFAULT_ABI, static_cast<unsigned>(sig.args.size()), sig.ret, sig.args.data()) !=
        FFI_OK) {
        refuse(cls, sel, "libffi rejects the signature", types);
        return nullptr;
    }
    void* code = nullptr;
    f->closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
    if (!f->closure) {
        refuse(cls, sel, "no closure memory for", types);
        return nullptr;
    }
    if (ffi_prep_closure_loc(f->closure, &sig.cif, &forward, f.get(), code) != FFI_OK) {
        ffi_closure_free(f->closure);
        refuse(cls, sel, "libffi cannot make a closure for", types);
        return nullptr;
    }
    f->entry = reinterpret_cast<IMP>(code);
    Forwarder* raw = f.get();
    forwarders().push_back(std::move(f));
    return raw;
}

void hookOwn(Method own, IMP replacement, IMP* result) {
    // The slot is filled first: the replacement may run as soon as it is set.
    if (result) *result = method_getImplementation(own);
    method_setImplementation(own, replacement);
}

// Nothing was hooked: there is nothing for the caller to call through.
void installNothing(IMP* result) {
    if (result) *result = nullptr;
}

}  // namespace

extern "C" void MSHookMessageEx(Class cls, SEL sel, IMP replacement, IMP* result) {
    if (!cls || !sel || !replacement) return installNothing(result);
    std::lock_guard g(installLock());

    if (Method own = class_getOwnMethod(cls, sel)) return hookOwn(own, replacement, result);

    Method inherited = class_getInstanceMethod(cls, sel);
    if (!inherited) return installNothing(result);
    const char* types = method_getTypeEncoding(inherited);
    Forwarder* f = makeForwarder(cls, sel, types);
    if (!f) return installNothing(result);
    if (result) *result = f->entry;
    if (class_addMethod(cls, sel, replacement, types)) return;
    // Defined meanwhile by code outside this lock: hook that definition instead.
    if (Method own = class_getOwnMethod(cls, sel)) return hookOwn(own, replacement, result);
    installNothing(result);
}
