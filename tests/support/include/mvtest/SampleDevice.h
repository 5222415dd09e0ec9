// The sample device the build made once with `morvane-sim create --sample`
// (SAMPLE_DEVICE), copied for a test: the same files as a fresh `create --sample`
// there, in a fraction of its time. A suite that links mv_test_sample depends on
// mv_sample_device.
#pragma once

#include <filesystem>
#include <string>

namespace mvtest {

// Copies the sample device to `to` (made anew); empty on success, else why not.
inline std::string copySampleDevice(const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::create_directories(to.parent_path(), ec);
    fs::copy(SAMPLE_DEVICE, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return "cannot copy the sample device " SAMPLE_DEVICE " to " + to.string() + ": " + ec.message();
    return {};
}

}  // namespace mvtest
