// The typed message send, type encodings of C++ types, and the strong reference.
//
// `objc::send<R>(obj, sel, args...)` is the only way to call a method that may be
// added or hooked. With MV_CHECK_ENCODINGS (debug builds) it checks the method's
// type encoding against the C++ types of the call.
#pragma once

#include <objc/runtime.h>

#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#if !defined(NDEBUG) && !defined(MV_CHECK_ENCODINGS)
#define MV_CHECK_ENCODINGS 1
#endif
#if !defined(NDEBUG) && !defined(MV_CHECK_THREADS)
#define MV_CHECK_THREADS 1
#endif

namespace objc {

// Specialise for structs passed by value (CGRect and friends).
template <class T>
struct TypeEncoding;

template <class T>
std::string encode() {
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_void_v<U>) return "v";
    else if constexpr (std::is_enum_v<U>) return encode<std::underlying_type_t<U>>();
    else if constexpr (std::is_same_v<U, bool>) return "B";
    else if constexpr (std::is_same_v<U, char>) return "c";
    else if constexpr (std::is_same_v<U, signed char>) return "c";
    else if constexpr (std::is_same_v<U, unsigned char>) return "C";
    else if constexpr (std::is_same_v<U, short>) return "s";
    else if constexpr (std::is_same_v<U, unsigned short>) return "S";
    else if constexpr (std::is_same_v<U, int>) return "i";
    else if constexpr (std::is_same_v<U, unsigned int>) return "I";
    else if constexpr (std::is_same_v<U, long> || std::is_same_v<U, long long>) return "q";
    else if constexpr (std::is_same_v<U, unsigned long> || std::is_same_v<U, unsigned long long>) return "Q";
    else if constexpr (std::is_same_v<U, float>) return "f";
    else if constexpr (std::is_same_v<U, double>) return "d";
    else if constexpr (std::is_same_v<U, SEL>) return ":";
    else if constexpr (std::is_same_v<U, Class>) return "#";
    else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) return "*";
    else if constexpr (std::is_pointer_v<U> &&
                       std::is_base_of_v<objc_object, std::remove_cv_t<std::remove_pointer_t<U>>>)
        return "@";
    else if constexpr (std::is_pointer_v<U>) return "^v";
    else return TypeEncoding<U>::value;
}

template <class R, class... A>
std::string encodeSignature() {
    std::string s = encode<R>();
    s += "@:";
    ((s += encode<A>()), ...);
    return s;
}

// The first statement of code that must run on the main thread: with
// MV_CHECK_THREADS (debug builds) a call from another thread aborts, naming the
// function; otherwise it costs nothing.
#if defined(__cpp_lib_source_location)
inline void assertMainThread(const std::source_location where = std::source_location::current()) {
#if MV_CHECK_THREADS
    if (!isMainThread()) offMainThread(where.function_name());
#else
    (void)where;
#endif
}
#else
// A compiler without std::source_location (clang before 15) names the function
// through the builtin that both compilers have.
inline void assertMainThread(const char* function = __builtin_FUNCTION()) {
#if MV_CHECK_THREADS
    if (!isMainThread()) offMainThread(function);
#else
    (void)function;
#endif
}
#endif

IMP lookUpImp(Class cls, SEL sel);       // nullptr when nothing answers
IMP lookUpImpOrAbort(id self, SEL sel);  // the platform's unrecognised-selector crash

// Sends `sel` to `self`. A message to nothing answers a zero value.
template <class R = void, class... A>
R send(id self, SEL sel, A... args) {
    if (!self) {
        if constexpr (std::is_void_v<R>) return;
        else return R{};
    }
    IMP imp = lookUpImpOrAbort(self, sel);
#if MV_CHECK_ENCODINGS
    checkEncoding(self, sel, encodeSignature<R, A...>().c_str());
#endif
    return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(self, sel, args...);
}

template <class R = void, class... A>
R send(Class cls, SEL sel, A... args) {
    return send<R, A...>(reinterpret_cast<id>(cls), sel, args...);
}

// Calls an implementation directly (the previous implementation held by a hook).
template <class R = void, class... A>
R call(IMP imp, id self, SEL sel, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(self, sel, args...);
}

// [super sel]: sends `sel` to `self`, looking the method up from the superclass of
// `cls`, the class whose method makes the call (not the class of `self`).
template <class R = void, class... A>
R sendSuper(id self, Class cls, SEL sel, A... args) {
    if (!self) {
        if constexpr (std::is_void_v<R>) return;
        else return R{};
    }
    IMP imp = lookUpImp(class_getSuperclass(cls), sel);
    if (!imp) unrecognizedSelector(self, sel);
    return reinterpret_cast<R (*)(id, SEL, A...)>(imp)(self, sel, args...);
}

