#pragma once

#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>

enum NSPropertyListFormat : unsigned long {
    NSPropertyListOpenStepFormat = 1,
    NSPropertyListXMLFormat_v1_0 = 100,
    NSPropertyListBinaryFormat_v1_0 = 200,
};

enum NSPropertyListMutabilityOptions : unsigned long {
    NSPropertyListImmutable = 0,
    NSPropertyListMutableContainers = 1,
    NSPropertyListMutableContainersAndLeaves = 2,
};

class NSPropertyListSerialization : public NSObject {
    MV_OBJC_CLASS(NSPropertyListSerialization)
public:
    // Nothing when the object holds something a property list cannot.
    static NSDataRef dataWithPropertyList(id plist, NSPropertyListFormat format, unsigned long options);
    // Nothing for data that is not a property list.
    static objc::strong<NSObject> propertyListWithData(const NSData* data, unsigned long options,
                                                       NSPropertyListFormat* format);
};
