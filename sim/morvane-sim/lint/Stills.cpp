// Still PNGs the lookup answers, through the platform's image reader.
#include "lint/Checks.h"
#include "lint/Wording.h"

#include <UIKit/UIKit.h>
#include <plat/device/FileSystem.h>
#include <plat/ui/Render.h>

namespace simcli::theme::lint {

// Finds why a still does not load, or passes its size on. The return for a refused image comes
// before the look at the bytes, so an image too big for memory is not also called a broken PNG.
void checkStill(Context& c, const IconName& icon) {
    if (icon.kind == EntryKind::Folder) {
        c.add(Level::Error, "still-unloadable", icon.file, "a folder, not a file",
              "the lookup takes any entry of this name, and then " + c.ownIcon(icon.bundleId));
        return;
    }
    auto image = UIImage::imageWithContentsOfFile(ns::str(c.devicePath(icon.file)));
    auto bitmap = image ? plat::ui::bitmapOf(image.get()) : nullptr;
    if (!bitmap) {
        // Memory refuses what fits no budget: the image budget's own check says so.
        if (auto alone = loadAlone(c.devicePath(icon.file)); alone && alone->refusal) return;
        // Decoding has failed, so the raw bytes are read to see what the file really is. An
        // unreadable file leaves format null and gets the general message, as does a file that
        // begins like a PNG but does not decode.
        auto bytes = plat::device::readFile(c.devicePath(icon.file));
        const char* format = bytes ? pictureFormat(*bytes) : nullptr;
        if (format && std::string(format) != "PNG")
            c.add(Level::Error, "still-unloadable", icon.file,
                  std::string("is a ") + format + " picture named \".png\": only PNG files load as stills",
                  c.ownIcon(icon.bundleId) +
                      (std::string(format) == "GIF" ? "; named " + icon.stem + ".gif it would play" : std::string()));
        else
            c.add(Level::Error, "still-unloadable", icon.file, "does not load as a PNG image",
                  c.ownIcon(icon.bundleId));
        return;
    }
    noteIconSize(c, icon.file, bitmap->width(), bitmap->height());
}

// Takes the files that the lookup uses. It has to run before checkSmallIcons, because noteIconSize
// gathers the small sizes that check reports.
void checkStills(Context& c) {
    for (auto& [bundleId, icons] : c.apps)
        for (auto& [variant, icon] : icons.files)
            if (icon.extension != "gif" && c.used.count(icon.file)) checkStill(c, icon);
}

}  // namespace simcli::theme::lint
