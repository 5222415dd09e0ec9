// The picture Info.plist's icon names, as the theme list loads it.
#include "lint/Checks.h"
#include "lint/Wording.h"

#include <UIKit/UIKit.h>

#include <filesystem>

namespace simcli::theme::lint {

namespace fs = std::filesystem;

// Stops at the first thing that keeps the picture from showing, so one finding at most is added.
// The dictionary must not be null, as it is used at once.
void checkThemePicture(Context& c, const NSDictionary* info) {
    id value = info->objectForKey(kPictureKey);
    if (!value) {
        c.add(Level::Note, "theme-picture", kInfoPlist, "no icon key",
              "the theme list shows no picture beside the theme");
        return;
    }
    // The cast yields null for a value of another type. The message below relies on that to tell
    // an empty string from a value that is no string.
    auto* text = objc::cast<NSString>(value);
    if (!text || text->length() == 0) {
        c.add(Level::Warning, "theme-picture", kInfoPlist,
              "icon is " + (text ? std::string("empty") : typeName(value) + ", not a string"),
              "the theme list shows no picture beside the theme");
        return;
    }
    // The text is not empty past this point, so its first character can be looked at.
    const std::string picture = text->str();
    if (picture[0] == '/') {
        c.add(Level::Note, "theme-picture", kInfoPlist, "icon " + q(picture) + " is an absolute path",
              "the theme list loads it from that place on the device, not from the theme");
        return;
    }
    // Folds the dots by text alone, without touching the disk: "art/../icon.png" becomes
    // "icon.png", while "art/../../icon.png" becomes "../icon.png" and so shows that it leaves the
    // folder.
    std::string relative = fs::path(picture).lexically_normal().generic_string();
    if (relative.rfind("..", 0) == 0) {
        c.add(Level::Warning, "theme-picture", kInfoPlist, "icon " + q(picture) + " points outside the theme folder",
              "theme install does not copy it; the theme list shows a picture only where such a file happens to be");
        return;
    }
    // The lookup takes the folded path, and the findings below name that path too, not the
    // spelling in Info.plist.
    const Entry* e = c.entry(relative);
    if (!e || e->kind != EntryKind::File) {
        std::string also;
        if (const Entry* other = c.entryIgnoringCase(relative))
            also = " (there is " + q(other->path) + "; names are case-sensitive)";
        c.add(Level::Warning, "theme-picture", relative, "the picture that icon names is missing" + also,
              "the theme list shows no picture beside the theme");
        return;
    }
    if (!UIImage::imageWithContentsOfFile(ns::str(c.devicePath(relative))))
        c.add(Level::Warning, "theme-picture", relative,
              "the picture that icon names is not an image the platform loads (PNG)",
              "the theme list shows no picture beside the theme");
}

}  // namespace simcli::theme::lint
