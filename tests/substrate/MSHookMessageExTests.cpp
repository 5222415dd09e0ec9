/*
 * Exercises MSHookMessageEx against a live Objective-C runtime, checking both the class's method
 * table and the implementation written to the caller's slot. A method the class owns is replaced
 * in place and the slot gets its old implementation; an inherited one gains an override and the
 * slot gets a forwarder that looks up the superclass when called. Replacements that call through
 * read a global or static slot, so that slot has to be filled before the first send. Classes are
 * registered for the life of the process and hooks are not undone, so tests mostly build fresh
 * classes through newClass.
 */
#include <substrate.h>

#include <objc/NSObject.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// By-value structs covering libffi's classifications: all-SSE, mixed SSE and
// integer, passed in memory, nested, and with an array field.
struct Point {
    double x, y;
    bool operator==(const Point&) const = default;
};
struct Rect {
    Point origin;
    double width, height;
    bool operator==(const Rect&) const = default;
};
struct Tagged {
    double value;
    int tag;
    bool operator==(const Tagged&) const = default;
};
struct Inner {
    double d;
    // The short leaves padding at the end of the struct. The defaulted comparison goes member by
    // member, so a by-value copy that does not carry the padding bytes still compares equal.
    short s;
    bool operator==(const Inner&) const = default;
};
struct Mixed {
    char c;
    int i;
    Inner inner;
    bool operator==(const Mixed&) const = default;
};
struct Quad {
    float v[4];
    bool operator==(const Quad&) const = default;
};

// The stream operators let a failed expectation print the fields. They sit in the same namespace
// as the structs so that argument-dependent lookup finds them from inside gtest.
std::ostream& operator<<(std::ostream& os, const Point& p) { return os << '{' << p.x << ',' << p.y << '}'; }
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << '{' << r.origin << ',' << r.width << ',' << r.height << '}';
}
std::ostream& operator<<(std::ostream& os, const Tagged& t) { return os << '{' << t.value << ',' << t.tag << '}'; }
std::ostream& operator<<(std::ostream& os, const Mixed& m) {
    // The cast prints c as a number; streamed as a char, -7 would come out as an unprintable byte.
    return os << '{' << int(m.c) << ',' << m.i << ",{" << m.inner.d << ',' << m.inner.s << "}}";
}
std::ostream& operator<<(std::ostream& os, const Quad& q) {
    return os << '{' << q.v[0] << ',' << q.v[1] << ',' << q.v[2] << ',' << q.v[3] << '}';
}

}  // namespace

// An explicit specialization has to be declared in a namespace that encloses objc, so the unnamed
// namespace is closed here and reopened below. These must also come before the first use that
// would instantiate the primary template.
template <>
struct objc::TypeEncoding<Point> {
    static constexpr const char* value = "{CGPoint=dd}";
};
template <>
struct objc::TypeEncoding<Rect> {
    // The nested names and field types must match the C++ layout: four doubles in two inner
    // structs here, two doubles in Rect's own and two in its Point.
    static constexpr const char* value = "{CGRect={CGPoint=dd}{CGSize=dd}}";
};
template <>
struct objc::TypeEncoding<Tagged> {
    static constexpr const char* value = "{Tagged=di}";
};
template <>
struct objc::TypeEncoding<Mixed> {
    static constexpr const char* value = "{Mixed=ci{Inner=ds}}";
};
template <>
struct objc::TypeEncoding<Quad> {
    static constexpr const char* value = "{Quad=[4f]}";
};