// A strong reference: retains what it holds and releases it when done.
template <class T>
class strong {
public:
    strong() = default;
    strong(std::nullptr_t) {}
    strong(T* p) : p_(p) { objc_retain(asId()); }
    strong(const strong& o) : p_(o.p_) { objc_retain(asId()); }
    strong(strong&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    strong(const strong<U>& o) : p_(o.get()) {
        objc_retain(asId());
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    strong(strong<U>&& o) noexcept : p_(o.release()) {}
    ~strong() { objc_release(asId()); }

    strong& operator=(strong o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    // Takes over a +1 reference (from alloc, new or copy) without retaining.
    static strong adopt(T* p) {
        strong s;
        s.p_ = p;
        return s;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    operator T*() const { return p_; }
    T* release() { return std::exchange(p_, nullptr); }

private:
    id asId() const { return static_cast<id>(const_cast<std::remove_const_t<T>*>(p_)); }
    T* p_ = nullptr;
};

// Hands an owned object back to a caller that does not take ownership (+0),
// as a method that returns a new object must.
template <class T>
T* autoreleased(strong<T> s) {
    T* p = s.release();
    objc_autorelease(static_cast<id>(p));
    return p;
}

// Allocates an instance of `cls` (through its C++ ancestor), then sends `init`.
id allocInit(Class cls);

// Implementation functions for C++ member functions: IMP shims of the form
// R f(id self, SEL _cmd, args...).
template <auto M>
struct MemberImp;

template <class C, class R, class... A, R (C::*M)(A...)>
struct MemberImp<M> {
    static R fn(id self, SEL, A... a) { return (static_cast<C*>(self)->*M)(a...); }
    static std::string types() { return encodeSignature<R, A...>(); }
};

template <class C, class R, class... A, R (C::*M)(A...) const>
struct MemberImp<M> {
    static R fn(id self, SEL, A... a) { return (static_cast<const C*>(self)->*M)(a...); }
    static std::string types() { return encodeSignature<R, A...>(); }
};

template <auto M>
void addMethod(Class cls, const char* sel) {
    class_addMethod(cls, sel_registerName(sel), reinterpret_cast<IMP>(&MemberImp<M>::fn),
                    MemberImp<M>::types().c_str());
}

// Plain function implementations R f(id, SEL, args...).
template <class R, class... A>
void addFunction(Class cls, const char* sel, R (*fn)(id, SEL, A...)) {
    class_addMethod(cls, sel_registerName(sel), reinterpret_cast<IMP>(fn), encodeSignature<R, A...>().c_str());
}

template <class T>
objc_object* cxxAlloc() {
    return new T();
}
template <class T>
void cxxDestroy(objc_object* o) {
    delete static_cast<T*>(o);
}

// Makes a platform class's instance with its registered class (+1): allocated
// directly, as the platform's own factories do, then sent init.
template <class T>
strong<T> make() {
    static const SEL init = sel_registerName("init");
    id obj = class_createInstance(T::class_(), 0);
    return strong<T>::adopt(static_cast<T*>(send<id>(obj, init)));
}

template <class T>
T* cast(id obj) {
    return obj && isKindOf(obj, T::class_()) ? static_cast<T*>(obj) : nullptr;
}

}  // namespace objc

namespace objc {
template <size_t N>
struct SelectorName {
    char text[N];
    constexpr SelectorName(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};
}  // namespace objc

// "name"_sel: interned once per literal, then a load.
template <objc::SelectorName Name>
SEL operator""_sel() {
    static const SEL sel = sel_registerName(Name.text);
    return sel;
}

// Declares the registered class of a platform C++ class.
#define MV_OBJC_CLASS(Name) \
public:                     \
    static Class class_();  \
                            \
private:

// Defines it: name, superclass C++ type, and a function that adds its methods.
#define MV_OBJC_IMPLEMENT(Name, Super, ...)                                                                           \
    Class Name::class_() {                                                                                            \
        static Class cls = [] {                                                                                       \
            Class c =                                                                                                 \
                ::objc::registerCxxClass(#Name, Super::class_(), &::objc::cxxAlloc<Name>, &::objc::cxxDestroy<Name>); \
            void (*setup)(Class) = __VA_ARGS__;                                                                       \
            setup(c);                                                                                                 \
            return c;                                                                                                 \
        }();                                                                                                          \
        return cls;                                                                                                   \
    }
