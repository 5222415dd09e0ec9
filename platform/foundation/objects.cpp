// Strings, numbers, data, dates, arrays and dictionaries.
#include <Foundation/Foundation.h>
#include <platform/device.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// ---- formatting ---------------------------------------------------------------

std::string ns::describe(id obj) {
    // A null object prints as "(null)"; an object whose description is null gives an empty string.
    if (!obj) return "(null)";
    NSString* d = objc::send<NSString*>(obj, "description"_sel);
    return d ? d->utf8_ : std::string();
}

// Walks the format once and takes the next argument for each conversion; "%%" takes none. The
// width comes from the argument's recorded kind, not from the format, so length letters are
// dropped and "%hd" with a Signed 5 prints through "%lld". A missing argument counts as zero, null
// or "(null)".
std::string ns::formatString(const char* format, const std::vector<FormatArg>& args) {
    std::string out;
    if (!format) return out;
    size_t next = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            continue;
        }
        std::string directive = "%";
        while (*p && std::strchr("-+ #0", *p)) directive += *p++;
        while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.')) directive += *p++;
        while (*p && std::strchr("hlqLjzt", *p)) ++p;  // lengths: the argument knows its width
        char conv = *p;
        // The format ended inside a directive, as in "50%". The text from the percent sign is
        // copied, and the loop must stop here because its ++p would step over the terminator.
        if (!conv) {
            out.append(start);
            break;
        }
        const FormatArg* a = next < args.size() ? &args[next++] : nullptr;
        char buf[512];
        switch (conv) {
            case '@':
                out += a && a->kind == FormatArg::Object ? describe(a->object) : "(null)";
                break;
            case 's':
                out += a && a->kind == FormatArg::CString && a->cstr ? a->cstr : "(null)";
                break;
            case 'd':
            case 'i':
            case 'c': {
                long long v = !a                               ? 0
                              : a->kind == FormatArg::Signed   ? a->i
                              : a->kind == FormatArg::Unsigned ? static_cast<long long>(a->u)
                              : a->kind == FormatArg::Real     ? static_cast<long long>(a->d)
                                                               : 0;
                if (conv == 'c') out += static_cast<char>(v);
                else {
                    // The rebuilt directive keeps flags, width and precision: "%05d" becomes
                    // "%05lld".
                    std::snprintf(buf, sizeof buf, (directive + "lld").c_str(), v);
                    out += buf;
                }
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                unsigned long long v = !a                               ? 0
                                       : a->kind == FormatArg::Unsigned ? a->u
                                       : a->kind == FormatArg::Signed   ? static_cast<unsigned long long>(a->i)
                                       : a->kind == FormatArg::Real     ? static_cast<unsigned long long>(a->d)
                                                                        : 0;
                std::snprintf(buf, sizeof buf, (directive + "ll" + conv).c_str(), v);
                out += buf;
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G': {
                double v = !a                               ? 0
                           : a->kind == FormatArg::Real     ? a->d
                           : a->kind == FormatArg::Signed   ? static_cast<double>(a->i)
                           : a->kind == FormatArg::Unsigned ? static_cast<double>(a->u)
                                                            : 0;
                std::snprintf(buf, sizeof buf, (directive + conv).c_str(), v);
                out += buf;
                break;
            }
            case 'p':
                std::snprintf(buf, sizeof buf, "%p", a ? static_cast<void*>(a->object) : nullptr);
                out += buf;
                break;
            default:
                // An unknown conversion is copied as written, from the percent sign through its
                // letter.
                out.append(start, p + 1);
        }
    }
    return out;
}

// ---- NSString -------------------------------------------------------------------

static size_t utf16Units(const std::string& s) {
    // Counts from the lead bytes without checking what follows: characters of one to three bytes
    // are one unit, those of four bytes need a surrogate pair and count two. A stray byte counts
    // as one unit, and a cut-off last character still ends the loop because i passes the size.
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        n += len == 4 ? 2 : 1;
        i += len;
    }
    return n;
}

