// Bytes, and the files they come from.
#include <Foundation/Foundation.h>
#include <plat/Device.h>
#include <plat/foundation/Simulator.h>

#include <cstdio>

// Reads sourcePath_ for the free function sourcePathOf, which is not a member of NSData.
struct FoundationInternals {
    static NSString* sourcePath(const NSData* data) { return data->sourcePath_.get(); }
};

NSDataRef NSData::dataWithBytes(const void* bytes, size_t length) {
    auto d = objc::make<NSData>();
    // A null pointer or a zero length gives an empty object, not null. The bytes are copied, so
    // the caller may free its buffer afterwards.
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

NSDataRef NSData::dataWithContentsOfFile(const NSString* path) {
    if (!path) return nullptr;
    auto bytes = plat::device::readFile(path->str());
    if (!bytes) return nullptr;
    auto d = dataWithVector(std::move(*bytes));
    // Of the three factories here, only this one records a path; for data made by the other two,
    // sourcePathOf has none to return.
    d->sourcePath_ = NSString::string(path->str());
    return d;
}

bool NSData::writeToFile(const NSString* path, bool atomically) const {
    if (!path) return false;
    return (atomically ? plat::device::writeFileAtomic(path->str(), bytes_)
                       : plat::device::writeFileInPlace(path->str(), bytes_))
        .ok();
}

NSString* plat::foundation::sourcePathOf(const NSData* data) {
    return data ? FoundationInternals::sourcePath(data) : nullptr;
}

static NSString* data_description(id self, SEL) {
    auto* d = static_cast<NSData*>(self);
    std::string s = "{length = " + std::to_string(d->length()) + ", bytes = 0x";
    // Room for two hex digits and the terminating zero.
    char hex[3];
    // At most 24 bytes are printed, with dots for the rest; the bytes 01 02 ff give {length = 3,
    // bytes = 0x0102ff}.
    for (size_t i = 0; i < d->length() && i < 24; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", d->bytes()[i]);
        s += hex;
    }
    if (d->length() > 24) s += "...";
    return objc::autoreleased(NSString::string(s + "}"));
}
// Returns the same object with one more retain, which gives the caller the ownership that copy
// promises without duplicating the bytes.
static id data_copy(id self, SEL) { return objc_retain(self); }

MV_OBJC_IMPLEMENT(NSData, NSObject, [](Class c) {
    objc::addFunction(c, "description", &data_description);
    objc::addFunction(c, "copy", &data_copy);
    objc::addMethod<&NSData::length>(c, "length");
})

namespace {
struct RegisterData {
    RegisterData() { (void)NSData::class_(); }
} registerData;
}  // namespace
