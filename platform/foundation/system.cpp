// Property lists, the file manager, class names, the log and the Darwin notify centre.
#include <Foundation/Foundation.h>
#include <platform/device.h>
#include <plat/plist/codec.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

// ---- property lists: neutral values <-> objects ------------------------------------

namespace {

using plat::plist::Value;

// Builds the object tree for a parsed value by recursion. The mutable flag is passed down to every
// level, so it decides the class of each nested array and dictionary; numbers, strings, data and
// dates come out the same either way.
objc::strong<NSObject> toObject(const Value& v, bool mutableContainers) {
    using T = Value::Type;
    switch (v.type()) {
        case T::Boolean:
            return objc::strong<NSObject>(NSNumber::numberWithBool(*v.getIf<bool>()));
        case T::Integer: {
            // An integer marked bigUnsigned takes the unsigned constructor, because a 64-bit
            // signed number ends at 9223372036854775807 and a value such as 18446744073709551615
            // would not fit.
            auto i = *v.getIf<plat::plist::Integer>();
            return objc::strong<NSObject>(i.bigUnsigned ? NSNumber::numberWithUnsignedInteger(i.asUnsigned())
                                                        : NSNumber::numberWithInteger(i.value));
        }
        case T::Real:
            return objc::strong<NSObject>(NSNumber::numberWithDouble(*v.getIf<double>()));
        case T::String:
            return objc::strong<NSObject>(NSString::string(*v.getIf<std::string>()));
        case T::Data:
            return objc::strong<NSObject>(NSData::dataWithVector(v.getIf<plat::plist::Data>()->bytes));
        case T::Date:
            // The parsed date counts from 2001 while this constructor counts from 1970, and
            // 978307200 is the 11323 days between them in seconds. A stored 0 thus becomes
            // 978307200, and a stored 60 becomes 978307260.
            return objc::strong<NSObject>(
                NSDate::dateWithTimeIntervalSince1970(v.getIf<plat::plist::Date>()->secondsSince2001 + 978307200.0));
        case T::Array: {
            objc::strong<NSArray> a =
                mutableContainers ? objc::strong<NSArray>(objc::make<NSMutableArray>()) : objc::make<NSArray>();
            // Items go straight into the storage, which is how the immutable class can be filled
            // too: nobody else holds the array yet.
            for (auto& item : *v.getIf<plat::plist::Array>()) a->items_.push_back(toObject(item, mutableContainers));
            return objc::strong<NSObject>(a);
        }
        case T::Dictionary: {
            objc::strong<NSDictionary> d = mutableContainers
                                               ? objc::strong<NSDictionary>(objc::make<NSMutableDictionary>())
                                               : objc::make<NSDictionary>();
            for (auto& [k, item] : *v.getIf<plat::plist::Dictionary>())
                d->entries_.emplace_back(objc::strong<NSObject>(NSString::string(k)),
                                         toObject(item, mutableContainers));
            return objc::strong<NSObject>(d);
        }
    }
    return nullptr;
}

// Nothing when the object graph holds what a property list cannot (or a cycle).
std::optional<Value> toValue(id obj, int depth = 0) {
    // The root has depth 0 and anything at depth 513 is refused, so a container that holds itself
    // ends here instead of exhausting the stack. One refusal travels up through every caller: the
    // whole conversion fails and no partial value is returned.
    if (!obj || depth > 512) return std::nullopt;
    if (auto* s = objc::cast<NSString>(obj)) return Value(s->str());
    if (auto* n = objc::cast<NSNumber>(obj)) {
        // The kind the number was made with picks the property-list type, so a true stays a
        // boolean and does not turn into the integer 1, and 2.0 stays a real.
        switch (n->kind()) {
            case NSNumber::Kind::Bool:
                return Value(n->boolValue());
            case NSNumber::Kind::Signed:
                return Value(static_cast<int64_t>(n->longLongValue()));
            case NSNumber::Kind::Unsigned:
                return Value(plat::plist::Integer::fromUnsigned(n->unsignedLongLongValue()));
            case NSNumber::Kind::Real:
                return Value(n->doubleValue());
        }
    }
    if (auto* d = objc::cast<NSData>(obj)) return Value::data(d->vec());
    if (auto* dt = objc::cast<NSDate>(obj)) return Value::date(dt->timeIntervalSinceReferenceDate());
    if (auto* a = objc::cast<NSArray>(obj)) {
        plat::plist::Array out;
        for (auto& item : a->items()) {
            auto v = toValue(item.get(), depth + 1);
            if (!v) return std::nullopt;
            out.push_back(std::move(*v));
        }
        return Value(std::move(out));
    }
    if (auto* d = objc::cast<NSDictionary>(obj)) {
        std::vector<plat::plist::Dictionary::Entry> out;
        out.reserve(d->entries().size());
        for (auto& [k, item] : d->entries()) {
            // Only string keys can be written. A single key of another class, for example an
            // NSNumber, fails the whole dictionary instead of being dropped.
            auto* key = objc::cast<NSString>(k.get());
            auto v = toValue(item.get(), depth + 1);
            if (!key || !v) return std::nullopt;
            out.emplace_back(key->str(), std::move(*v));
        }
        return Value(plat::plist::Dictionary::fromEntries(std::move(out)));
    }
    return std::nullopt;
}

// The settings file is read afresh at every decision; parsing the same bytes
// again would be wasted work. Equal bytes (compared in full) give the same
// immutable dictionary a fresh parse would give.
struct MemoEntry {
    // The path as the caller spelled it: two spellings of one file get an entry each. For one
    // spelling there is at most one entry, since a stale one is erased before its successor is
    // added.
    std::string path;
    // An own copy of the file's bytes, because the read buffer is overwritten by the thread's next
    // read.
    std::vector<uint8_t> bytes;
    // Handed out to every caller whose read matches, so it must not be changed once it is stored.
    objc::strong<NSDictionary> dict;
};
// Guards the memo list and stays held during a parse, so two threads that read the same new bytes
// do not both parse them.
std::mutex g_memoLock;
std::vector<MemoEntry>& memo() {
    // Allocated once and never deleted, so that code running while the process's statics are
    // destroyed can still use it.
    static auto* m = new std::vector<MemoEntry>;
    return *m;
}
constexpr size_t kMemoEntries = 8;
// Atomic so that the count can be read without the memo's lock. It is only a tally and orders no
// other data, hence the relaxed increment.
std::atomic<uint64_t> g_parses{0};

// Gives null both for bytes that do not parse and for a list whose root is not a dictionary. The
// attempt is counted before the parse, so failures count as well. The root check is what makes the
// cast at the end valid.
objc::strong<NSDictionary> parseDictionary(std::span<const uint8_t> bytes, bool mutableContainers) {
    g_parses.fetch_add(1, std::memory_order_relaxed);
    auto parsed = plat::plist::parse(bytes);
    if (!parsed || !parsed->isDictionary()) return nullptr;
    auto obj = toObject(*parsed, mutableContainers);
    return objc::strong<NSDictionary>(static_cast<NSDictionary*>(static_cast<objc_object*>(obj.get())));
}

}  // namespace