NSStringRef NSString::string(std::string utf8) {
    auto s = objc::make<NSString>();
    s->utf8_ = std::move(utf8);
    return s;
}

unsigned long NSString::length() const { return utf16Units(utf8_); }

NSStringRef NSString::stringByReplacingOccurrencesOfString(std::string_view target,
                                                           std::string_view replacement) const {
    // An empty target would match at pos without moving it, and the loop below would not end.
    if (target.empty()) return string(utf8_);
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = utf8_.find(target, pos);
        if (hit == std::string::npos) break;
        out.append(utf8_, pos, hit - pos);
        out += replacement;
        // The search resumes after the match, so inserted text is not searched again: replacing
        // "aa" with "b" in "aaa" gives "ba".
        pos = hit + target.size();
    }
    out.append(utf8_, pos, std::string::npos);
    return string(std::move(out));
}

// Joins with one slash: trailing slashes of the base and leading ones of the component go first,
// so "a/" and "/b" give "a/b". The size check keeps a root "/", which then joins as "/b" rather
// than "//b". With an empty base the component comes back without its leading slashes.
NSStringRef NSString::stringByAppendingPathComponent(std::string_view component) const {
    std::string base = utf8_;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string comp(component);
    while (!comp.empty() && comp.front() == '/') comp.erase(comp.begin());
    if (base.empty()) return string(comp);
    if (comp.empty()) return string(base);
    return string(base == "/" ? "/" + comp : base + "/" + comp);
}

// "/a/b/" gives "b", and a root path, even "//", gives "/".
NSStringRef NSString::lastPathComponent() const {
    std::string s = utf8_;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    auto slash = s.rfind('/');
    return string(slash == std::string::npos || s == "/" ? s : s.substr(slash + 1));
}

NSStringRef NSString::pathExtension() const {
    std::string last = lastPathComponent()->utf8_;
    auto dot = last.rfind('.');
    // A leading dot belongs to the name and starts no extension: ".profile" gives an empty string,
    // "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return string("");
    return string(last.substr(dot + 1));
}

NSStringRef NSString::stringByDeletingPathExtension() const {
    std::string s = utf8_;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    auto slash = s.rfind('/');
    auto dot = s.rfind('.');
    // A dot counts only inside the last component and not as its first character: "a.b/c" and
    // "/a/.x" stay whole, while "/a/b.txt" becomes "/a/b".
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart) return string(s);
    return string(s.substr(0, dot));
}

// "/a/b/" gives "/a", "/a" gives "/" and a bare "a" gives an empty string.
NSStringRef NSString::stringByDeletingLastPathComponent() const {
    std::string s = utf8_;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    auto slash = s.rfind('/');
    if (slash == std::string::npos) return string("");
    return string(slash == 0 ? "/" : s.substr(0, slash));
}

// Reads the leading decimal number and ignores the rest: "12abc" gives 12, and text without a
// number gives 0. strtoll clamps at the 64-bit limits.
long long NSString::longLongValue() const {
    const char* p = utf8_.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    return std::strtoll(p, nullptr, 10);
}

// Clamps instead of cutting off high bits: "3000000000" gives 2147483647.
int NSString::intValue() const {
    long long v = longLongValue();
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

double NSString::doubleValue() const {
    const char* p = utf8_.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    return std::strtod(p, nullptr);
}

// Decides by the first significant character: Y or T in either case is true, otherwise signs and
// zeros are skipped and a digit from 1 to 9 must follow. "-007" is true; "0.5" is false, since the
// scan stops at the dot.
bool NSString::boolValue() const {
    const char* p = utf8_.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == 'Y' || *p == 'y' || *p == 'T' || *p == 't') return true;
    while (*p == '+' || *p == '-') ++p;
    while (*p == '0') ++p;
    return *p >= '1' && *p <= '9';
}

