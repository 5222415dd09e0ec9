// Property lists from and to data, XML and binary, through the codec.
#include <Foundation/Foundation.h>
#include <plat/plist/Codec.h>

#include <cstring>

#include "PropertyListObjects.h"

// Null is returned when the object has no property list form or when the format is neither binary
// nor XML. The last argument is not read.
NSDataRef NSPropertyListSerialization::dataWithPropertyList(id plist, NSPropertyListFormat format, unsigned long) {
    auto v = ns::detail::toValue(plist);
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
    // The parser is not told a format; the one reported below is worked out from the leading
    // bytes.
    auto parsed = plat::plist::parse(std::span<const uint8_t>(data->bytes(), data->length()));
    if (!parsed) return nullptr;
    // Written only after a successful parse. The length test comes first so that memcmp does not
    // read past data shorter than six bytes.
    if (format) {
        bool binary = data->length() >= 6 && std::memcmp(data->bytes(), "bplist", 6) == 0;
        *format = binary ? NSPropertyListBinaryFormat_v1_0 : NSPropertyListXMLFormat_v1_0;
    }
    // Any option other than NSPropertyListImmutable passes true, so the different mutable options
    // are treated alike.
    return ns::detail::toObject(*parsed, options != NSPropertyListImmutable);
}

MV_OBJC_IMPLEMENT(NSPropertyListSerialization, NSObject, [](Class) {})

namespace {
struct RegisterPropertyList {
    RegisterPropertyList() { (void)NSPropertyListSerialization::class_(); }
} registerPropertyList;
}  // namespace
