/*
 * Checks an Objective-C runtime through its C functions and its C++ layer: selectors, classes and
 * metaclasses, method lookup, properties, associated objects, autorelease pools and signature
 * encodings. Counter, a class written in C++, serves as the object under test, and its count of
 * live instances shows when the runtime creates and frees objects. Other tests build classes at
 * run time, and since class names are unique in the process, each of those uses names of its own.
 * The death tests run the failing call in a child process.
 */
#include <objc/NSObject.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Shared by the tests in this process, so they compare it with a value taken beforehand rather
// than with a fixed number.
int g_alive = 0;

// A platform class implemented in C++, with state and a method.
class Counter : public NSObject {
    MV_OBJC_CLASS(Counter)
public:
    Counter() { ++g_alive; }
    ~Counter() { --g_alive; }
    int value() const { return value_; }
    void bump(int by) { value_ += by; }
    int value_ = 0;
};

// The function fills in the class it is handed. A selector has one colon for each argument, so
// bump(int) is registered as "bump:" and value() without a colon.
MV_OBJC_IMPLEMENT(Counter, NSObject, [](Class c) {
    objc::addMethod<&Counter::value>(c, "value");
    objc::addMethod<&Counter::bump>(c, "bump:");
})

int answer42(id, SEL) { return 42; }
// Two implementations with different answers, so a test can tell which one ran. Both match the
// encoding "i@:": an int result, then self and _cmd.
int answer7(id, SEL) { return 7; }

}  // namespace

TEST(Runtime, SelectorsAreInterned) {
    EXPECT_EQ(sel_registerName("value"), "value"_sel);
    // The colon is part of the name, so these are two selectors.
    EXPECT_NE("value"_sel, "value:"_sel);
    EXPECT_STREQ(sel_getName("bump:"_sel), "bump:");
}

TEST(Runtime, CxxClassAnswersItsMessages) {
    auto c = objc::make<Counter>();
    objc::send<void>(c.get(), "bump:"_sel, 5);
    EXPECT_EQ(objc::send<int>(c.get(), "value"_sel), 5);
    EXPECT_EQ(objc_getClass("Counter"), Counter::class_());
    EXPECT_TRUE(c->isKindOfClass(NSObject::class_()));
    EXPECT_TRUE(objc::send<bool>(c.get(), "respondsToSelector:"_sel, "bump:"_sel));
    EXPECT_FALSE(objc::send<bool>(c.get(), "respondsToSelector:"_sel, "missing"_sel));
}

// A message to nil runs no method and gives the zero of its result type, here 0 and nullptr.
TEST(Runtime, MessageToNothingAnswersZero) {
    EXPECT_EQ(objc::send<int>(static_cast<id>(nullptr), "value"_sel), 0);
    EXPECT_EQ(objc::send<id>(static_cast<id>(nullptr), "self"_sel), nullptr);
}

TEST(Runtime, AddNeverReplaces) {
    Class cls = objc_allocateClassPair(NSObject::class_(), "AddNeverReplaces", 0);
    objc_registerClassPair(cls);
    EXPECT_TRUE(class_addMethod(cls, "answer"_sel, reinterpret_cast<IMP>(&answer42), "i@:"));
    // The class itself already has the selector, so the add fails and 42 stays the answer.
    EXPECT_FALSE(class_addMethod(cls, "answer"_sel, reinterpret_cast<IMP>(&answer7), "i@:"));
    id obj = class_createInstance(cls, 0);
    EXPECT_EQ(objc::send<int>(obj, "answer"_sel), 42);
    // A subclass may add its own implementation of an inherited selector.
    Class sub = objc_allocateClassPair(cls, "AddNeverReplacesSub", 0);
    objc_registerClassPair(sub);
    EXPECT_TRUE(class_addMethod(sub, "answer"_sel, reinterpret_cast<IMP>(&answer7), "i@:"));
    id subObj = class_createInstance(sub, 0);
    EXPECT_EQ(objc::send<int>(subObj, "answer"_sel), 7);
    EXPECT_EQ(objc::send<int>(obj, "answer"_sel), 42);
    objc_release(obj);
    objc_release(subObj);
}