// Hashes the same bytes that string_isEqual compares, so equal strings hash alike.
unsigned long NSString::hash() const { return std::hash<std::string>{}(utf8_); }

// The result is autoreleased, so a caller must retain it to keep it past the pool.
NSString* ns::str(std::string_view s) { return objc::autoreleased(NSString::string(std::string(s))); }

static NSString* string_description(id self, SEL) { return static_cast<NSString*>(self); }
// The copy is the same object with one more reference, which the caller owns.
static id string_copy(id self, SEL) { return objc_retain(self); }
static bool string_isEqual(id self, SEL, id other) {
    auto* o = objc::cast<NSString>(other);
    return o && static_cast<NSString*>(self)->utf8_ == o->utf8_;
}

// Makes the C++ methods reachable by selector: addFunction binds free functions that take self and
// the selector, addMethod binds member functions. "integerValue" goes to longLongValue, so it
// covers the full 64-bit range.
MV_OBJC_IMPLEMENT(NSString, NSObject, [](Class c) {
    objc::addFunction(c, "description", &string_description);
    objc::addFunction(c, "copy", &string_copy);
    objc::addFunction(c, "isEqual:", &string_isEqual);
    objc::addMethod<&NSString::hash>(c, "hash");
    objc::addMethod<&NSString::length>(c, "length");
    objc::addMethod<&NSString::UTF8String>(c, "UTF8String");
    objc::addMethod<&NSString::intValue>(c, "intValue");
    objc::addMethod<&NSString::longLongValue>(c, "integerValue");
    objc::addMethod<&NSString::boolValue>(c, "boolValue");
    objc::addMethod<&NSString::floatValue>(c, "floatValue");
    objc::addMethod<&NSString::doubleValue>(c, "doubleValue");
})

// ---- NSObject's description, added by Foundation -----------------------------------

static NSString* object_description(id self, SEL) {
    // Fallback for classes without a description of their own: the class name and the address, as
    // in "<Name: 0x1000>". RegisterFoundation adds it to NSObject.
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<void*>(self));
    return objc::autoreleased(NSString::string(std::string("<") + object_getClassName(self) + buf));
}

// ---- NSNumber -------------------------------------------------------------------

NSNumberRef NSNumber::numberWithBool(bool v) {
    auto n = objc::make<NSNumber>();
    // kind_ decides which field later reads use: i_ for Bool and Signed, u_ for Unsigned, d_ for
    // Real. Each factory must set kind_ and the matching field together.
    n->kind_ = Kind::Bool;
    n->i_ = v ? 1 : 0;
    return n;
}
NSNumberRef NSNumber::numberWithInteger(long long v) {
    auto n = objc::make<NSNumber>();
    n->kind_ = Kind::Signed;
    n->i_ = v;
    return n;
}
NSNumberRef NSNumber::numberWithUnsignedInteger(unsigned long long v) {
    auto n = objc::make<NSNumber>();
    n->kind_ = Kind::Unsigned;
    n->u_ = v;
    return n;
}
NSNumberRef NSNumber::numberWithDouble(double v) {
    auto n = objc::make<NSNumber>();
    n->kind_ = Kind::Real;
    n->d_ = v;
    return n;
}

bool NSNumber::boolValue() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Signed:
            return i_ != 0;
        case Kind::Unsigned:
            return u_ != 0;
        case Kind::Real:
            return d_ != 0;
    }
    return false;
}

long long NSNumber::longLongValue() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Signed:
            return i_;
        case Kind::Unsigned:
            return static_cast<long long>(u_);
        case Kind::Real:
            // Converting a double outside the 64-bit range is undefined in C++, so NaN becomes 0
            // and the rest is clamped first. The bound is 2^63, which a double holds exactly,
            // while INT64_MAX itself has no exact double.
            if (std::isnan(d_)) return 0;
            if (d_ >= 9.2233720368547758e18) return INT64_MAX;
            if (d_ <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<long long>(d_);
    }
    return 0;
}

