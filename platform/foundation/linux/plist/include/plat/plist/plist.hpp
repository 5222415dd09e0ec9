#pragma once
// Everything of the plist codec: value type, readers and writers, files, memo.

#include "plat/plist/codec.hpp"
#include "plat/plist/file.hpp"
#include "plat/plist/memo.hpp"
#include "plat/plist/result.hpp"
#include "plat/plist/value.hpp"