namespace ns {
uint64_t propertyListParseCount() { return g_parses.load(); }
}  // namespace ns

NSDictionaryRef NSDictionary::dictionaryWithContentsOfFile(const NSString* path) {
    if (!path) return nullptr;
    // The bytes are read afresh every time, into a buffer kept between reads.
    thread_local std::vector<uint8_t> buffer;
    size_t length = 0;
    if (!plat::device::readFileInto(path->str(), buffer, length, plat::plist::limits::kMaxInputBytes)) return nullptr;
    // The span must use the length of this read and not the buffer's size: the buffer keeps its
    // room between calls, so it can still be larger after a long file was followed by a short one.
    std::span<const uint8_t> bytes(buffer.data(), length);
    std::lock_guard g(g_memoLock);
    auto& entries = memo();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->path != path->str()) continue;
        // The sizes are compared first, so memcmp runs only over equally long blocks. A hit
        // returns the stored object itself, and leaves the entry's place in the list as it was.
        if (it->bytes.size() == length && std::memcmp(it->bytes.data(), bytes.data(), length) == 0) return it->dict;
        // The file has changed, so the old entry goes before the new bytes are parsed; if they
        // fail to parse, no outdated dictionary stays behind. The loop must end here because the
        // erase invalidates its iterator.
        entries.erase(it);
        break;
    }
    auto dict = parseDictionary(bytes, false);
    // Failures are not remembered: a broken file is parsed again at each read until its contents
    // are good.
    if (!dict) return nullptr;
    // New entries join at the back, so the front is the one added longest ago, however often it
    // was hit. With eight paths stored, a ninth pushes out the first.
    if (entries.size() >= kMemoEntries) entries.erase(entries.begin());
    entries.push_back(MemoEntry{path->str(), std::vector<uint8_t>(bytes.begin(), bytes.end()), dict});
    return dict;
}