unsigned long long NSNumber::unsignedLongLongValue() const {
    // The other kinds go through the signed value, so a Signed -1 reads as 18446744073709551615.
    return kind_ == Kind::Unsigned ? u_ : static_cast<unsigned long long>(longLongValue());
}

double NSNumber::doubleValue() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Signed:
            return static_cast<double>(i_);
        case Kind::Unsigned:
            return static_cast<double>(u_);
        case Kind::Real:
            return d_;
    }
    return 0;
}

// Once either side is Real both compare as doubles, so 1 equals 1.0. Bool and Signed share i_, so
// true equals 1.
bool NSNumber::isEqualToNumber(const NSNumber* o) const {
    if (!o) return false;
    if (kind_ == Kind::Real || o->kind_ == Kind::Real) return doubleValue() == o->doubleValue();
    if (kind_ == Kind::Unsigned || o->kind_ == Kind::Unsigned)
        return unsignedLongLongValue() == o->unsignedLongLongValue();
    return i_ == o->i_;
}

NSStringRef NSNumber::stringValue() const {
    char buf[64];
    switch (kind_) {
        case Kind::Bool:
        case Kind::Signed:
            std::snprintf(buf, sizeof buf, "%lld", i_);
            break;
        case Kind::Unsigned:
            std::snprintf(buf, sizeof buf, "%llu", u_);
            break;
        case Kind::Real:
            // Seventeen significant digits let the text be read back to the same double; the price
            // is that 0.1 prints as 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", d_);
            break;
    }
    return NSString::string(buf);
}

static NSString* number_description(id self, SEL) {
    return objc::autoreleased(static_cast<NSNumber*>(self)->stringValue());
}
static bool number_isEqual(id self, SEL, id other) {
    return static_cast<NSNumber*>(self)->isEqualToNumber(objc::cast<NSNumber>(other));
}
// Hashing the double value gives 1, 1.0 and true the same hash, in line with their equality. Large
// integers that round to the same double merely collide.
static unsigned long number_hash(id self, SEL) {
    return std::hash<double>{}(static_cast<NSNumber*>(self)->doubleValue());
}
// Serves as "copy" for NSNumber, NSData and NSDate: the caller gets an owned reference to the same
// object, not a second object.
static id retain_self(id self, SEL) { return objc_retain(self); }

MV_OBJC_IMPLEMENT(NSNumber, NSObject, [](Class c) {
    objc::addFunction(c, "description", &number_description);
    objc::addFunction(c, "isEqual:", &number_isEqual);
    objc::addFunction(c, "hash", &number_hash);
    objc::addFunction(c, "copy", &retain_self);
    objc::addMethod<&NSNumber::boolValue>(c, "boolValue");
    objc::addMethod<&NSNumber::intValue>(c, "intValue");
    objc::addMethod<&NSNumber::integerValue>(c, "integerValue");
    objc::addMethod<&NSNumber::longLongValue>(c, "longLongValue");
    objc::addMethod<&NSNumber::doubleValue>(c, "doubleValue");
    objc::addMethod<&NSNumber::floatValue>(c, "floatValue");
})

// ---- NSData and NSDate ----------------------------------------------------------

NSDataRef NSData::dataWithBytes(const void* bytes, size_t length) {
    auto d = objc::make<NSData>();
    // Null bytes or a zero length leave an empty object, not a null result. Otherwise the bytes
    // are copied and the caller keeps its buffer.
    if (bytes && length) {
        auto* b = static_cast<const uint8_t*>(bytes);
        d->bytes_.assign(b, b + length);
    }
    return d;
}

NSDataRef NSData::dataWithVector(std::vector<uint8_t> bytes) {
    auto d = objc::make<NSData>();
    d->bytes_ = std::move(bytes);
    return d;
}