namespace {

Class newClass(Class super, const std::string& prefix) {
    // The runtime refuses a second class of the same name, so one counter serves all prefixes and
    // is atomic in case of concurrent callers. Two calls in a row might give InheritBase0 and
    // InheritSub1.
    static std::atomic<int> serial{0};
    std::string name = prefix + std::to_string(serial++);
    Class cls = objc_allocateClassPair(super, name.c_str(), 0);
    objc_registerClassPair(cls);
    return cls;
}

// A class is itself an object whose class is its metaclass, which is where class methods live.
// Passing that metaclass as the target is how these tests hook a class method.
Class metaOf(Class cls) { return object_getClass(reinterpret_cast<id>(cls)); }

template <class F>
IMP imp(F* fn) {
    // The cast drops the signature, so whoever calls the result must name the exact types again,
    // as objc::call does with its template arguments.
    return reinterpret_cast<IMP>(fn);
}

// A platform class implemented in C++.
class Gauge : public NSObject {
    MV_OBJC_CLASS(Gauge)
public:
    int level() const { return level_; }
    Rect frame() const { return Rect{{1, 2}, 3, 4}; }
    int level_ = 3;
};

MV_OBJC_IMPLEMENT(Gauge, NSObject, [](Class c) {
    objc::addMethod<&Gauge::level>(c, "level");
    objc::addMethod<&Gauge::frame>(c, "frame");
})

IMP g_levelOrig = nullptr;
// Reads the slot on every call, so it works only after the hook has filled g_levelOrig. With
// level_ at 3, it returns 3 * 10 = 30.
int tenfoldLevel(id self, SEL cmd) { return objc::call<int>(g_levelOrig, self, cmd) * 10; }

TEST(MSHookMessageEx, OwnMethodIsSwappedAndTheOldOneHandedBack) {
    Class cls = Gauge::class_();
    Method m = class_getOwnMethod(cls, "level"_sel);
    ASSERT_NE(m, nullptr);
    IMP before = method_getImplementation(m);
    // Copied into a string before the hook, so the later check compares the text of the encoding,
    // not a pointer into the method.
    std::string types = method_getTypeEncoding(m);

    // Nothing restores this afterwards: level stays hooked on Gauge for the rest of the process.
    // The later test that uses Gauge works on frame instead.
    MSHookMessageEx(cls, "level"_sel, imp(&tenfoldLevel), &g_levelOrig);

    EXPECT_EQ(g_levelOrig, before);
    EXPECT_EQ(class_getOwnMethod(cls, "level"_sel), m);  // the same method, new implementation
    EXPECT_EQ(method_getImplementation(m), imp(&tenfoldLevel));
    EXPECT_EQ(method_getTypeEncoding(m), types);
    auto g = objc::make<Gauge>();
    EXPECT_EQ(objc::send<int>(g.get(), "level"_sel), 30);
    // Calling through the slot skips the replacement, so the untouched field value 3 comes back.
    EXPECT_EQ(objc::call<int>(g_levelOrig, g.get(), "level"_sel), 3);
}

int baseAnswer(id, SEL) { return 1; }
IMP g_subSlot = nullptr;
IMP g_baseSlot = nullptr;
// The two hooks add different amounts, 100 here and 10 in baseHook, so the digits of a result show
// which of them ran.
int subHook(id self, SEL cmd) { return objc::call<int>(g_subSlot, self, cmd) + 100; }
int baseHook(id self, SEL cmd) { return objc::call<int>(g_baseSlot, self, cmd) + 10; }

TEST(MSHookMessageEx, InheritedMethodIsHookedOnTheSubclassAlone) {
    Class base = newClass(NSObject::class_(), "InheritBase");
    Class sub = newClass(base, "InheritSub");
    ASSERT_TRUE(class_addMethod(base, "answer"_sel, imp(&baseAnswer), "i16@0:8"));
    id baseObj = class_createInstance(base, 0);
    id subObj = class_createInstance(sub, 0);
    // The subclass must not own the method yet, or the hook would replace it in place and no
    // forwarder would be made.
    ASSERT_EQ(class_getOwnMethod(sub, "answer"_sel), nullptr);

    MSHookMessageEx(sub, "answer"_sel, imp(&subHook), &g_subSlot);

    ASSERT_NE(g_subSlot, nullptr);
    EXPECT_NE(g_subSlot, imp(&baseAnswer));  // a forwarder, not a snapshot of the superclass
    Method own = class_getOwnMethod(sub, "answer"_sel);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(method_getImplementation(own), imp(&subHook));
    // The new override takes over the inherited method's encoding, since the caller of
    // MSHookMessageEx passes none.
    EXPECT_STREQ(method_getTypeEncoding(own), "i16@0:8");
    EXPECT_EQ(class_getMethodImplementation(base, "answer"_sel), imp(&baseAnswer));
    EXPECT_EQ(objc::send<int>(baseObj, "answer"_sel), 1);
    // subHook calls the forwarder, which reaches baseAnswer: 1 + 100.
    EXPECT_EQ(objc::send<int>(subObj, "answer"_sel), 101);
    EXPECT_EQ(objc::call<int>(g_subSlot, subObj, "answer"_sel), 1);

    // A hook installed on the superclass afterwards is reached through the forwarder.
    MSHookMessageEx(base, "answer"_sel, imp(&baseHook), &g_baseSlot);
    // The base class owns its method, so the slot gets the plain old implementation, unlike the
    // subclass's slot above.
    EXPECT_EQ(g_baseSlot, imp(&baseAnswer));
    EXPECT_EQ(objc::send<int>(baseObj, "answer"_sel), 11);
    // The forwarder was made before this hook existed and still finds it: 1 + 10 = 11. A saved
    // copy of baseAnswer would give 1 here, and 101 instead of 111 on the next line.
    EXPECT_EQ(objc::call<int>(g_subSlot, subObj, "answer"_sel), 11);
    EXPECT_EQ(objc::send<int>(subObj, "answer"_sel), 111);
    objc_release(baseObj);
    objc_release(subObj);
}

IMP g_frameSlot = nullptr;
Rect shiftedFrame(id self, SEL cmd) {
    Rect r = objc::call<Rect>(g_frameSlot, self, cmd);
    // Changing one field of the returned struct checks that the forwarder brings back a whole
    // Rect: {1,2,3,4} has to become {101,2,3,4} with the other three fields intact.
    r.origin.x += 100;
    return r;
}

TEST(MSHookMessageEx, InheritedMemberOfAPlatformClass) {
    Class sub = newClass(Gauge::class_(), "GaugeSub");
    MSHookMessageEx(sub, "frame"_sel, imp(&shiftedFrame), &g_frameSlot);
    ASSERT_NE(g_frameSlot, nullptr);
    id subObj = objc::allocInit(sub);
    auto plain = objc::make<Gauge>();
    EXPECT_EQ(objc::send<Rect>(subObj, "frame"_sel), (Rect{{101, 2}, 3, 4}));
    EXPECT_EQ(objc::send<Rect>(plain.get(), "frame"_sel), (Rect{{1, 2}, 3, 4}));
    objc_release(subObj);
}

// Each level hooks before the one above it; every forwarder must still find the
// hook installed later on its superclass.
std::string g_trail;
IMP g_chainSlots[4] = {};
template <int Level>
int chainHook(id self, SEL cmd) {
    // Appends one digit per hook, so the trail records the order of calls. Level is also an index
    // into g_chainSlots and must stay below 4.
    g_trail += char('0' + Level);
    return objc::call<int>(g_chainSlots[Level], self, cmd);
}
int chainBase(id, SEL) {
    g_trail += 'B';
    return 5;
}

TEST(MSHookMessageEx, HooksChainThroughEveryLevel) {
    Class base = newClass(NSObject::class_(), "ChainBase");
    Class mid = newClass(base, "ChainMid");
    Class leaf = newClass(mid, "ChainLeaf");
    class_addMethod(base, "answer"_sel, imp(&chainBase), "i@:");
    MSHookMessageEx(leaf, "answer"_sel, imp(&chainHook<0>), &g_chainSlots[0]);
    MSHookMessageEx(mid, "answer"_sel, imp(&chainHook<1>), &g_chainSlots[1]);
    MSHookMessageEx(base, "answer"_sel, imp(&chainHook<2>), &g_chainSlots[2]);
    // A second hook on the leaf now finds the leaf's own method: the first hook.
    MSHookMessageEx(leaf, "answer"_sel, imp(&chainHook<3>), &g_chainSlots[3]);
    // Hook 3 replaces hook 0 on a class that by now owns the method, so its slot holds hook 0
    // itself and not a forwarder.
    EXPECT_EQ(g_chainSlots[3], imp(&chainHook<0>));
    EXPECT_EQ(g_chainSlots[2], imp(&chainBase));

    id leafObj = class_createInstance(leaf, 0);
    id midObj = class_createInstance(mid, 0);
    g_trail.clear();
    EXPECT_EQ(objc::send<int>(leafObj, "answer"_sel), 5);
    // Hook 3 calls hook 0, whose forwarder finds hook 1 on the middle class, whose forwarder finds
    // hook 2 on the base, which calls the original: 3, 0, 1, 2, B. Starting at the middle class
    // gives 12B.
    EXPECT_EQ(g_trail, "3012B");
    g_trail.clear();
    EXPECT_EQ(objc::send<int>(midObj, "answer"_sel), 5);
    EXPECT_EQ(g_trail, "12B");
    objc_release(leafObj);
    objc_release(midObj);
}

// Forwarding across signatures: the forwarder handed back for an inherited method
// must deliver self, _cmd and every argument unchanged and return the result.
template <class R>
using Answer = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// Each distinct signature gets its own set of static members, because a plain function used as an
// IMP has nowhere else to keep state. Two calls of expectForwards with the same types share them,
// so they must be reset between runs.
template <class R, class... A>
struct Signature {
    static inline IMP slot = nullptr;
    // Empty until original runs, which separates "never reached" from "reached with wrong
    // arguments".
    static inline std::optional<std::tuple<id, SEL, A...>> seen;
    static inline Answer<R> answer{};
    static inline int hookCalls = 0;