NSMutableDictionaryRef NSMutableDictionary::dictionaryWithContentsOfFile(const NSString* path) {
    auto shared = NSDictionary::dictionaryWithContentsOfFile(path);
    // The memo's dictionary is shared, so a caller who wants to edit gets a deep copy; edits to
    // the shared one would show up in later reads of the same bytes.
    return shared ? shared->mutableDeepCopy() : nullptr;
}

bool NSDictionary::writeToFile(const NSString* path, bool atomically) const {
    if (!path) return false;
    auto v = toValue(const_cast<NSDictionary*>(this));
    // The conversion comes before any file access, so a dictionary that cannot be expressed leaves
    // the file on disk as it was.
    if (!v) return false;
    std::string xml = plat::plist::toXML(*v);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    return atomically ? plat::device::writeFileAtomic(path->str(), bytes)
                      : plat::device::writeFileInPlace(path->str(), bytes);
}

NSDataRef NSPropertyListSerialization::dataWithPropertyList(id plist, NSPropertyListFormat format, unsigned long) {
    auto v = toValue(plist);
    if (!v) return nullptr;
    if (format == NSPropertyListBinaryFormat_v1_0) return NSData::dataWithVector(plat::plist::toBinary(*v));
    if (format == NSPropertyListXMLFormat_v1_0) {
        std::string xml = plat::plist::toXML(*v);
        return NSData::dataWithBytes(xml.data(), xml.size());
    }
    return nullptr;
}

objc::strong<NSObject> NSPropertyListSerialization::propertyListWithData(const NSData* data, unsigned long options,
                                                                         NSPropertyListFormat* format) {
    if (!data) return nullptr;
    // Parses directly, past the memo and its parse count, and accepts a root of any type, not just
    // a dictionary.
    auto parsed = plat::plist::parse(std::span<const uint8_t>(data->bytes(), data->length()));
    if (!parsed) return nullptr;
    if (format) {
        // The length test keeps memcmp inside the data. Whatever parsed without the binary
        // signature is reported as XML; when parsing fails, the caller's format is left unwritten.
        bool binary = data->length() >= 6 && std::memcmp(data->bytes(), "bplist", 6) == 0;
        *format = binary ? NSPropertyListBinaryFormat_v1_0 : NSPropertyListXMLFormat_v1_0;
    }
    // Any option other than immutable gives mutable containers, while the strings and other leaves
    // are built as usual.
    return toObject(*parsed, options != NSPropertyListImmutable);
}

MV_OBJC_IMPLEMENT(NSPropertyListSerialization, NSObject, [](Class) {})

// ---- file manager ---------------------------------------------------------------

NSFileManager* NSFileManager::defaultManager() {
    static NSFileManager* shared = objc::make<NSFileManager>().release();
    return shared;
}

bool NSFileManager::fileExistsAtPath(const NSString* path) const { return path && plat::device::exists(path->str()); }

bool NSFileManager::fileExistsAtPath(const NSString* path, bool* isDirectory) const {
    if (!path || !plat::device::exists(path->str())) return false;
    // Written only for a path that exists; for a missing one the caller's variable keeps its
    // earlier value.
    if (isDirectory) *isDirectory = plat::device::isDirectory(path->str());
    return true;
}

NSArrayRef NSFileManager::contentsOfDirectoryAtPath(const NSString* path) const {
    if (!path) return nullptr;
    auto names = plat::device::listDirectory(path->str());
    // Null means the folder could not be listed, whereas an empty folder gives an empty array.
    if (!names) return nullptr;
    auto a = objc::make<NSArray>();
    for (auto& n : *names) a->items_.emplace_back(NSString::string(n));
    return a;
}

bool NSFileManager::createDirectoryAtPath(const NSString* path, bool) const {
    return path && plat::device::makeDirectories(path->str());
}

static bool fm_fileExists(id self, SEL, NSString* path) {
    return static_cast<NSFileManager*>(self)->fileExistsAtPath(path);
}
static id fm_default(id, SEL) { return NSFileManager::defaultManager(); }

MV_OBJC_IMPLEMENT(NSFileManager, NSObject, [](Class c) {
    objc::addFunction(c, "fileExistsAtPath:", &fm_fileExists);
    // A class method belongs to the metaclass, which is what object_getClass returns for a class;
    // added to the class itself it would answer instances only.
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "defaultManager", &fm_default);
})

// ---- class names ----------------------------------------------------------------

Class NSClassFromString(const NSString* name) { return name ? objc_getClass(name->UTF8String()) : nullptr; }
NSStringRef NSStringFromClass(Class cls) { return cls ? NSString::string(class_getName(cls)) : nullptr; }
NSStringRef NSStringFromSelector(SEL sel) { return sel ? NSString::string(sel_getName(sel)) : nullptr; }