// Null when the path is null or readFile yields nothing, so callers must test the result. On
// success the path is kept in sourcePath_ beside the bytes.
NSDataRef NSData::dataWithContentsOfFile(const NSString* path) {
    if (!path) return nullptr;
    auto bytes = plat::device::readFile(path->str());
    if (!bytes) return nullptr;
    auto d = dataWithVector(std::move(*bytes));
    d->sourcePath_ = NSString::string(path->str());
    return d;
}

bool NSData::writeToFile(const NSString* path, bool atomically) const {
    if (!path) return false;
    return atomically ? plat::device::writeFileAtomic(path->str(), bytes_)
                      : plat::device::writeFileInPlace(path->str(), bytes_);
}

// Shows at most 24 bytes, so a large buffer stays one short line: the bytes 01 ff give "{length =
// 2, bytes = 0x01ff}", and longer data ends its digits with "...".
static NSString* data_description(id self, SEL) {
    auto* d = static_cast<NSData*>(self);
    std::string s = "{length = " + std::to_string(d->length()) + ", bytes = 0x";
    char hex[3];
    for (size_t i = 0; i < d->length() && i < 24; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", d->bytes_[i]);
        s += hex;
    }
    if (d->length() > 24) s += "...";
    return objc::autoreleased(NSString::string(s + "}"));
}

MV_OBJC_IMPLEMENT(NSData, NSObject, [](Class c) {
    objc::addFunction(c, "description", &data_description);
    objc::addFunction(c, "copy", &retain_self);
    objc::addMethod<&NSData::length>(c, "length");
})

namespace {
// Clock override shared by the functions below; g_fixedNowValue counts only while g_fixedNow is
// true.
std::atomic<bool> g_fixedNow{false};
std::atomic<double> g_fixedNowValue{0};
}  // namespace

// Seconds since 1970 from the first source that applies: the fixed value, then SIM_DEVICE_DATE,
// then the system clock. The variable is read on each call and an empty one is ignored; text that
// is no number gives 0.
double ns::now() {
    if (g_fixedNow.load()) return g_fixedNowValue.load();
    if (const char* env = std::getenv("SIM_DEVICE_DATE"); env && *env) return std::strtod(env, nullptr);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
void ns::setFixedNow(double s) {
    // The value goes in before the flag, so a thread that sees the flag newly set also sees this
    // value.
    g_fixedNowValue = s;
    g_fixedNow = true;
}
void ns::clearFixedNow() { g_fixedNow = false; }

objc::strong<NSDate> NSDate::date() { return dateWithTimeIntervalSince1970(ns::now()); }
objc::strong<NSDate> NSDate::dateWithTimeIntervalSince1970(double seconds) {
    auto d = objc::make<NSDate>();
    d->t_ = seconds;
    return d;
}

static NSString* date_description(id self, SEL) {
    // floor keeps times before 1970 in the right second: -0.5 becomes -1, which is 23:59:59 the
    // day before, where a plain cast would give 0.
    time_t t = static_cast<time_t>(std::floor(static_cast<NSDate*>(self)->t_));
    tm parts{};
    gmtime_r(&t, &parts);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return objc::autoreleased(NSString::string(buf));
}

MV_OBJC_IMPLEMENT(NSDate, NSObject, [](Class c) {
    objc::addFunction(c, "description", &date_description);
    objc::addFunction(c, "copy", &retain_self);
})

// ---- NSArray --------------------------------------------------------------------

static bool objectsEqual(id a, id b) {
    // Identity settles the question without a message and makes null equal to null. With one null
    // side ruled out next, isEqual: has a real receiver and a real argument.
    if (a == b) return true;
    if (!a || !b) return false;
    return objc::send<bool>(a, "isEqual:"_sel, b);
}

NSArrayRef NSArray::array() { return objc::make<NSArray>(); }

NSArrayRef NSArray::arrayWithObjects(std::vector<objc::strong<NSObject>> objects) {
    auto a = objc::make<NSArray>();
    // Null entries are dropped, so the count can be smaller than the input and later objects move
    // down.
    for (auto& o : objects)
        if (o) a->items_.push_back(std::move(o));
    return a;
}

// Returns a borrowed pointer; the array keeps its reference. An index at or past the count ends
// the process instead of returning null.
id NSArray::objectAtIndex(unsigned long i) const {
    if (i >= items_.size()) {
        std::fprintf(stderr, "*** -[NSArray objectAtIndex:]: index %lu beyond bounds [0 .. %zu]\n", i, items_.size());
        std::abort();
    }
    return items_[i].get();
}

bool NSArray::containsObject(id obj) const { return indexOfObject(obj) >= 0; }

// Gives the first match by objectsEqual, or -1, which containsObject relies on.
long NSArray::indexOfObject(id obj) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (objectsEqual(items_[i].get(), obj)) return static_cast<long>(i);
    return -1;
}

