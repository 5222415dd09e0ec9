#pragma once
// The codec reports through the platform's one result type.
#include <plat/Result.h>

namespace plat::plist {
using plat::Error;
using plat::Result;
}  // namespace plat::plist