// ---- log ------------------------------------------------------------------------

namespace {
// Guards the kept lines and the process name, and is held through the file append, so lines of
// this process reach the file in the order in which they were kept.
std::mutex g_logLock;
std::vector<std::string>& logged() {
    static auto* v = new std::vector<std::string>;
    return *v;
}
std::string& procName() {
    static auto* n = new std::string("process");
    return *n;
}

bool appendLine(const std::string& hostFile, const std::string& line) {
    int fd = ::open(hostFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // One write per line keeps lines of concurrent processes whole.
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    // A short write counts as a failure and the rest is not retried, since a second write could
    // land after another process's line.
    return ok;
}

std::string simFile(const char* name) {
    std::string dir = plat::device::simulatorDirectory();
    if (dir.empty()) return {};
    // The result is ignored because the folder usually exists already; if it could not be made,
    // opening the file fails instead. Without a device the name is empty and callers skip the
    // file.
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}
}  // namespace

void ns::setProcessName(const std::string& name) {
    std::lock_guard g(g_logLock);
    procName() = name;
}
const std::string& ns::processName() { return procName(); }

void ns::logLine(const std::string& text) {
    std::string line = text;
    // Newlines become spaces so that one call makes exactly one line: "a\nb" from process 42 named
    // "process" is recorded as "process[42]: a b".
    for (char& c : line)
        if (c == '\n') c = ' ';
    std::lock_guard g(g_logLock);
    // Kept in memory without the process prefix, and also when there is no device to write a log
    // to.
    logged().push_back(line);
    std::string record = procName() + "[" + std::to_string(getpid()) + "]: " + line + "\n";
    if (std::string f = simFile("system.log"); !f.empty()) appendLine(f, record);
    if (std::getenv("SIM_LOG_STDERR")) std::fputs(record.c_str(), stderr);
}

std::vector<std::string> ns::loggedLines() {
    std::lock_guard g(g_logLock);
    return logged();
}

// ---- Darwin notify centre ---------------------------------------------------------

struct __CFNotificationCenter {
    struct Observer {
        const void* observer;
        CFNotificationCallback callback;
        std::string name;
    };
    std::mutex m;
    std::vector<Observer> observers;
};

CFNotificationCenterRef CFNotificationCenterGetDarwinNotifyCenter() {
    static auto* center = new __CFNotificationCenter;
    return center;
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name, const void*,
                                          CFDictionaryRef, bool) {
    if (!center || !name) return;
    // The journal is how other processes of the device observe the post.
    if (std::string f = simFile("notifications.log"); !f.empty()) appendLine(f, name->str() + "\n");
    // Matching observers are copied under the lock and called after its release. A callback may
    // therefore add or remove observers, which would deadlock on this non-recursive mutex
    // otherwise; such changes take effect from the next post.
    std::vector<__CFNotificationCenter::Observer> targets;
    {
        std::lock_guard g(center->m);
        for (auto& o : center->observers)
            if (o.name == name->str()) targets.push_back(o);
    }
    // Darwin notifications carry neither object nor user information.
    for (auto& o : targets) o.callback(center, const_cast<void*>(o.observer), name, nullptr, nullptr);
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callback, CFStringRef name, const void*,
                                     CFNotificationSuspensionBehavior) {
    if (!center || !callback || !name) return;
    std::lock_guard g(center->m);
    // Duplicates are not filtered: an observer added twice for one name is called twice per post.
    // The name is copied, while the observer pointer is only stored, compared and passed back to
    // the callback.
    center->observers.push_back({observer, callback, name->str()});
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer) {
    if (!center) return;
    std::lock_guard g(center->m);
    // Matches on the pointer alone, so the observer's registrations for all names go at once.
    std::erase_if(center->observers, [&](auto& o) { return o.observer == observer; });
}

size_t ns::darwinPostCount(const std::string& name) {
    std::string f = simFile("notifications.log");
    if (f.empty()) return 0;
    FILE* fp = std::fopen(f.c_str(), "r");
    if (!fp) return 0;
    size_t count = 0;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, fp)) {
        std::string line = buf;
        // The newline is removed before the comparison, which is for equality and not for a
        // prefix: counting "a.b" does not count posts of "a.b.c".
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line == name) ++count;
    }
    std::fclose(fp);
    return count;
}

namespace {
// Its constructor runs during static initialisation and touches both classes, so that they need
// not wait for their first use from C++ code.
struct RegisterSystem {
    RegisterSystem() {
        (void)NSPropertyListSerialization::class_();
        (void)NSFileManager::class_();
    }
} registerSystem;
}  // namespace