TEST(Runtime, ClassMethodsLiveOnTheMetaclass) {
    Class cls = objc_allocateClassPair(NSObject::class_(), "MetaHolder", 0);
    objc_registerClassPair(cls);
    // A class is an object too, and its own class is the metaclass, where class methods are looked
    // up.
    Class meta = object_getClass(reinterpret_cast<id>(cls));
    ASSERT_TRUE(class_isMetaClass(meta));
    EXPECT_FALSE(class_isMetaClass(cls));
    EXPECT_TRUE(class_addMethod(meta, "answer"_sel, reinterpret_cast<IMP>(&answer42), "i@:"));
    EXPECT_EQ(objc::send<int>(cls, "answer"_sel), 42);
    EXPECT_TRUE(class_respondsToSelector(meta, "answer"_sel));
    EXPECT_FALSE(class_respondsToSelector(cls, "answer"_sel));  // instances do not answer it
    EXPECT_EQ(objc_getMetaClass("MetaHolder"), meta);
}

TEST(Runtime, ClassPairNamesAreUnique) {
    ASSERT_NE(Counter::class_(), nullptr);  // registered on first use: a name the runtime holds
    EXPECT_EQ(objc_allocateClassPair(NSObject::class_(), "Counter", 0), nullptr);
    Class a = objc_allocateClassPair(NSObject::class_(), "PendingName", 0);
    ASSERT_NE(a, nullptr);
    // Allocating a pair already reserves its name, although lookup does not find it before
    // registration.
    EXPECT_EQ(objc_allocateClassPair(NSObject::class_(), "PendingName", 0), nullptr);
    EXPECT_EQ(objc_getClass("PendingName"), nullptr);  // not until registered
    objc_registerClassPair(a);
    EXPECT_EQ(objc_getClass("PendingName"), a);
    EXPECT_EQ(objc_allocateClassPair(nullptr, "NoSuper", 0), nullptr);
}

TEST(Runtime, RuntimeSubclassAllocatesThroughCxxAncestor) {
    Class sub = objc_allocateClassPair(Counter::class_(), "CounterSub", 0);
    objc_registerClassPair(sub);
    int before = g_alive;
    // The subclass was made without any C++ code, yet the Counter constructor has to run for its
    // instances. The count rising by one shows that it did, and its fall after the release shows
    // the same for the destructor.
    id obj = objc::allocInit(sub);
    EXPECT_EQ(g_alive, before + 1);
    EXPECT_EQ(object_getClass(obj), sub);
    EXPECT_TRUE(objc::isKindOf(obj, Counter::class_()));
    objc::send<void>(obj, "bump:"_sel, 3);
    EXPECT_EQ(static_cast<Counter*>(obj)->value_, 3);
    objc_release(obj);
    EXPECT_EQ(g_alive, before);
}

// Sends one message again after each change to the methods. The answers must go 42, 7, 42, 7; a
// cache entry that outlived a change would repeat the old number.
TEST(Runtime, CacheFollowsReplacedAndAddedMethods) {
    Class base = objc_allocateClassPair(NSObject::class_(), "CacheBase", 0);
    objc_registerClassPair(base);
    Class sub = objc_allocateClassPair(base, "CacheSub", 0);
    objc_registerClassPair(sub);
    class_addMethod(base, "answer"_sel, reinterpret_cast<IMP>(&answer42), "i@:");
    id obj = class_createInstance(sub, 0);
    EXPECT_EQ(objc::send<int>(obj, "answer"_sel), 42);  // now cached on the subclass
    // The change is made on the base while the cached entry belongs to the subclass, so clearing
    // the base's own cache would not be enough.
    class_replaceMethod(base, "answer"_sel, reinterpret_cast<IMP>(&answer7), "i@:");
    EXPECT_EQ(objc::send<int>(obj, "answer"_sel), 7);
    method_setImplementation(class_getInstanceMethod(base, "answer"_sel), reinterpret_cast<IMP>(&answer42));
    EXPECT_EQ(objc::send<int>(obj, "answer"_sel), 42);
    // The subclass does not define the selector itself yet, so this add succeeds and hides the
    // inherited method.
    class_addMethod(sub, "answer"_sel, reinterpret_cast<IMP>(&answer7), "i@:");
    EXPECT_EQ(objc::send<int>(obj, "answer"_sel), 7);
    objc_release(obj);
}

