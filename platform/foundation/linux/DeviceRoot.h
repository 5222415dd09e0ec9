// Choosing the device: only the simulator environment does (Environment.cpp).
#pragma once

#include <plat/Result.h>

#include <string>

namespace plat::device::detail {

[[nodiscard]] Result<void> setRoot(const std::string& hostFolder);
void clearRoot();

}  // namespace plat::device::detail
