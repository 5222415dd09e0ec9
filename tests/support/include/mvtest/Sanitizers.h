// Whether this program runs under AddressSanitizer, as GCC and clang each say it:
// MV_ADDRESS_SANITIZER is 1 or 0.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define MV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef MV_ADDRESS_SANITIZER
#define MV_ADDRESS_SANITIZER 0
#endif
