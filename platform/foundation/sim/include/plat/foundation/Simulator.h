// What the simulator's hosts and tests read of Foundation beyond the platform's
// own interface: the log, the parse memo's work, the device's notification
// journal, and where data came from.
#pragma once

#include <Foundation/Foundation.h>
#include <plat/SharedBytes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat::foundation {

// Lines this process logged since it started, oldest first.
std::vector<std::string> loggedLines();

// Property-list parses this process ran (not those the memo answered).
uint64_t propertyListParseCount();
// Property-list files whose bytes this process read for a dictionary: those whose
// identity did not already say they were unchanged.
uint64_t propertyListReadCount();
// A property-list file whose last change is older than this when it is read is
// known unchanged afterwards by its identity alone (PropertyListMemo.h).
inline constexpr int64_t kPropertyListSettledAfterNs = 2'000'000'000;

// Observer entries the notification centres have looked at to remove observers,
// in all: a figure that grows with the entries removed, not with those kept.
uint64_t observerEntriesVisited();

// Posts of `name` on the current device so far, by every process, from the journal.
size_t darwinPostCount(const std::string& name);

// The device path that `data` was read from (dataWithContentsOfFile:), else nothing.
NSString* sourcePathOf(const NSData* data);
// The bytes behind `data`, shared: what a decoder keeps instead of a copy.
std::shared_ptr<const plat::SharedBytes> sharedBytesOf(const NSData* data);

}  // namespace plat::foundation