NSArrayRef NSArray::reversed() const {
    auto a = objc::make<NSArray>();
    a->items_.assign(items_.rbegin(), items_.rend());
    return a;
}

// A shallow copy: the new array has its own list, but the objects in it are the same ones.
NSMutableArrayRef NSArray::mutableCopy() const {
    auto a = objc::make<NSMutableArray>();
    a->items_ = items_;
    return a;
}

static NSString* array_description(id self, SEL) {
    auto* a = static_cast<NSArray*>(self);
    std::string s = "(\n";
    for (size_t i = 0; i < a->items_.size(); ++i) {
        s += "    " + ns::describe(a->items_[i].get());
        s += i + 1 < a->items_.size() ? ",\n" : "\n";
    }
    return objc::autoreleased(NSString::string(s + ")"));
}
static unsigned long array_count(id self, SEL) { return static_cast<NSArray*>(self)->count(); }
static id array_objectAtIndex(id self, SEL, unsigned long i) { return static_cast<NSArray*>(self)->objectAtIndex(i); }

MV_OBJC_IMPLEMENT(NSArray, NSObject, [](Class c) {
    objc::addFunction(c, "description", &array_description);
    objc::addFunction(c, "count", &array_count);
    objc::addFunction(c, "objectAtIndex:", &array_objectAtIndex);
})

NSMutableArrayRef NSMutableArray::array() { return objc::make<NSMutableArray>(); }
// Null is ignored, as in arrayWithObjects, so the list gains no empty slot.
void NSMutableArray::addObject(id obj) {
    if (obj) items_.emplace_back(static_cast<NSObject*>(obj));
}
void NSMutableArray::insertObject(id obj, unsigned long index) {
    if (!obj) return;
    // An index past the end appends: 9 in a list of 3 inserts at 3.
    if (index > items_.size()) index = items_.size();
    items_.insert(items_.begin() + static_cast<long>(index), objc::strong<NSObject>(static_cast<NSObject*>(obj)));
}
void NSMutableArray::removeObjectAtIndex(unsigned long index) {
    // An index out of range is ignored here, unlike in objectAtIndex, which aborts.
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<long>(index));
}
// Removes each object equal to obj, not just the first or the identical one.
void NSMutableArray::removeObject(id obj) {
    std::erase_if(items_, [&](const objc::strong<NSObject>& o) { return objectsEqual(o.get(), obj); });
}
void NSMutableArray::addObjectsFromArray(const NSArray* other) {
    if (other) items_.insert(items_.end(), other->items_.begin(), other->items_.end());
}

// Registers no selectors of its own; count, objectAtIndex: and description are inherited from
// NSArray.
MV_OBJC_IMPLEMENT(NSMutableArray, NSArray, [](Class) {})

// ---- NSDictionary ---------------------------------------------------------------

NSDictionaryRef NSDictionary::dictionary() { return objc::make<NSDictionary>(); }

