/*
 * Converts property-list values to Foundation objects and back, each way by recursion through the
 * containers. Going to objects, one flag decides at every level whether containers are mutable.
 * Going back, a single item that has no property-list form makes the whole result nothing, so a
 * caller gets either a complete value or none.
 */
#include "PropertyListObjects.h"

namespace ns::detail {

using plat::plist::Value;

objc::strong<NSObject> toObject(const Value& v, bool mutableContainers) {
    using T = Value::Type;
    switch (v.type()) {
        case T::Boolean:
            return objc::strong<NSObject>(NSNumber::numberWithBool(*v.getIf<bool>()));
        case T::Integer: {
            // A signed 64-bit integer ends at 9223372036854775807, so a value marked bigUnsigned
            // takes the unsigned path; 18446744073709551615 would read as -1 if taken as signed.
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
            // The value counts from 2001 and the factory from 1970; 978307200 is the 11323 days
            // between them times 86400 seconds. A stored 0 thus becomes 1 January 2001, 00:00 UTC.
            return objc::strong<NSObject>(
                NSDate::dateWithTimeIntervalSince1970(v.getIf<plat::plist::Date>()->secondsSince2001 + 978307200.0));
        case T::Array: {
            std::vector<objc::strong<NSObject>> items;
            for (auto& item : *v.getIf<plat::plist::Array>()) items.push_back(toObject(item, mutableContainers));
            if (!mutableContainers) return objc::strong<NSObject>(NSArray::arrayWithObjects(std::move(items)));
            auto a = NSMutableArray::array();
            for (auto& item : items) a->addObject(item);
            return objc::strong<NSObject>(a);
        }
        case T::Dictionary: {
            std::vector<NSDictionary::Entry> entries;
            for (auto& [k, item] : *v.getIf<plat::plist::Dictionary>())
                entries.emplace_back(objc::strong<NSObject>(NSString::string(k)), toObject(item, mutableContainers));
            return mutableContainers
                       ? objc::strong<NSObject>(NSMutableDictionary::dictionaryWithEntries(std::move(entries)))
                       : objc::strong<NSObject>(NSDictionary::dictionaryWithEntries(std::move(entries)));
        }
    }
    return nullptr;
}

namespace {
std::optional<Value> toValueAt(id obj, int depth) {
    // The outermost object has depth 0, so an object at depth 512 is still taken and one at 513 is
    // refused. An array that contains itself reaches that depth, and the refusal then passes up
    // through each level without trying further items.
    if (!obj || depth > 512) return std::nullopt;
    if (auto* s = objc::cast<NSString>(obj)) return Value(s->str());
    if (auto* n = objc::cast<NSNumber>(obj)) {
        // The number's kind is kept, so a true made with numberWithBool comes back as a Boolean
        // and not as the integer 1.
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
        for (auto& item : *a) {
            auto v = toValueAt(item.get(), depth + 1);
            if (!v) return std::nullopt;
            out.push_back(std::move(*v));
        }
        return Value(std::move(out));
    }
    if (auto* d = objc::cast<NSDictionary>(obj)) {
        std::vector<plat::plist::Dictionary::Entry> out;
        out.reserve(d->entries().size());
        for (auto& [k, item] : d->entries()) {
            auto* key = objc::cast<NSString>(k.get());
            auto v = toValueAt(item.get(), depth + 1);
            // Keys must be strings: a single NSNumber key refuses the whole dictionary and every
            // container around it.
            if (!key || !v) return std::nullopt;
            out.emplace_back(key->str(), std::move(*v));
        }
        return Value(plat::plist::Dictionary::fromEntries(std::move(out)));
    }
    return std::nullopt;
}
}  // namespace

std::optional<Value> toValue(id object) { return toValueAt(object, 0); }

}  // namespace ns::detail
