// `morvane-sim theme install`: a theme folder copied onto a device, and perhaps
// given the highest priority. The folder is outside input: its name must be one
// path component ending in ".theme", nothing below it is followed through a link,
// and only regular files and folders are copied. The copy is made beside the
// theme root's other themes and put in place by one rename, so the device sees
// the old theme or the new one, never a part; a failed copy leaves the old one.
#pragma once

#include <simcli/ThemeFolder.h>

#include <plat/Result.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace simcli::theme {

struct InstallOptions {
    std::filesystem::path device;
    std::filesystem::path folder;
    bool secondRoot = false;
    bool enable = false;
    // Files copied so far, and in all.
    std::function<void(size_t done, size_t total)> progress = {};
};

struct InstallReport {
    std::string theme;
    std::string devicePath;  // where it is now, as the device names it
    bool replaced = false;   // a theme of that name was there before
    CopyReport copy;
    bool otherRootHasIt = false;             // the same name under the other theme root
    bool orderChanged = false;               // --enable changed enabledThemes or disabledThemes
    std::vector<std::string> enabledThemes;  // as stored afterwards (with --enable)
    bool booted = false;                     // its launchd answers
};

plat::Result<InstallReport> installTheme(const InstallOptions& options);

}  // namespace simcli::theme