// Position of the key in entries_, or -1. String keys take the text lookup, which can use the
// index; other keys are compared one by one through objectsEqual.
long NSDictionary::find(id key) const {
    if (!key) return -1;
    if (auto* s = objc::cast<NSString>(key)) return find(std::string_view(s->utf8_));
    for (size_t i = 0; i < entries_.size(); ++i)
        if (objectsEqual(entries_[i].first.get(), key)) return static_cast<long>(i);
    return -1;
}

// Dictionaries of up to 8 entries are scanned directly; larger ones build index_ on the first
// lookup and use it afterwards, so even a const lookup can write index_ and indexed_. Positions in
// the index must match entries_, which is why the methods that erase an entry call entriesChanged.
long NSDictionary::find(std::string_view key) const {
    Class stringClass = NSString::class_();
    // Gives the key's text, or null for a key that is no string, which the scan and the index then
    // pass over.
    auto keyText = [&](size_t i) -> const std::string* {
        NSObject* k = entries_[i].first.get();
        return objc::isSubclass(k->isa, stringClass) ? &static_cast<NSString*>(static_cast<objc_object*>(k))->utf8_
                                                     : nullptr;
    };
    if (entries_.size() <= 8) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (const std::string* t = keyText(i); t && *t == key) return static_cast<long>(i);
        return -1;
    }
    if (!indexed_) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (const std::string* t = keyText(i)) index_.emplace(*t, i);  // the first of equal keys wins
        indexed_ = true;
    }
    auto it = index_.find(key);
    return it == index_.end() ? -1 : static_cast<long>(it->second);
}

// Null means the key is absent; a pointer that is returned is borrowed from the dictionary.
id NSDictionary::objectForKey(id key) const {
    long i = find(key);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].second.get();
}

id NSDictionary::objectForKey(std::string_view key) const {
    long i = find(key);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].second.get();
}

NSArrayRef NSDictionary::allKeys() const {
    auto a = objc::make<NSArray>();
    for (auto& e : entries_) a->items_.push_back(e.first);
    return a;
}

// Copies only the entries: keys and values are shared, and the index is not carried over.
NSMutableDictionaryRef NSDictionary::mutableCopy() const {
    auto d = objc::make<NSMutableDictionary>();
    d->entries_ = entries_;
    return d;
}

// Rebuilds dictionaries and arrays as mutable ones at each level and shares other objects. A
// dictionary goes through mutableDeepCopy, which calls back here for its values, so an array
// inside a dictionary inside an array is copied too.
static objc::strong<NSObject> deepMutable(NSObject* o) {
    if (auto* d = objc::cast<NSDictionary>(o)) return objc::strong<NSObject>(d->mutableDeepCopy());
    if (auto* a = objc::cast<NSArray>(o)) {
        auto m = objc::make<NSMutableArray>();
        for (auto& item : a->items_) m->items_.push_back(deepMutable(item.get()));
        return objc::strong<NSObject>(m);
    }
    return objc::strong<NSObject>(o);
}

// Keys are shared with the source; only the values go through deepMutable. Appending straight to
// entries_ keeps the order and skips the key lookup of setObject.
NSMutableDictionaryRef NSDictionary::mutableDeepCopy() const {
    auto d = objc::make<NSMutableDictionary>();
    for (auto& e : entries_) d->entries_.emplace_back(e.first, deepMutable(e.second.get()));
    return d;
}

