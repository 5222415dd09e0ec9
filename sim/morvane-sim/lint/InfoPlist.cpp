// Info.plist as the system reads it: a dictionary, its display name, keys nothing reads.
#include "lint/Checks.h"
#include "lint/Wording.h"

#include <morvane/engine/CalendarOverlay.h>
#include <morvane/engine/ThemePaths.h>
#include <plat/device/FileSystem.h>
#include <plat/plist/Codec.h>

#include <cstdlib>
#include <set>
#include <span>

namespace simcli::theme::lint {

namespace {

// The reader's "(at byte N)" as the line and column an editor shows.
std::string whereInText(std::string error, const std::vector<uint8_t>& text) {
    const std::string mark = "(at byte ";
    const size_t at = error.find(mark);
    if (at == std::string::npos) return error;
    const size_t end = error.find(')', at);
    const size_t offset = std::strtoull(error.c_str() + at + mark.size(), nullptr, 10);
    if (end == std::string::npos || offset > text.size()) return error;
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') ++line, column = 1;
        else if ((text[i] & 0xC0) != 0x80) ++column;  // characters, not the bytes of one
    }
    // The span from the opening bracket to the closing one is replaced, and words of the error on
    // either side of it stay.
    return error.replace(at, end + 1 - at, "at line " + std::to_string(line) + ", column " + std::to_string(column));
}

}  // namespace

// Goes from the coarsest fault to the finest: no such file, unparsable text, not a dictionary,
// then the single keys. Each of the early returns leaves one finding about the file, as the later
// steps need what the earlier ones proved.
void checkInfoPlist(Context& c) {
    const Entry* e = c.entry(kInfoPlist);
    if (!e || e->kind != EntryKind::File) {
        std::string also;
        if (const Entry* other = c.entryIgnoringCase(kInfoPlist))
            also = " (there is " + q(other->path) + "; names are case-sensitive)";
        // A folder under the exact name explains more than a difference in case, so this
        // overwrites whatever the search above put in.
        if (e && e->kind == EntryKind::Folder) also = " (Info.plist is a folder)";
        c.add(Level::Warning, "info-plist", kInfoPlist, "no Info.plist" + also,
              "the theme list shows the theme with an empty name and no picture; the calendar icon gets the default "
              "layout");
        return;
    }
    // Declared outside the lambda because whereInText needs the same bytes after a failed parse.
    // If the read itself fails, it stays empty.
    std::vector<uint8_t> text;  // what the reason's place is counted in
    // The lambda gives MV_TRY a function that returns a Result to leave from; checkInfoPlist
    // returns void and could not pass the failure on.
    auto parsed = [&]() -> plat::Result<plat::plist::Value> {
        text = MV_TRY(plat::device::readFile(c.devicePath(kInfoPlist)));
        return plat::plist::parse(std::span<const uint8_t>(text));
    }();
    const char* shown =
        "the theme list shows the theme with an empty name and no picture; the calendar icon gets "
        "the default layout";
    if (!parsed) {
        c.add(Level::Error, "info-plist", kInfoPlist,
              "does not parse as a property list: " + whereInText(parsed.error(), text), shown);
        return;
    }
    if (!parsed->isDictionary()) {
        c.add(Level::Error, "info-plist", kInfoPlist, "is a property list, but not a dictionary", shown);
        return;
    }
    // The file is read a second time, now by the platform's own dictionary reader. The parse above
    // supplies the reason and place of a fault, while this one yields the object the key checks
    // use, kept in the context.
    c.info = NSDictionary::dictionaryWithContentsOfFile(ns::str(c.devicePath(kInfoPlist)));
    if (!c.info) {
        c.add(Level::Error, "info-plist", kInfoPlist, "the platform's reader does not read it", shown);
        return;
    }

    // The branches exclude each other, so one finding at most comes of the name. The cast result s
    // is still in scope in the last branch, where it is known not to be null.
    id name = c.info->objectForKey(kDisplayNameKey);
    if (!name)
        c.add(Level::Warning, "display-name", kInfoPlist, "no displayName",
              "the theme list shows the theme with an empty name");
    else if (auto* s = objc::cast<NSString>(name); !s)
        c.add(Level::Warning, "display-name", kInfoPlist, "displayName is " + typeName(name) + ", not a string",
              "the theme list shows the theme with an empty name");
    else if (s->length() == 0)
        c.add(Level::Warning, "display-name", kInfoPlist, "displayName is empty",
              "the theme list shows the theme with an empty name");

    // The pointer is lent and not null here, as the return above has dealt with a failed read.
    checkThemePicture(c, c.info.get());

    // Keys nothing reads: often a known key in the wrong case.
    std::set<std::string> known = {kDisplayNameKey, kPictureKey};
    // Without the calendar's layout and colour keys in the set, a theme that uses them would be
    // told that they are unknown.
    for (const char* k : morvane::engine::kCalendarLayoutKeys) known.insert(k);
    for (const char* k : morvane::engine::kCalendarColourKeys) known.insert(k);
    for (auto& [keyObj, value] : c.info->entries()) {
        auto* key = objc::cast<NSString>(keyObj.get());
        if (!key || known.count(key->str())) continue;
        // Same letters in another case: this match is the surest and rules out the search for a
        // typo below.
        std::string near;
        for (const std::string& k : known)
            if (lower(k) == lower(key->str())) near = k;
        // The nearest known key within two edits, case aside: "dispayName" lacks one letter of
        // "displayName" and qualifies. Keys of three characters or fewer are left out, since two
        // edits would change most of such a word. Among the candidates the distance with case
        // decides, and on a tie the first in the set's sorted order stays.
        std::string typo;
        for (const std::string& k : known)
            if (near.empty() && key->str().size() > 3 && editDistance(lower(k), lower(key->str())) <= 2 &&
                (typo.empty() || editDistance(k, key->str()) < editDistance(typo, key->str())))
                typo = k;
        // A guessed typo is reported as long as the key it resembles is absent from the file. If
        // that key is there as well, the odd one is more likely an extra than a slip, and it gets
        // the plain note.
        if (!near.empty())
            c.add(Level::Warning, "unknown-key", kInfoPlist,
                  q(key->str()) + " is not read; keys are case-sensitive: " + q(near) + " is",
                  "what it says is not used");
        else if (!typo.empty() && !c.info->objectForKey(typo))
            c.add(Level::Warning, "unknown-key", kInfoPlist,
                  q(key->str()) + " is not a key the system reads: did you mean " + q(typo) + "?",
                  "what it says is not used");
        else
            c.add(Level::Note, "unknown-key", kInfoPlist, q(key->str()) + " is not a key the system reads",
                  "it is ignored");
    }
}

}  // namespace simcli::theme::lint
