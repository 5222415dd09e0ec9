// The calendar overlay's colour keys, through the engine's own reader.
#include "lint/Checks.h"
#include "lint/Wording.h"

#include <UIKit/UIKit.h>

#include <algorithm>
#include <cctype>

namespace simcli::theme::lint {

// Reads the calendar's two colour keys from the theme's Info.plist and sends each text to the
// calendar view's own colorWithHex:, so the verdict rests on what the engine makes of it. A
// missing key is passed over, and each other key yields at most one finding, the earlier tests
// shielding the later ones. The view v must answer colorWithHex:, which is why checkCalendar calls
// this last, with the view it has built.
void checkCalendarColours(Context& c, id v) {
    // Colours, through the engine's own reader.
    const struct {
        const char *key, *label, *fallback;
    } colours[] = {{"dateColor", "weekday", "the weekday keeps its default red"},
                   {"dayColor", "day", "the day keeps its default dark grey"}};
    for (auto& [key, label, fallback] : colours) {
        id value = c.info->objectForKey(key);
        if (!value) continue;
        auto* text = objc::cast<NSString>(value);
        if (!text) {
            c.add(Level::Warning, "calendar-color", kInfoPlist,
                  std::string(key) + " is " + typeName(value) + ", not a string", fallback);
            continue;
        }
        if (text->length() == 0) {
            c.add(Level::Note, "calendar-color", kInfoPlist, std::string(key) + " is empty", fallback);
            continue;
        }
        auto* colour = objc::cast<UIColor>(objc::send<id>(v, "colorWithHex:"_sel, static_cast<id>(text)));
        double rgba[4] = {0, 0, 0, 0};
        if (!colour || !colour->getRed(&rgba[0], &rgba[1], &rgba[2], &rgba[3])) {
            c.add(Level::Warning, "calendar-color", kInfoPlist,
                  std::string(key) + " " + q(text->str()) + " holds no hexadecimal number", fallback);
            continue;
        }
        // Every "#" goes, wherever it stands, so that the count in the message is of the
        // characters left: "#12345" is reported as 5.
        std::string digits = text->str();
        digits.erase(std::remove(digits.begin(), digits.end(), '#'), digits.end());
        const bool white = rgba[0] == 1 && rgba[1] == 1 && rgba[2] == 1 && rgba[3] == 1;
        // Opaque white is also what a text of the wrong length gives, so white alone proves
        // nothing. A text whose hexadecimal digits are all f may mean white and is left alone:
        // "#fff" passes, while "#12345" coming back white is reported.
        const bool spellsWhite = std::all_of(digits.begin(), digits.end(), [](char c) {
            return !std::isxdigit(static_cast<unsigned char>(c)) || c == 'f' || c == 'F';
        });
        // Eight characters start with the alpha, so "00ff0000" is a red nobody sees.
        if (!(rgba[3] > 0))
            c.add(Level::Warning, "calendar-color", kInfoPlist,
                  std::string(key) + " " + q(text->str()) +
                      " is fully transparent: of eight characters the first two are the alpha",
                  std::string("the ") + label + " is invisible");
        else if (white && !spellsWhite)
            c.add(Level::Warning, "calendar-color", kInfoPlist,
                  std::string(key) + " " + q(text->str()) + " has " + std::to_string(digits.size()) +
                      " characters once \"#\" is removed; only 3, 6 or 8 (RGB, RRGGBB, AARRGGBB) are read as a colour",
                  "the overlay draws it in opaque white");
    }
}

}  // namespace simcli::theme::lint
