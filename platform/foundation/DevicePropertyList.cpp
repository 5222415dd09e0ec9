/*
 * Reads a device file under the caller's size limit and parses its bytes as a property list.
 */
#include <plat/device/FileSystem.h>
#include <plat/plist/Codec.h>

namespace plat::device {

Result<plist::Value> readPropertyList(std::string_view devicePath, size_t maxBytes) {
    const std::vector<uint8_t> bytes = MV_TRY(readFile(devicePath, maxBytes));
    return plist::parse(std::span<const uint8_t>(bytes));
}

}  // namespace plat::device
