// The per-user registry of booted devices: one file a device, named for its root,
// holding the root and its launchd's pid; pruned as readers find a launchd gone.
#include "BootedRegistry.h"

#include <simcli/Running.h>

#include <simout/OutputFile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace simcli {

namespace {

uint64_t fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

fs::path entryFor(const fs::path& folder, const fs::path& root) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(root.string())));
    return folder / name;
}

}  // namespace

void registerBooted(const fs::path& root, pid_t launchd) {
    auto folder = registryFolder();
    if (!folder) return;
    const std::string text = root.string() + "\n" + std::to_string(launchd) + "\n";
    (void)simout::writeOutput(entryFor(*folder, root),
                              std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void unregisterBooted(const fs::path& root) {
    if (auto folder = registryFolder()) {
        std::error_code ec;
        fs::remove(entryFor(*folder, root), ec);
    }
}

plat::Result<fs::path> registryFolder() {
    fs::path folder;
    if (const char* s = std::getenv("MORVANE_SIM_STATE"); s && *s) folder = s;
    else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) folder = fs::path(r) / "morvane-sim";
    else folder = fs::temp_directory_path() / ("morvane-sim-" + std::to_string(::getuid()));
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    // A folder someone else made (or a link to one) could feed us another user's devices.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return plat::Error{"the registry folder " + folder.string() + " is not this user's"};
    if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
    return folder;
}

plat::Result<std::vector<BootedDevice>> bootedDevices() {
    const fs::path folder = MV_TRY(registryFolder());
    std::error_code ec;
    std::vector<fs::path> entries;
    for (auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().front() != '.') entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    std::vector<BootedDevice> out;
    for (auto& e : entries) {
        std::ifstream in(e);
        std::string path;
        pid_t pid = 0;
        std::getline(in, path);
        in >> pid;
        // Devices whose launchd is gone are pruned as they are found.
        auto live = path.empty() ? std::nullopt : bootedLaunchd(path);
        if (!live || *live != pid) {
            fs::remove(e, ec);
            continue;
        }
        out.push_back({path, pid});
    }
    return out;
}

}  // namespace simcli
