// The names in Icons: what the lookup asks for, what it never asks for, and which apps they stand for.
#include "lint/Checks.h"
#include "lint/Wording.h"

#include <filesystem>
#include <map>

namespace simcli::theme::lint {

namespace fs = std::filesystem;

// Judges names in three steps: the Icons folder itself, then each entry by its place and spelling,
// then the apps that the remaining names stand for. It fills c.apps, from which checkGifs takes
// its files, so it has to run before that check.
void checkIconNames(Context& c) {
    const Entry* icons = c.entry(kIcons);
    // No return follows the error: icon-like files lying elsewhere in the theme are still worth
    // reporting. A folder spelled in another case is looked for only when there is no entry called
    // Icons at all.
    if (!icons || icons->kind != EntryKind::Folder) {
        std::string why = "no Icons folder";
        if (icons && icons->kind == EntryKind::Symlink)
            why = "Icons is a symbolic link, which theme install does not copy";
        else if (icons) why = "Icons is not a folder";
        else if (const Entry* other = c.entryIgnoringCase(kIcons))
            why += " (there is " + q(other->path) + "; names are case-sensitive)";
        c.add(Level::Error, "no-icons-folder", kIcons, why, "the theme themes no app");
    }

    std::map<std::string, size_t> nested;  // Icons/<sub>/ -> files below it
    const std::string prefix = std::string(kIcons) + "/";
    for (const Entry& e : c.entries) {
        // The prefix ends in a slash, so Icons2/a.gif counts as outside. The Icons entry itself
        // takes this branch too and is passed over as a folder.
        if (e.path.rfind(prefix, 0) != 0) {
            // Outside Icons: an icon-like file there is never looked up.
            std::string name = fs::path(e.path).filename().string();
            std::string ext = lower(fs::path(name).extension().string());
            // Two dots or more make a name icon-like: com.apple.podcasts.gif qualifies,
            // preview.png does not.
            if (e.kind == EntryKind::File && (ext == ".gif" || ext == ".png") && name.find('.') < name.rfind('.')) {
                auto* p = c.info ? objc::cast<NSString>(c.info->objectForKey(kPictureKey)) : nullptr;
                // The picture Info.plist names has a use outside Icons. Its path is normalised
                // first, so "./art/my.logo.png" matches the entry art/my.logo.png.
                if (p && fs::path(p->str()).lexically_normal().generic_string() == e.path) continue;
                c.add(Level::Warning, "unreachable-name", e.path, "an icon-like file outside the Icons folder",
                      "never looked up: icons are looked for in Icons only");
            }
            continue;
        }
        std::string rest = e.path.substr(prefix.size());
        // Files at any depth are counted under the first folder below Icons: Icons/a/b/x.gif adds
        // one to Icons/a. The folders are not counted, so an empty one gives no finding.
        if (auto slash = rest.find('/'); slash != std::string::npos) {
            if (e.kind == EntryKind::File) ++nested[prefix + rest.substr(0, slash)];
            continue;
        }
        if (e.kind == EntryKind::Symlink || e.kind == EntryKind::Other) continue;  // reported with the entries
        IconName icon = classifyIconName(e);
        switch (icon.nameKind) {
            // Nothing to report yet: icons and names in the wrong case are taken up through c.apps
            // below, and subfolders through the counts in nested.
            case IconNameKind::Icon:
            case IconNameKind::WrongCase:
            case IconNameKind::Subfolder:
                break;
            case IconNameKind::Hidden:
                c.add(Level::Note, "other-extension", e.path, "a hidden file", "never looked up");
                break;
            case IconNameKind::NoExtension:
                c.add(Level::Note, "other-extension", e.path, "a file without an extension",
                      "never looked up: icons end in \".gif\" or \".png\"");
                break;
            case IconNameKind::ImageExtension:
                c.add(Level::Warning, "other-extension", e.path,
                      "a ." + icon.extension + " picture: only \".gif\" and \".png\" files are looked up",
                      "never looked up");
                break;
            case IconNameKind::OtherExtension:
                c.add(Level::Note, "other-extension", e.path, "not an icon file", "never looked up");
                break;
            case IconNameKind::DarkSuffixTypo:
                c.add(Level::Warning, "unreachable-name", e.path,
                      q(icon.typo) + " is not the dark suffix; it is \"-dark\", in lower case",
                      "never looked up for " + c.name(icon.bundleId) +
                          ": in the dark appearance it shows its plain icon");
                break;
            case IconNameKind::NotAnIdentifier:
                c.add(Level::Warning, "unreachable-name", e.path,
                      q(icon.bundleId) + " cannot be a bundle identifier (letters, digits, \"-\" and \".\" only)",
                      "no app's lookup asks for this name: it is never shown");
                break;
        }
    }
    // Built from all entries at once, since one app may have several files, such as a plain and a
    // dark one.
    c.apps = iconApps(c.entries);
    for (auto& [folder, files] : nested)
        c.add(Level::Warning, "unreachable-name", folder + "/",
              plural(files, "file", "files") + " inside a subfolder of Icons",
              "never looked up: the lookup looks directly in Icons, never below");

    std::vector<std::string> notInstalled;
    for (auto& [bundleId, icons] : c.apps) {
        // Runs for every app, installed or not, ahead of the test that skips installed ones.
        checkAppIcons(c, bundleId, icons);
        if (c.installed.has(bundleId)) continue;
        const std::string near = c.installed.nearest(bundleId);
        if (near.empty()) {
            // No installed app has a similar identifier, so this is taken for an app the device
            // lacks and saved for the single note at the end.
            notInstalled.push_back(bundleId);
            continue;
        }
        // A name that is probably meant for an installed app: a case, its display name, a typo.
        const IconName& any = icons.files.empty() ? icons.wrongCase.front() : icons.files.begin()->second;
        // com.apple.Podcasts against com.apple.podcasts differs only in case and is explained by
        // the case rule; another near miss is told which name the lookup asks for. Both end with
        // what the device shows now for the app probably meant.
        const bool caseOnly = lower(near) == lower(bundleId);
        c.add(Level::Warning, "unknown-app", any.file,
              q(bundleId) +
                  (caseOnly ? " differs only in case from " + near + " (" + c.name(near) + ")"
                            : " is the bundle identifier of no app on " + c.deviceName()) +
                  ": did you mean " + near + (caseOnly ? "" : " (" + c.name(near) + ")") + "?",
              std::string(caseOnly ? "bundle identifiers are case-sensitive: "
                                   : "the lookup asks for " + near + "." + any.extension + ": ") +
                  c.deviceShows(near));
    }
    // Names at most five: with seven missing apps the list holds five and ends in ", ...", while
    // the count before it still says seven.
    if (!notInstalled.empty()) {
        std::string list;
        for (size_t i = 0; i < notInstalled.size() && i < 5; ++i) list += (i ? ", " : "") + notInstalled[i];
        if (notInstalled.size() > 5) list += ", ...";
        c.add(Level::Note, "unknown-app", kIcons,
              plural(notInstalled.size(), "app", "apps") + " " + c.deviceName() + " does not have: " + list,
              "themed and listed on the icon list page only on a device where the app is installed");
    }
}

}  // namespace simcli::theme::lint
