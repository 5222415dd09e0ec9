// Bytes, and the files they come from.
#include <Foundation/Foundation.h>
#include <plat/device/FileSystem.h>
#include <plat/foundation/Simulator.h>

#include <plat/ImagePolicy.h>
#include <plat/SharedBytes.h>
#include <unistd.h>

#include <cstdio>
#include <span>

struct FoundationInternals {
    static NSString* sourcePath(const NSData* data) { return data->sourcePath_.get(); }
    static std::shared_ptr<const plat::SharedBytes> bytes(const NSData* data) {
        return std::static_pointer_cast<const plat::SharedBytes>(data->storage_);
    }
    static void set(NSData* data, std::shared_ptr<const plat::SharedBytes> bytes) {
        data->bytes_ = bytes->data();
        data->length_ = bytes->size();
        data->storage_ = std::move(bytes);
    }
};

NSDataRef NSData::dataWithBytes(const void* bytes, size_t length) {
    auto* b = static_cast<const uint8_t*>(bytes);
    return dataWithVector(bytes && length ? std::vector<uint8_t>(b, b + length) : std::vector<uint8_t>());
}

NSDataRef NSData::dataWithVector(std::vector<uint8_t> bytes) {
    auto d = objc::make<NSData>();
    FoundationInternals::set(d.get(), plat::SharedBytes::copyOf(std::move(bytes)));
    return d;
}

NSDataRef NSData::dataWithContentsOfFile(const NSString* path, NSDataReadingOptions options) {
    if (!path) return nullptr;
    if (!(options & (NSDataReadingMappedIfSafe | NSDataReadingMappedAlways))) return dataWithContentsOfFile(path);
    // Opened as every read of the device is (inside it, never blocking, a regular
    // file only); an empty file has nothing to map and is read as it is.
    struct stat st {};
    int fd = plat::device::openForReading(path->str(), &st);
    if (fd < 0) return nullptr;
    // A small file is cheaper read than mapped (a mapping costs its system calls
    // and a fault a page), and its copy is small: only larger files are mapped.
    std::shared_ptr<const plat::SharedBytes> bytes;
    if (size_t(st.st_size) >= plat::image_policy::kSmallestMappedFile || (options & NSDataReadingMappedAlways))
        bytes = plat::SharedBytes::mapFile(fd, plat::device::kMaxFileBytes);
    if (!bytes) bytes = plat::SharedBytes::readFile(fd, st, plat::device::kMaxFileBytes);
    ::close(fd);
    // A file that changed its size while it was read is read the plain way.
    if (!bytes) return dataWithContentsOfFile(path);
    auto d = objc::make<NSData>();
    FoundationInternals::set(d.get(), std::move(bytes));
    d->sourcePath_ = NSString::string(path->str());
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
    const std::span<const uint8_t> bytes(this->bytes(), length());
    return (atomically ? plat::device::writeFileAtomic(path->str(), bytes)
                       : plat::device::writeFileInPlace(path->str(), bytes))
        .ok();
}

NSString* plat::foundation::sourcePathOf(const NSData* data) {
    return data ? FoundationInternals::sourcePath(data) : nullptr;
}

std::shared_ptr<const plat::SharedBytes> plat::foundation::sharedBytesOf(const NSData* data) {
    if (!data) return nullptr;
    auto bytes = FoundationInternals::bytes(data);
    return bytes ? bytes : plat::SharedBytes::copyOf({});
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
