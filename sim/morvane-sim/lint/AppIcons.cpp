// One app's files against the engine's lookup and enablement check: which file shows, which never does.
#include "lint/Checks.h"
#include "lint/Wording.h"

namespace simcli::theme::lint {

// Judges one app's icon files by asking the engine which file it answers in light and in dark, and
// whether it takes the app at all. For a taken app the files named by those answers are recorded
// as used and passed over by the loop. Every other file gets one finding there, from the first
// rule that fits: second root, app not taken, then the rival file that wins. Files with a wrongly
// cased extension are judged apart, and last comes the icon list page, which needs a plain GIF.
// Findings and used files gather in the shared Context.
void checkAppIcons(Context& c, const std::string& bundleId, const AppIcons& icons) {
    const Answer light = c.lookup(bundleId, false), dark = c.lookup(bundleId, true);
    const bool taken = c.engineTakes(bundleId);
    const std::string app = c.installed.described(bundleId);
    auto fileOf = [&](const Answer& a) { return a.exists ? c.relativeOf(a.path) : std::string(); };
    const std::string lightFile = fileOf(light), darkFile = fileOf(dark);
    // The engine shows a file only for an app it takes.
    if (taken && !lightFile.empty()) c.used.insert(lightFile);
    if (taken && !darkFile.empty()) c.used.insert(darkFile);
    auto has = [&](Variant v) { return icons.files.count(v) > 0; };
    auto name = [&](Variant v) { return icons.files.at(v).name; };

    for (auto& [variant, icon] : icons.files) {
        // With com.a.gif, com.a.png and com.a-dark.gif in the first root, the answers are the
        // plain GIF in light and the dark GIF in dark, so only com.a.png goes on to be explained
        // below.
        if (taken && (icon.file == lightFile || icon.file == darkFile)) continue;
        const bool png = icon.extension == "png";
        if (c.report.secondRoot) {
            c.add(Level::Warning, "second-root", icon.file,
                  std::string(png ? "a PNG" : "a dark variant") + " under the second theme root",
                  "never looked up: under the second root the engine looks for plain GIFs only; " +
                      (taken ? app + " shows " + lightFile + " in both appearances" : c.deviceShows(bundleId)));
            continue;
        }
        // The skip above needs a taken app, so each file of an untaken one under the first root
        // ends here. The pair rules further down can therefore rely on the app being taken.
        if (!taken) {
            // Another theme may take the app; then the engine, looking through every
            // theme for the file to show, finds this one first in the dark.
            const bool shown = c.deviceShowsFile(bundleId, icon.file);
            // The one case where a file counts as used although its app is not taken on this
            // theme's account.
            if (shown) c.used.insert(icon.file);
            c.add(shown ? Level::Warning : Level::Error, "dark-without-plain", icon.file,
                  "a dark variant without a plain " + bundleId + ".gif or " + bundleId + ".png",
                  std::string(shown ? "the engine takes an app only for a plain file, here another theme's: "
                                    : "the engine takes an app only for its plain file: ") +
                      c.deviceShows(bundleId, icon.file));
            continue;
        }
        if (variant == Variant::PlainPng && has(Variant::PlainGif)) {
            c.add(Level::Warning, "gif-and-png", icon.file, "both " + name(Variant::PlainGif) + " and " + icon.name,
                  "the GIF wins, in both appearances: this PNG is never shown");
        } else if (variant == Variant::DarkPng && has(Variant::DarkGif)) {
            // Tested before the plain GIF: a dark PNG beside both GIFs is reported as losing to
            // the dark one.
            c.add(Level::Warning, "gif-and-png", icon.file, "both " + name(Variant::DarkGif) + " and " + icon.name,
                  "the dark GIF wins: this PNG is never shown");
        } else if (variant == Variant::DarkPng && has(Variant::PlainGif)) {
            c.add(Level::Warning, "gif-and-png", icon.file,
                  "a dark PNG beside the plain GIF " + name(Variant::PlainGif) + ": any GIF wins over a PNG",
                  "never shown: in the dark appearance too " + app + " shows " + name(Variant::PlainGif) +
                      " (a dark variant of a GIF icon is a GIF: " + bundleId + "-dark.gif)");
        } else {
            c.add(Level::Warning, "gif-and-png", icon.file, "never answered by the lookup",
                  app + " shows " + (lightFile.empty() ? "its own icon" : lightFile) + " (light) and " +
                      (darkFile.empty() ? "its own icon" : darkFile) + " (dark)");
        }
    }
    for (const IconName& icon : icons.wrongCase) {
        std::string exact = icon.stem + "." + lower(icon.extension);
        // A correctly cased file of the same variant makes the odd one a mere leftover: beside
        // com.a.gif, com.a.GIF is still an error, but the message names com.a.gif as what shows.
        bool replaced = icons.files.count(icon.variant()) > 0;
        c.add(Level::Error, "extension-case", icon.file,
              "the extension " + q("." + icon.extension) + " is not in lower case; the lookup asks for " + q(exact),
              replaced
                  ? "never looked up; " + exact + " is shown instead"
                  : "never looked up: " + (lightFile.empty() ? c.deviceShows(bundleId) : app + " shows " + lightFile));
    }

    // The icon list page offers only apps with a plain GIF in the Icons folder it lists.
    if (taken && !has(Variant::PlainGif) && !c.report.secondRoot) {
        // The finding hangs on one file: the plain PNG if there is one, else the first in Variant
        // order, so a dark GIF before a dark PNG.
        const IconName& shown =
            icons.files.count(Variant::PlainPng) ? icons.files.at(Variant::PlainPng) : icons.files.begin()->second;
        c.add(Level::Warning, "not-listed", shown.file,
              "not on the icon list page, which lists only apps with a plain GIF",
              c.behaviour.missingChoiceShows
                  ? "the engine shows it while no choice is recorded, and the user can never turn it off"
                  : "the engine shows a theme's icon only once the user has checked it there: never shown");
    }
}

}  // namespace simcli::theme::lint