TEST(Runtime, PropertiesKeepTheirAttributes) {
    Class cls = objc_allocateClassPair(NSObject::class_(), "PropHolder", 0);
    objc_registerClassPair(cls);
    objc_property_attribute_t attrs[] = {{"T", "@\"CATextLayer\""}, {"&", ""}, {"N", ""}};
    EXPECT_TRUE(class_addProperty(cls, "dateLabel", attrs, 3));
    EXPECT_FALSE(class_addProperty(cls, "dateLabel", attrs, 3));
    objc_property_t p = class_getProperty(cls, "dateLabel");
    ASSERT_NE(p, nullptr);
    // Each attribute is its name followed by its value, joined by commas in the order given; the
    // two with empty values leave just their letters.
    EXPECT_STREQ(property_getAttributes(p), "T@\"CATextLayer\",&,N");
    EXPECT_EQ(class_getProperty(cls, "dayLabel"), nullptr);
}

TEST(Runtime, AssociatedObjectsArePerObjectAndReleased) {
    // The address is the key, not the value, so it must be static and the same in all the calls.
    static const char key = 0;
    auto owner1 = objc::make<Counter>();
    auto owner2 = objc::make<Counter>();
    // The two owners are Counters as well and are already in this number.
    int before = g_alive;
    {
        auto v1 = objc::make<Counter>();
        auto v2 = objc::make<Counter>();
        objc_setAssociatedObject(owner1, &key, v1, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
        objc_setAssociatedObject(owner2, &key, v2, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
        EXPECT_EQ(objc_getAssociatedObject(owner1, &key), v1.get());
        EXPECT_EQ(objc_getAssociatedObject(owner2, &key), v2.get());
    }
    EXPECT_EQ(g_alive, before + 2);  // retained by their owners
    // Replacing releases the old value.
    auto v3 = objc::make<Counter>();
    // v3 comes to life and v1, whose last reference this was, goes: the count stays at before + 2.
    objc_setAssociatedObject(owner1, &key, v3, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    EXPECT_EQ(g_alive, before + 2);
    // Setting nothing removes and releases.
    objc_setAssociatedObject(owner2, &key, nullptr, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    EXPECT_EQ(objc_getAssociatedObject(owner2, &key), nullptr);
    EXPECT_EQ(g_alive, before + 1);
    // The owner's end releases its values.
    EXPECT_EQ(objc_retainCount(v3), 2u);
    // Two references to v3, its variable and owner1's association, become one when the owner ends.
    owner1 = nullptr;
    EXPECT_EQ(objc_retainCount(v3), 1u);
}

TEST(Runtime, AutoreleasePoolReleasesOnPop) {
    int before = g_alive;
    void* pool = objc_autoreleasePoolPush();
    {
        auto c = objc::make<Counter>();
        // Hands the reference to the pool, so the object outlives the block and ends at the pop.
        objc::autoreleased(std::move(c));
    }
    EXPECT_EQ(g_alive, before + 1);
    objc_autoreleasePoolPop(pool);
    EXPECT_EQ(g_alive, before);
}

#if MV_CHECK_ENCODINGS
TEST(RuntimeDeathTest, MismatchedSignatureIsCaught) {
    auto c = objc::make<Counter>();
    // The call is encoded with an int result and a double argument, while bump: returns void and
    // takes an int.
    EXPECT_DEATH(objc::send<int>(c.get(), "bump:"_sel, 1.5), "signature");
}
#endif

#if MV_CHECK_THREADS
// A named function, because the expected message has to contain its name.
void mainThreadOnly() { objc::assertMainThread(); }

TEST(RuntimeDeathTest, MainThreadOnlyCodeAbortsElsewhere) {
    // The statement starts a thread, so the child runs the test program afresh instead of
    // continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mainThreadOnly();  // here it runs
    EXPECT_DEATH(std::thread(mainThreadOnly).join(), "mainThreadOnly.*must run on the main thread");
}
#endif

TEST(RuntimeDeathTest, UnrecognisedSelectorAborts) {
    auto c = objc::make<Counter>();
    EXPECT_DEATH(objc::send<void>(c.get(), "noSuchThing"_sel), "unrecognized selector");
}

TEST(Runtime, CxxSignaturesEncodeAsTheRuntimeWritesThem) {
    // The result comes first, then "@:" for self and _cmd, then the arguments. The extra
    // parentheses keep the macro from splitting at the commas of the template arguments.
    EXPECT_EQ((objc::encodeSignature<bool, id, id>()), "B@:@@");
    EXPECT_EQ((objc::encodeSignature<void, id, bool>()), "v@:@B");
    EXPECT_EQ((objc::encodeSignature<Class>()), "#@:");
}