    static R original(id self, SEL cmd, A... a) {
        seen.emplace(self, cmd, a...);
        // A void signature must not return a value, and Answer<void> is std::monostate, so the
        // return is compiled only for the other types.
        if constexpr (!std::is_void_v<R>) return answer;
    }
    static R hook(id self, SEL cmd, A... a) {
        ++hookCalls;
        return objc::call<R, A...>(slot, self, cmd, a...);
    }
};

// `types` overrides the encoding derived from the C++ signature, for the decorated
// forms the runtime also accepts.
template <class R, class... A>
void expectForwards(const char* types, Answer<R> answer, A... args) {
    using S = Signature<R, A...>;
    std::string encoding = types ? types : objc::encodeSignature<R, A...>();
    SCOPED_TRACE(encoding);
    Class base = newClass(NSObject::class_(), "ForwardBase");
    Class sub = newClass(base, "ForwardSub");
    // The selector is built from the unique class name, so a wrong _cmd would show. It has one
    // colon however many arguments follow; the argument types are described by the encoding.
    SEL sel = sel_registerName(("forward:" + std::string(class_getName(sub))).c_str());
    ASSERT_TRUE(class_addMethod(base, sel, imp(&S::original), encoding.c_str()));
    // State left by an earlier call with the same signature is cleared before the hook goes in, so
    // stale arguments or counts cannot pass the checks.
    S::answer = answer;
    S::seen.reset();
    S::hookCalls = 0;
    S::slot = nullptr;

    MSHookMessageEx(sub, sel, imp(&S::hook), &S::slot);
    ASSERT_NE(S::slot, nullptr);
    ASSERT_NE(class_getOwnMethod(sub, sel), nullptr);
    EXPECT_STREQ(method_getTypeEncoding(class_getOwnMethod(sub, sel)), encoding.c_str());

    id obj = class_createInstance(sub, 0);
    // Called the way a message send would: the sub's implementation is the hook.
    IMP entry = class_getMethodImplementation(sub, sel);
    if constexpr (std::is_void_v<R>) {
        objc::call<void, A...>(entry, obj, sel, args...);
    } else {
        // The extra parentheses keep the commas of the template argument list from being read as
        // separate macro arguments.
        EXPECT_EQ((objc::call<R, A...>(entry, obj, sel, args...)), answer);
    }
    // A forwarder that looked the method up on the subclass again would come back to the hook and
    // raise this above 1.
    EXPECT_EQ(S::hookCalls, 1);
    ASSERT_TRUE(S::seen.has_value());
    // Pointers and objects are compared by address, structs by their fields.
    EXPECT_EQ(*S::seen, std::make_tuple(obj, sel, args...));
    objc_release(obj);
}

// A writable array, since its address is passed as a plain char*, which a string literal would not
// convert to.
char g_text[] = "text";
int g_cells[4] = {1, 2, 3, 4};
void g_callback() {}

TEST(MSHookMessageEx, ForwarderPassesArgumentsAndResults) {
    auto a = objc::make<NSObject>();
    auto b = objc::make<NSObject>();
    auto c = objc::make<NSObject>();
    // The fields all differ, so a swapped or dropped one shows up. The fractions are exact in
    // binary and would not hide a rounding difference.
    const Rect rect{{1.5, -2.25}, 300, 400.125};
    const Mixed mixed{-7, 123456, {2.5, -300}};

    // Objects, booleans and nothing returned.
    expectForwards<void, id>(nullptr, {}, a.get());
    expectForwards<bool, id, id>(nullptr, true, a.get(), b.get());
    expectForwards<bool, id, id>(nullptr, false, a.get(), nullptr);
    expectForwards<id, id, id, id>(nullptr, c.get(), a.get(), b.get(), c.get());
    expectForwards<void, id, id, bool>(nullptr, {}, a.get(), b.get(), true);
    expectForwards<Class>(nullptr, NSObject::class_());
    expectForwards<SEL, SEL>(nullptr, "other"_sel, "arg"_sel);

    // Scalars whose widening or sign extension could go wrong.
    expectForwards<char, char>(nullptr, -100, -3);
    expectForwards<unsigned char, unsigned char>(nullptr, 0xF0, 0xFE);
    expectForwards<short, short>(nullptr, -12345, -2);
    // The top bit is set on purpose: 0xBEEF is 48879, but read as a signed short it would be
    // -16657.
    expectForwards<unsigned short, unsigned short>(nullptr, 0xBEEF, 0xFFFF);
    expectForwards<int, int>(nullptr, -2000000000, -1);
    expectForwards<unsigned, unsigned>(nullptr, 0xDEADBEEFu, 0x80000000u);
    expectForwards<long long, long long>(nullptr, -0x123456789ALL, -0x7FFFFFFFFFFFLL);
    expectForwards<unsigned long long, unsigned long long>(nullptr, 0xFEDCBA9876543210ULL, ~0ULL);
    expectForwards<double, double>(nullptr, -0.1, 6.02e23);
    // A float has to travel as a float; promoting it to double, as a variadic call does, would put
    // different bits in the register.
    expectForwards<float, float>(nullptr, 0.1f, -3.5f);
    expectForwards<void, float>(nullptr, {}, 1.25f);
    expectForwards<double, float, double, float, int>(nullptr, 9.5, 0.5f, -1e-300, 7.75f, -9);

    // Pointers of every kind.
    expectForwards<char*, char*>(nullptr, g_text + 1, g_text);
    expectForwards<void*, void*>(nullptr, nullptr, &g_cells);

    // Structs by value, as arguments and as results.
    expectForwards<void, Rect>(nullptr, {}, rect);
    expectForwards<Rect>(nullptr, rect);
    expectForwards<Point, double>(nullptr, Point{-1, 2}, 0.75);
    expectForwards<Tagged, Tagged>(nullptr, Tagged{1e10, -5}, Tagged{-0.5, 77});
    expectForwards<Mixed, id, Mixed, int>(nullptr, mixed, a.get(), mixed, 42);
    expectForwards<Quad, Quad>(nullptr, Quad{{1, 2, 3, 4}}, Quad{{-1, -0.5f, 0.25f, 8}});
    expectForwards<Rect, Rect, Point, double>(nullptr, rect, Rect{{0, 0}, 1, 1}, Point{5, 6}, 2.0);

    // More arguments than registers: the rest travel on the stack.
    expectForwards<long long, long long, double, long long, double, long long, double, long long, double, long long,
                   double, long long, double, double, double, double, Rect, int>(
        nullptr, 99, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7.5, 8.5, 9.5, rect, -10);
}

TEST(MSHookMessageEx, ForwarderReadsDecoratedEncodings) {
    auto a = objc::make<NSObject>();
    const Rect rect{{3, 4}, 5, 6};

    // Offsets, qualifiers and class names as compilers emit them.
    expectForwards<void, Rect>("v40@0:8{CGRect={CGPoint=dd}{CGSize=dd}}8", {}, rect);
    // V and r are the qualifiers oneway and const. They precede a type without changing how it is
    // passed, so a reader has to step over them.
    expectForwards<void, const char*>("Vv24@0:8r*16", {}, "const");
    expectForwards<id, id>("@\"NSString\"24@0:8@\"NSArray\"16", a.get(), a.get());
    // The angle brackets hold the block's own signature, which must not be counted as further
    // arguments of the method.
    expectForwards<void, id, id>("v32@0:8@?16@?<v@?>24", {}, a.get(), nullptr);
    // Field names inside a struct.
    expectForwards<Point, Point>("{CGPoint=\"x\"d\"y\"d}32@0:8{CGPoint=\"x\"d\"y\"d}16", Point{1, 2}, Point{3, 4});
    // The atomic qualifier, and offsets with a sign, as older compilers wrote them.
    expectForwards<int, int>("Ai-8@0:8Ai+16", 5, -6);
    // long spelled as the runtime's 'l'.
    expectForwards<long, unsigned long>("l@:L", -5, 0xFFFFFFFFFFULL);
    // Pointers to incomplete or odd things, and an array argument (a pointer).
    expectForwards<void*, void*>("^{Opaque}@:^{Opaque}", &g_cells, &g_cells[1]);
    // The union is acceptable here because it is behind a pointer and only the pointer is passed;
    // by value the same type is refused in the next test.
    expectForwards<void*, void*, void*>("^?@:^(Choice=if)^^{Link}", nullptr, g_cells, &g_cells);
    expectForwards<int*, int*>("^i@:[4i]", g_cells + 2, g_cells);
    expectForwards<void, void (*)()>("v@:^?", {}, &g_callback);
    expectForwards<void, Mixed>("v@:{Mixed=\"c\"c\"i\"i\"inner\"{Inner=\"d\"d\"s\"s}}", {}, Mixed{1, 2, {3, 4}});
}

int g_unchanged(id, SEL) { return 4; }
// Returns a value no test expects. Its address also serves as a non-null starting value for slots,
// so that both clearing a slot and leaving it alone can be observed.
int neverRuns(id, SEL) { return -1; }

TEST(MSHookMessageEx, UnsupportedEncodingsAreRefused) {
    // No libffi form for these by value: refusing beats a forwarder that corrupts them.
    const char* encodings[] = {"v@:(Choice=if)", "v@:{Flags=b1b7}", "v@:{Opaque}", "v@:{Empty=}",        "v@:v",
                               "v@:!",           "v@:{Open=i",      "v",           "v@:@\"Unterminated", "v@:@?<v@?"};
    // The list mixes types that cannot be passed by value, such as unions and bit-fields, with
    // malformed text: an unclosed struct, an unterminated quote, and an encoding that lacks self
    // and _cmd.
    for (const char* types : encodings) {
        SCOPED_TRACE(types);
        Class base = newClass(NSObject::class_(), "RefuseBase");
        Class sub = newClass(base, "RefuseSub");
        // The method sits on the superclass because hooking an inherited method is what calls for
        // a forwarder, and so for reading the encoding.
        ASSERT_TRUE(class_addMethod(base, "odd"_sel, imp(&g_unchanged), types));
        IMP slot = imp(&neverRuns);
        testing::internal::CaptureStderr();
        MSHookMessageEx(sub, "odd"_sel, imp(&neverRuns), &slot);
        std::string err = testing::internal::GetCapturedStderr();
        // A refusal clears the slot instead of leaving the old pointer in it, and the subclass
        // goes on inheriting the base method.
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(class_getOwnMethod(sub, "odd"_sel), nullptr);
        EXPECT_EQ(class_getMethodImplementation(sub, "odd"_sel), imp(&g_unchanged));
        EXPECT_NE(err.find("odd"), std::string::npos) << err;
    }
}

// Hooked again with itself, a replacement would be its own previous
// implementation and call itself until the stack ran out.
IMP g_repeatSlot = nullptr;
int g_repeatDepth = 0;
int repeatBase(id, SEL) { return 1; }
int repeatHook(id self, SEL cmd) {
    // Stops a runaway chain so that the test fails instead of crashing: three calls would go
    // through and the fourth return -1000, giving -970. This path leaves the counter raised, which
    // is why the test zeroes it before sending.
    if (++g_repeatDepth > 3) return -1000;  // would recurse
    int r = objc::call<int>(g_repeatSlot, self, cmd) + 10;
    --g_repeatDepth;
    return r;
}

TEST(MSHookMessageEx, AReplacementThatIsAlreadyTheImplementationIsRefused) {
    for (bool inherited : {false, true}) {
        SCOPED_TRACE(inherited ? "inherited from a hooked superclass" : "hooked twice");
        Class base = newClass(NSObject::class_(), "RepeatBase");
        Class sub = newClass(base, "RepeatSub");
        class_addMethod(base, "answer"_sel, imp(&repeatBase), "i@:");
        MSHookMessageEx(base, "answer"_sel, imp(&repeatHook), &g_repeatSlot);
        ASSERT_EQ(g_repeatSlot, imp(&repeatBase));

        testing::internal::CaptureStderr();
        // In the inherited case the subclass already resolves to repeatHook. Installing it there
        // would point g_repeatSlot at a forwarder leading to the base's repeatHook, which reads
        // that same slot and would loop.
        MSHookMessageEx(inherited ? sub : base, "answer"_sel, imp(&repeatHook), &g_repeatSlot);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("answer"), std::string::npos) << err;
        // Nothing changed: the slot keeps what it had, and neither class gained a method.
        EXPECT_EQ(g_repeatSlot, imp(&repeatBase));
        EXPECT_EQ(class_getOwnMethod(sub, "answer"_sel), nullptr);
        EXPECT_EQ(method_getImplementation(class_getOwnMethod(base, "answer"_sel)), imp(&repeatHook));
        id obj = class_createInstance(sub, 0);
        g_repeatDepth = 0;
        // 1 + 10 shows that the hook ran exactly once.
        EXPECT_EQ(objc::send<int>(obj, "answer"_sel), 11);
        objc_release(obj);
    }
    // A slot of its own does not make it any safer: the same function reads one slot.
    Class base = newClass(NSObject::class_(), "RepeatOwnSlot");
    class_addMethod(base, "answer"_sel, imp(&repeatBase), "i@:");
    MSHookMessageEx(base, "answer"_sel, imp(&repeatHook), &g_repeatSlot);
    IMP other = imp(&neverRuns);
    testing::internal::CaptureStderr();
    MSHookMessageEx(base, "answer"_sel, imp(&repeatHook), &other);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // The slot keeps its old value here, whereas a missing method or an unsupported encoding sets
    // it to null.
    EXPECT_EQ(other, imp(&neverRuns));
}

