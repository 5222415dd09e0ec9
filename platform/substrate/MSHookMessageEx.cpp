#include <substrate.h>

#include <objc/TypeEncoding.h>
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

// Lays out the types that the runtime's reader found. Nothing for what has no
// libffi form by value: unions, bitfields, incomplete or empty structs, a void
// argument, an unknown type.
class Layout {
public:
    explicit Layout(Signature& sig) : sig_(sig) {}

    bool read(const char* types) {
        auto parsed = objc::encoding::readSignature(types);
        if (!parsed || parsed->size() < 3) return false;  // a result, self and _cmd at least
        sig_.ret = of((*parsed)[0], Position::Return);
        if (!sig_.ret) return false;
        for (size_t i = 1; i < parsed->size(); ++i) {
            ffi_type* t = of((*parsed)[i], Position::Argument);
            if (!t) return false;
            sig_.args.push_back(t);
        }
        return true;
    }

private:
    enum class Position { Return, Argument, Field };

    ffi_type* of(const objc::encoding::Type& t, Position pos) {
        switch (t.code) {
            case 'v':
                return pos == Position::Return ? &ffi_type_void : nullptr;
            case 'B':
            case 'C':
                return &ffi_type_uint8;
            case 'c':
                return &ffi_type_sint8;
            case 's':
                return &ffi_type_sint16;
            case 'S':
                return &ffi_type_uint16;
            case 'i':
                return &ffi_type_sint32;
            case 'I':
                return &ffi_type_uint32;
            // The runtime encodes long as 64 bits, as the LP64 platform does.
            case 'l':
            case 'q':
                return &ffi_type_sint64;
            case 'L':
            case 'Q':
                return &ffi_type_uint64;
            case 'f':
                return &ffi_type_float;
            case 'd':
                return &ffi_type_double;
            case 'D':
                return &ffi_type_longdouble;
            case '@':
            case '#':
            case ':':
            case '*':
            case '^':  // whatever it points at, complete or not
                return &ffi_type_pointer;
            case '{': {
                if (t.incomplete) return nullptr;  // no layout to pass by value
                auto fields = std::make_unique<std::vector<ffi_type*>>();
                for (const auto& m : t.members) {
                    ffi_type* f = of(m, Position::Field);
                    if (!f) return nullptr;
                    fields->push_back(f);
                }
                return aggregate(std::move(fields));
            }
            case '[':
                // A C array passes as a pointer, but inside a struct it is laid out in place.
                if (pos != Position::Field) return &ffi_type_pointer;
                if (ffi_type* element = of(t.members.front(), Position::Field))
                    return aggregate(std::make_unique<std::vector<ffi_type*>>(t.count, element));
                return nullptr;
            default:
                return nullptr;  // unions, bitfields and unknown types
        }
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

// The replacement would become its own previous implementation and call itself
// until the stack runs out. Nothing changes, the slot included.
void refuseRepeat(Class cls, SEL sel) {
    std::fprintf(stderr, "substrate: not hooking %c[%s %s]: the replacement already is its implementation\n",
                 class_isMetaClass(cls) ? '+' : '-', class_getName(cls), sel_getName(sel));
}

Forwarder* makeForwarder(Class cls, SEL sel, const char* types) {
    auto f = std::make_unique<Forwarder>();
    f->cls = cls;
    f->sel = sel;
    auto& sig = f->sig;
    if (!Layout(sig).read(types)) {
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

void hookOwn(Class cls, Method own, IMP replacement, IMP* result) {
    if (method_getImplementation(own) == replacement) return refuseRepeat(cls, method_getName(own));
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

    if (class_getMethodImplementation(cls, sel) == replacement) return refuseRepeat(cls, sel);
    if (Method own = class_getOwnMethod(cls, sel)) return hookOwn(cls, own, replacement, result);

    Method inherited = class_getInstanceMethod(cls, sel);
    if (!inherited) return installNothing(result);
    const char* types = method_getTypeEncoding(inherited);
    Forwarder* f = makeForwarder(cls, sel, types);
    if (!f) return installNothing(result);
    if (result) *result = f->entry;
    if (class_addMethod(cls, sel, replacement, types)) return;
    // Defined meanwhile by code outside this lock: hook that definition instead.
    if (Method own = class_getOwnMethod(cls, sel)) return hookOwn(cls, own, replacement, result);
    installNothing(result);
}