// Indents the lines after the first, which already follows "key = ". For a nested dictionary this
// moves its closing brace in by four spaces, level with the key that holds it.
static std::string indentLines(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

static NSString* dictionary_description(id self, SEL) {
    auto* d = static_cast<NSDictionary*>(self);
    std::string s = "{\n";
    for (auto& e : d->entries_)
        s += "    " + ns::describe(e.first.get()) + " = " + indentLines(ns::describe(e.second.get())) + ";\n";
    return objc::autoreleased(NSString::string(s + "}"));
}
static unsigned long dictionary_count(id self, SEL) { return static_cast<NSDictionary*>(self)->count(); }
static id dictionary_objectForKey(id self, SEL, id key) { return static_cast<NSDictionary*>(self)->objectForKey(key); }

MV_OBJC_IMPLEMENT(NSDictionary, NSObject, [](Class c) {
    objc::addFunction(c, "description", &dictionary_description);
    objc::addFunction(c, "count", &dictionary_count);
    objc::addFunction(c, "objectForKey:", &dictionary_objectForKey);
})

NSMutableDictionaryRef NSMutableDictionary::dictionary() { return objc::make<NSMutableDictionary>(); }

// Sets, replaces or removes: a null value removes the key, and a null key is ignored. Replacing
// keeps the stored key and its position, so the index stays valid; a new key goes to the end.
void NSMutableDictionary::setObject(id value, id key) {
    if (!key) return;
    long i = find(key);
    if (!value) {
        if (i >= 0) {
            entries_.erase(entries_.begin() + i);
            // Erasing moved the later entries down by one, so positions stored in index_ would no
            // longer fit.
            entriesChanged();
        }
        return;
    }
    // Holds the new value before the old one is released, in case the old one was keeping it
    // alive.
    objc::strong<NSObject> v(static_cast<NSObject*>(value));
    if (i >= 0) {
        entries_[static_cast<size_t>(i)].second = v;
        return;
    }
    // Keys are copied, as the platform does, so a later change of the key cannot reorder us.
    id keyCopy = class_respondsToSelector(key->isa, "copy"_sel) ? objc::send<id>(key, "copy"_sel) : objc_retain(key);
    // Both the copy and objc_retain give a reference we already own; adopt takes it over without a
    // second retain, which would leak the key.
    entries_.emplace_back(objc::strong<NSObject>::adopt(static_cast<NSObject*>(keyCopy)), v);
    // An index, when there is one, learns the new key; building a large dictionary stays linear.
    if (indexed_) {
        // Keys that are no strings stay out of the index, since find looks them up by scanning.
        if (auto* k = objc::cast<NSString>(entries_.back().first.get()))
            index_.emplace(std::string_view(k->utf8_), entries_.size() - 1);
    }
}

// Wraps the text in a temporary NSString that lives until the inner call returns; by then a new
// entry holds its own reference to the key.
void NSMutableDictionary::setObject(id value, std::string_view key) {
    setObject(value, reinterpret_cast<id>(NSString::string(std::string(key)).get()));
}

void NSMutableDictionary::removeObjectForKey(id key) {
    long i = find(key);
    if (i >= 0) {
        entries_.erase(entries_.begin() + i);
        entriesChanged();
    }
}

static void mdict_setObjectForKey(id self, SEL, id value, id key) {
    static_cast<NSMutableDictionary*>(self)->setObject(value, key);
}

MV_OBJC_IMPLEMENT(NSMutableDictionary, NSDictionary,
                  [](Class c) { objc::addFunction(c, "setObject:forKey:", &mdict_setObjectForKey); })

// ---- registration -------------------------------------------------------------

namespace {
// Its single static object runs the constructor during static initialisation, which installs the
// fallback description and touches the Foundation classes without an explicit setup call.
struct RegisterFoundation {
    RegisterFoundation() {
        // "@@:" is the Objective-C type encoding for a method that returns an object and takes
        // only self and the selector.
        class_addMethod(NSObject::class_(), "description"_sel, reinterpret_cast<IMP>(&object_description), "@@:");
        (void)NSString::class_();
        (void)NSNumber::class_();
        (void)NSData::class_();
        (void)NSDate::class_();
        (void)NSArray::class_();
        (void)NSMutableArray::class_();
        (void)NSDictionary::class_();
        (void)NSMutableDictionary::class_();
    }
} registerFoundation;
}  // namespace