TEST(MSHookMessageEx, MissingMethodLeavesTheClassAlone) {
    Class cls = newClass(NSObject::class_(), "Missing");
    Class meta = metaOf(cls);
    IMP slot = imp(&neverRuns);
    testing::internal::CaptureStderr();
    // One capture spans all three calls: a missing method is reported by the null slot alone, with
    // nothing written to stderr.
    MSHookMessageEx(cls, "nowhere"_sel, imp(&neverRuns), &slot);
    EXPECT_EQ(slot, nullptr);
    slot = imp(&neverRuns);
    MSHookMessageEx(meta, "nowhere"_sel, imp(&neverRuns), &slot);
    EXPECT_EQ(slot, nullptr);
    MSHookMessageEx(cls, "nowhere"_sel, imp(&neverRuns), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(class_respondsToSelector(cls, "nowhere"_sel));
    EXPECT_FALSE(class_respondsToSelector(meta, "nowhere"_sel));
    // Starts at 1 so that the 0 checked below must have been written by the runtime. The list is
    // null when a class has no methods, so there is nothing to free.
    unsigned count = 1;
    EXPECT_EQ(class_copyMethodList(cls, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(MSHookMessageEx, NullArgumentsHookNothing) {
    Class base = newClass(NSObject::class_(), "NullArgs");
    class_addMethod(base, "answer"_sel, imp(&baseAnswer), "i@:");
    IMP slot = imp(&neverRuns);
    MSHookMessageEx(nullptr, "answer"_sel, imp(&neverRuns), &slot);
    EXPECT_EQ(slot, nullptr);
    // Refilled before each call, so every null check proves that this particular call cleared the
    // slot.
    slot = imp(&neverRuns);
    MSHookMessageEx(base, nullptr, imp(&neverRuns), &slot);
    EXPECT_EQ(slot, nullptr);
    slot = imp(&neverRuns);
    MSHookMessageEx(base, "answer"_sel, nullptr, &slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(class_getMethodImplementation(base, "answer"_sel), imp(&baseAnswer));
}

int seven(id, SEL) { return 7; }

TEST(MSHookMessageEx, NoResultSlotStillHooks) {
    Class base = newClass(NSObject::class_(), "NoSlotBase");
    Class sub = newClass(base, "NoSlotSub");
    class_addMethod(base, "answer"_sel, imp(&baseAnswer), "i@:");
    // A null slot is allowed when the replacement never calls the original, as with seven. This
    // covers the inherited path, and the call on base below covers the owned one.
    MSHookMessageEx(sub, "answer"_sel, imp(&seven), nullptr);
    EXPECT_EQ(class_getMethodImplementation(sub, "answer"_sel), imp(&seven));
    MSHookMessageEx(base, "answer"_sel, imp(&seven), nullptr);
    EXPECT_EQ(class_getMethodImplementation(base, "answer"_sel), imp(&seven));
}

IMP g_ownClassSlot = nullptr;
IMP g_inheritedClassSlot = nullptr;
IMP g_classOfClassSlot = nullptr;
// Tells by name which class received the message: 1 for ClassHooksBase, 2 for any other receiver.
// The test therefore registers that exact name itself instead of using newClass.
int classAnswer(id self, SEL) { return self == reinterpret_cast<id>(objc_getClass("ClassHooksBase")) ? 1 : 2; }
int ownClassHook(id self, SEL cmd) { return objc::call<int>(g_ownClassSlot, self, cmd) + 10; }
int inheritedClassHook(id self, SEL cmd) { return objc::call<int>(g_inheritedClassSlot, self, cmd) + 100; }
Class classOfClassHook(id self, SEL cmd) { return objc::call<Class>(g_classOfClassSlot, self, cmd); }

TEST(MSHookMessageEx, ClassMethodsHookOnTheMetaclass) {
    Class base = objc_allocateClassPair(NSObject::class_(), "ClassHooksBase", 0);
    objc_registerClassPair(base);
    Class sub = newClass(base, "ClassHooksSub");
    ASSERT_TRUE(class_addMethod(metaOf(base), "answer"_sel, imp(&classAnswer), "i@:"));

    // Inherited class method: hooked on the subclass's metaclass only.
    MSHookMessageEx(metaOf(sub), "answer"_sel, imp(&inheritedClassHook), &g_inheritedClassSlot);
    ASSERT_NE(g_inheritedClassSlot, nullptr);
    // The forwarder passes the subclass as self, so classAnswer gives 2 and the hook adds 100.
    // Passing the superclass would give 101.
    EXPECT_EQ(objc::send<int>(sub, "answer"_sel), 102);  // the superclass's method saw the subclass
    EXPECT_EQ(objc::send<int>(base, "answer"_sel), 1);
    EXPECT_FALSE(class_respondsToSelector(sub, "answer"_sel));  // instances still do not answer

    // Own class method, then reached from the subclass through its forwarder.
    MSHookMessageEx(metaOf(base), "answer"_sel, imp(&ownClassHook), &g_ownClassSlot);
    EXPECT_EQ(g_ownClassSlot, imp(&classAnswer));
    EXPECT_EQ(objc::send<int>(base, "answer"_sel), 11);
    // 2 from classAnswer, plus 10 from the hook on the base's metaclass, plus 100 from the
    // subclass's own.
    EXPECT_EQ(objc::send<int>(sub, "answer"_sel), 112);

    // +class comes from the root metaclass; the forwarder reaches it and keeps self.
    MSHookMessageEx(metaOf(sub), "class"_sel, imp(&classOfClassHook), &g_classOfClassSlot);
    ASSERT_NE(g_classOfClassSlot, nullptr);
    EXPECT_EQ(objc::send<Class>(sub, "class"_sel), sub);
    // The base's metaclass lies between the hooked one and the root where the method was found,
    // and it must not gain an override.
    EXPECT_EQ(class_getOwnMethod(metaOf(base), "class"_sel), nullptr);
}

// The replacement may run the moment it is installed, from any thread: by then
// the slot must already hold what it calls.
IMP g_raceSlot = nullptr;
std::atomic<int> g_raceSawEmptySlot{0};
int raceAnswer(id, SEL) { return 1; }
int raceHook(id self, SEL cmd) {
    // Read once, so the null test and the call below use the same value.
    IMP orig = g_raceSlot;
    if (!orig) {
        ++g_raceSawEmptySlot;
        return -1;
    }
    return objc::call<int>(orig, self, cmd) + 100;
}

TEST(MSHookMessageEx, SlotIsFilledBeforeTheHookCanRun) {
    for (bool inherited : {false, true}) {
        SCOPED_TRACE(inherited ? "inherited" : "own");
        Class base = newClass(NSObject::class_(), "RaceBase");
        Class sub = newClass(base, "RaceSub");
        class_addMethod(base, "answer"_sel, imp(&raceAnswer), "i@:");
        Class target = inherited ? sub : base;
        // Cleared on each pass, otherwise the pointer left by the first one would hide a slot that
        // is filled too late.
        g_raceSlot = nullptr;
        g_raceSawEmptySlot = 0;
        id obj = class_createInstance(target, 0);
        std::latch started(1);
        int seen = 0;
        // Sends until the hook answers; the runtime's lock orders the slot's write
        // before the hook becomes visible, so the read below is not a race.
        std::thread caller([&] {
            started.count_down();
            int r;
            // 1 means the original still answers. The loop ends on 101 from a complete hook or on
            // -1 if the hook ran with an empty slot.
            while ((r = objc::send<int>(obj, "answer"_sel)) == 1) {}
            seen = r;
        });
        // Waits until the other thread is running, so that its sends can overlap the installation.
        started.wait();
        MSHookMessageEx(target, "answer"_sel, imp(&raceHook), &g_raceSlot);
        caller.join();
        EXPECT_EQ(seen, 101);
        EXPECT_EQ(g_raceSawEmptySlot.load(), 0);
        objc_release(obj);
    }
}

// Concurrent hooks on one method must stack: each one's slot is the hook before it.
constexpr int kRacers = 8;
IMP g_stackSlots[kRacers] = {};
std::atomic<unsigned> g_stackRan{0};
int stackBase(id, SEL) { return 9; }
template <int I>
int stackHook(id self, SEL cmd) {
    g_stackRan |= 1u << I;
    return objc::call<int>(g_stackSlots[I], self, cmd);
}

template <int... I>
std::vector<IMP> stackHooks(std::integer_sequence<int, I...>) {
    // Template arguments must be constants, so a loop index could not pick stackHook<i>; the pack
    // expansion builds the table the threads index at run time.
    return {imp(&stackHook<I>)...};
}

TEST(MSHookMessageEx, ConcurrentHooksStack) {
    Class base = newClass(NSObject::class_(), "StackBase");
    Class sub = newClass(base, "StackSub");
    class_addMethod(base, "answer"_sel, imp(&stackBase), "i@:");
    std::vector<IMP> hooks = stackHooks(std::make_integer_sequence<int, kRacers>{});
    std::latch go(kRacers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRacers; ++i)
        threads.emplace_back([&, i] {
            // Holds every thread until all eight have arrived, which makes the installations
            // collide as closely as possible.
            go.arrive_and_wait();
            MSHookMessageEx(sub, "answer"_sel, hooks[i], &g_stackSlots[i]);
        });
    for (auto& t : threads) t.join();

    id obj = class_createInstance(sub, 0);
    g_stackRan = 0;
    EXPECT_EQ(objc::send<int>(obj, "answer"_sel), 9);
    // All eight bits set, 255, means no hook was lost. If two threads had saved the same previous
    // implementation, one hook would drop out of the chain and its bit would be missing.
    EXPECT_EQ(g_stackRan.load(), (1u << kRacers) - 1);
    id baseObj = class_createInstance(base, 0);
    g_stackRan = 0;
    EXPECT_EQ(objc::send<int>(baseObj, "answer"_sel), 9);
    // The hooks went on the subclass, so a base instance reaches stackBase without running any of
    // them.
    EXPECT_EQ(g_stackRan.load(), 0u);
    objc_release(obj);
    objc_release(baseObj);
}

}  // namespace
