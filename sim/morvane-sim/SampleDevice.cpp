#include "SampleDevice.h"

#include "Device.h"

#include <plat/sim/Environment.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace simcli::theme {

namespace {

// A folder of this user's that nobody else can have made (or put a link in place of).
bool ownFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
    return true;
}

plat::Result<fs::path> cacheFolder() {
    using R = plat::Result<fs::path>;
    std::vector<fs::path> candidates;
    if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/')
        candidates.push_back(fs::path(c) / "morvane-sim");
    if (const char* h = std::getenv("HOME"); h && *h == '/') candidates.push_back(fs::path(h) / ".cache/morvane-sim");
    candidates.push_back(fs::temp_directory_path() / ("morvane-sim-cache-" + std::to_string(::getuid())));
    for (const fs::path& folder : candidates)
        if (ownFolder(folder)) return folder;
    return R::failure("no cache folder of this user's for the sample device (tried " + candidates.back().string() +
                      ")");
}

// The build that makes the sample: a new build may make another.
std::string buildKey() {
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0) return "unknown";
    char key[64];
    std::snprintf(key, sizeof key, "%llx-%llx-%llx", static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtim.tv_sec));
    return key;
}

}  // namespace

plat::Result<fs::path> sampleDevice(const std::function<void()>& making) {
    using R = plat::Result<fs::path>;
    auto folder = cacheFolder();
    if (!folder) return R::failure(folder.error());
    const fs::path device = *folder / ("sample-device-" + buildKey());
    std::error_code ec;
    if (fs::exists(device / ".simulator/device.plist", ec)) {
        fs::last_write_time(device, fs::file_time_type::clock::now(), ec);  // in use
        return device;
    }
    if (making) making();
    const fs::path made = *folder / (".making-" + std::to_string(::getpid()) + "-" + buildKey());
    fs::remove_all(made, ec);
    std::string error;
    CreateOptions o{made, {}, "16.0", true, true};
    o.deliverables = false;
    // Making it makes it this process's device for a while; the one before comes back.
    const plat::sim::Environment before = plat::sim::current();
    const bool created = createDevice(o, error);
    (void)plat::sim::configure(before);
    if (!created) {
        fs::remove_all(made, ec);
        return R::failure("cannot make the sample device: " + error);
    }
    // Whole once renamed; another command may have put its own in place first.
    fs::rename(made, device, ec);
    if (ec) fs::remove_all(made, ec);
    if (!fs::exists(device / ".simulator/device.plist", ec))
        return R::failure("cannot make the sample device in " + folder->string());
    // Samples of builds not used for an hour go, and what a command that ended
    // midway left; a sample in use by another build stays.
    const auto unused = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (auto& entry : fs::directory_iterator(*folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.path() == device || (name.rfind("sample-device-", 0) != 0 && name.rfind(".making-", 0) != 0))
            continue;
        if (fs::last_write_time(entry.path(), ec) < unused && !ec) fs::remove_all(entry.path(), ec);
    }
    return device;
}

}  // namespace simcli::theme
