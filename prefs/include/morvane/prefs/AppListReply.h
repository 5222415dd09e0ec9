// The client's reading of one received reply, apart from the exchange so that it
// can be fed any bytes (fuzzing, tests).
#pragma once

#include <Foundation/Foundation.h>
#include <morvane/LMMessage.h>

namespace morvane::prefs {

// Locates the payload of the reply in `buffer` (kLMReceiveBufferSize bytes),
// decodes it, and releases its out-of-line region. Nothing for an empty payload,
// one that does not decode, or a descriptor the kernel did not make.
objc::strong<NSObject> readAppListReply(LMMessage* reply);

}  // namespace morvane::prefs
