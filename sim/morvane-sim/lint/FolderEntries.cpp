// Links and special files in the theme folder.
#include "lint/Checks.h"
#include "lint/Wording.h"

namespace simcli::theme::lint {

// Regular files and folders pass without a finding. checkIconNames skips links and special entries
// inside Icons on the understanding that they are reported here, so a kind dropped here would go
// unmentioned there too.
void checkEntries(Context& c) {
    for (const Entry& e : c.entries) {
        if (e.kind == EntryKind::Symlink)
            c.add(Level::Warning, "symlink", e.path, "a symbolic link (to " + q(e.linkTarget) + ")",
                  "theme install copies no links, so the device has nothing here");
        else if (e.kind == EntryKind::Other)
            c.add(Level::Warning, "special-file", e.path,
                  "neither a regular file nor a folder (or a folder more than " + std::to_string(kMaxDepth) + " deep)",
                  "theme install skips it");
    }
}

}  // namespace simcli::theme::lint
