// Text for the kernel's return codes.
#pragma once

#include <mach/kern_return.h>

typedef kern_return_t mach_error_t;

#ifdef __cplusplus
extern "C" {
#endif

// A short description of `error_value`, as the system's tools print it.
const char* mach_error_string(mach_error_t error_value);

#ifdef __cplusplus
}
#endif
