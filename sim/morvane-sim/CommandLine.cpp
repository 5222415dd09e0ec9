/*
 * Shared helpers for the tool's commands: they report errors with an exit code, settle paths,
 * check output names and turn a device argument into a root folder. The checks hand their message
 * back as a result and print nothing, leaving the caller to pass it to fail or usageError.
 */
#include <simcli/CommandLine.h>

#include <simcli/Running.h>

#include <unistd.h>

#include <iostream>

namespace fs = std::filesystem;

namespace simcli {

// Returns the exit code, so a command can report and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "morvane-sim: " << message << "\n";
    return kExitFailure;
}

int usageError(const std::string& message) {
    std::cerr << "morvane-sim: " << message << "\n";
    return kExitUsage;
}

fs::path selfDir() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : p.parent_path();
}

// Resolves links even if the last parts do not exist yet, and falls back to the plain absolute
// path on an error.
fs::path canonicalRoot(const fs::path& root) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(root), ec);
    return ec ? fs::absolute(root) : p;
}

plat::Result<void> checkOutput(const fs::path& out) {
    std::error_code ec;
    // A bare name such as "a.png" has no parent, so the current folder is checked.
    fs::path dir = out.has_parent_path() ? out.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec))
        return plat::Error{"cannot write " + out.string() + ": no such folder " + dir.string()};
    if (access(dir.c_str(), W_OK) != 0) return plat::Error{"cannot write " + out.string() + ": folder not writable"};
    if (fs::is_directory(out, ec)) return plat::Error{"cannot write " + out.string() + ": it is a folder"};
    return {};
}

plat::Result<void> checkExtension(const fs::path& out, const char* extension, const char* what) {
    if (out.extension() == extension) return {};
    return plat::Error{out.string() + " does not end in \"" + extension + "\": " + what + " writes " +
                       (std::string(extension) == ".png" ? "PNG" : "GIF") + " files only"};
}

// Any argument but the alias passes through unchecked. The alias works only when exactly one
// device is booted; otherwise the root is empty and the second field says why.
DeviceArgument resolveDevice(const std::string& argument) {
    if (argument != kBootedAlias) return {argument, ""};
    auto devices = bootedDevices();
    if (!devices) return {{}, devices.error()};
    if (devices->empty()) return {{}, "no device is booted, so \"booted\" names none (morvane-sim boot DEVICE)"};
    if (devices->size() > 1) {
        std::string names;
        for (const BootedDevice& d : *devices) names += (names.empty() ? "" : ", ") + d.root.string();
        return {{}, std::to_string(devices->size()) + " devices are booted, so \"booted\" names none: " + names};
    }
    return {devices->front().root, ""};
}

}  // namespace simcli
