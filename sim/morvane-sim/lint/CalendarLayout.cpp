// The calendar overlay's layout keys, through the overlay itself on an engine
// calendar view of the home screen's size, on each weekday of a week.
#include "lint/Checks.h"
#include "lint/Wording.h"

#include <UIKit/UIKit.h>
#include <morvane/engine/CalendarOverlay.h>
#include <morvane/engine/ClassNames.h>

#include <morvane/Shared.h>
#include <plat/springboard/HomeScreen.h>
#include <plat/text/Calendar.h>
#include <plat/ui/Render.h>
#include <simcli/HomeScreenIcons.h>
#include <algorithm>
#include <iterator>

namespace simcli::theme::lint {

namespace {

// Checks the calendar keys of a theme's Info.plist by running the engine's overlay and measuring
// the labels it produces. checkCalendar first drops the cases where the keys cannot matter, then
// asks the engine's value reader about each layout key. Next it builds a real calendar view, moves
// the scratch device's date through seven weekdays, and keeps the smallest weekday label and the
// last day label. Those two states feed the font size and position findings, and the same view
// then serves the colour check. All measures are in points on an icon of this size.
const CGSize kIconSize = CGSizeMake(sb::kIconPoints, sb::kIconPoints);

// A label as the overlay left it. A font size of 0 means that no text was rendered or that the
// label was not a text layer; the checks below read it as not showing.
struct LabelState {
    CGRect frame{};
    double fontSize = 0;
    std::string text;
};

LabelState labelState(id label) {
    LabelState s;
    auto* layer = objc::cast<CATextLayer>(label);
    if (!layer) return s;
    s.frame = layer->frame();
    // The size and text come from the render tree, so they are what would be drawn, after the
    // overlay's own fitting.
    auto tree = plat::ui::renderTree(layer);
    if (tree && tree->text) {
        s.fontSize = tree->text->font.pointSize;
        s.text = tree->text->utf8;
    }
    return s;
}

// Width of the text on one line in the system font, which is the font assumed for both labels.
double textWidth(const std::string& text, double pointSize) {
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(static_cast<id>(UIFont::systemFontOfSize(pointSize).get()),
                          static_cast<id>(NSFontAttributeName));
    return objc::send<CGSize>(static_cast<id>(ns::str(text)), "sizeWithAttributes:"_sel,
                              static_cast<id>(attributes.get()))
        .width;
}

}  // namespace

void checkCalendar(Context& c) {
    const Answer calendar = c.lookup(morvane::kCalendarBundleIdentifier, false);
    std::vector<std::string> present;
    if (c.info) {
        for (const char* k : morvane::engine::kCalendarLayoutKeys)
            if (c.info->objectForKey(k)) present.push_back(k);
        for (const char* k : morvane::engine::kCalendarColourKeys)
            if (c.info->objectForKey(k)) present.push_back(k);
    }
    // Past this point at least one key was found, so c.info is not null; the code below
    // dereferences it without asking again.
    if (present.empty()) return;
    if (!calendar.exists) {
        c.add(Level::Note, "calendar-key", kInfoPlist, "calendar keys, but no icon for com.apple.mobilecal",
              "the keys are never used");
        return;
    }
    if (c.report.secondRoot) {
        c.add(Level::Warning, "calendar-key", kInfoPlist, "calendar keys in a theme under the second theme root",
              "the overlay reads Info.plist under the first root only: the calendar gets the default layout");
        return;
    }
    const std::string sample =
        " on the sample icon (" + number(sb::kIconPoints) + " x " + number(sb::kIconPoints) + " pt)";

    // Layout keys, through the overlay's own reading.
    for (const char* key : morvane::engine::kCalendarLayoutKeys) {
        id value = c.info->objectForKey(key);
        if (!value) continue;
        // A value the overlay can evaluate needs no finding here; whether it places the label well
        // is judged later, on the built view.
        if (morvane::engine::calendarLayoutValue(c.info.get(), key, kIconSize)) continue;
        const std::string fallback =
            "keeps its default, " + number(*morvane::engine::calendarLayoutDefault(key, kIconSize), 3) + sample;
        auto* text = objc::cast<NSString>(value);
        if (!text) {
            c.add(Level::Warning, "calendar-key", kInfoPlist,
                  std::string(key) + " is " + typeName(value) + ", not a string", fallback);
        } else if (text->length() == 0) {
            c.add(Level::Note, "calendar-key", kInfoPlist, std::string(key) + " is empty", fallback);
        } else {
            std::string hint;
            // The hint is for a word found only after lowering the case: "Width*0.5" gets it,
            // "width*0.5x" does not.
            std::string l = lower(text->str());
            if ((l.find("width") != std::string::npos && text->str().find("width") == std::string::npos) ||
                (l.find("height") != std::string::npos && text->str().find("height") == std::string::npos))
                hint = " (only \"width\" and \"height\", in lower case, stand for the icon's size)";
            c.add(Level::Warning, "calendar-key", kInfoPlist,
                  std::string(key) + " " + q(text->str()) + " does not evaluate" + hint, fallback);
        }
    }

    // The overlay itself, on an engine calendar view of the home screen's size, on
    // each weekday of one week.
    Class viewClass = objc_getClass(morvane::engine::kMorvaneCalendarIconViewName);
    auto app = makeApplication(morvane::kCalendarBundleIdentifier, c.name(morvane::kCalendarBundleIdentifier));
    auto icon = makeAppIcon(app.get());
    // Without the engine's class or an icon there is nothing to measure, so the size, position and
    // colour checks are all left out.
    if (!viewClass || !icon) return;
    id raw = objc::send<id>(objc::send<id>(viewClass, "alloc"_sel), "initWithFrame:"_sel,
                            CGRectMake(0, 0, kIconSize.width, kIconSize.height));
    // alloc and init hand over a reference; adopting it keeps the view alive to the end of the
    // function, so the bare pointer v stays valid for the colour check.
    auto view = objc::strong<NSObject>::adopt(static_cast<NSObject*>(raw));
    id v = static_cast<id>(view.get());
    objc::send<void>(v, "createAnimatedIcon:"_sel, static_cast<id>(icon.get()));
    // A Sunday, so adding 0 to 6 days of 86400 seconds covers each weekday once.
    auto sunday = plat::text::parseDate("2024-01-07", "UTC");
    LabelState smallest, day;
    // The size asked for before any fitting: the theme's value if it evaluates, else the default.
    // Comparing it with the rendered size shows whether the overlay had to shrink the text.
    double start = *morvane::engine::calendarLayoutDefault("dateFontSize", kIconSize);
    if (auto s = morvane::engine::calendarLayoutValue(c.info.get(), "dateFontSize", kIconSize)) start = *s;
    for (int d = 0; d < 7 && sunday; ++d) {
        // The date must be set before the message below, which makes the overlay fill its labels
        // for that day.
        c.device.setDate(*sunday + d * 86400.0);
        objc::send<void>(v, "setCalendarIcon:withTheme:"_sel, static_cast<id>(icon.get()),
                         static_cast<id>(ns::str(c.report.theme)));
        LabelState date = labelState(objc::send<id>(v, "dateLabel"_sel));
        // The first pass seeds the state; after that only a strictly smaller size replaces it, so
        // on a tie the earlier weekday is the one quoted.
        if (d == 0 || date.fontSize < smallest.fontSize) smallest = date;
        day = labelState(objc::send<id>(v, "dayLabel"_sel));
    }
    // The date belongs to the scratch device, not to this check, so the override is lifted once
    // the labels are read.
    c.device.setDate(std::nullopt);

    const double width = kIconSize.width, height = kIconSize.height;
    if (!(start > 0)) {
        c.add(Level::Warning, "calendar-font-size", kInfoPlist, "dateFontSize gives " + number(start) + " pt",
              "the weekday does not show");
    } else if (smallest.fontSize < start && c.info->objectForKey("dateFontSize")) {
        // Reported only if the theme sets the key; a default size that gets lowered is not its
        // doing.
        c.add(Level::Note, "calendar-font-size", kInfoPlist,
              "dateFontSize " + number(start) + " pt is too large for " + q(smallest.text) + sample,
              "the overlay lowers the weekday to fit the icon, to " + number(smallest.fontSize) + " pt for " +
                  q(smallest.text));
    }
    if (!(day.fontSize > 0)) {
        c.add(Level::Warning, "calendar-font-size", kInfoPlist, "dayFontSize gives " + number(day.fontSize) + " pt",
              "the day does not show");
    } else {
        // The loop above saw just seven dates, so the widest number is sought over all 31 at the
        // rendered size.
        double widest = 0;
        std::string widestText;
        for (int d = 1; d <= 31; ++d)
            if (double w = textWidth(std::to_string(d), day.fontSize); w > widest)
                widest = w, widestText = std::to_string(d);
        if (widest >= width)
            c.add(Level::Warning, "calendar-font-size", kInfoPlist,
                  "at dayFontSize " + number(day.fontSize) + " pt the day " + q(widestText) + " is " +
                      number(widest, 1) + " pt wide, wider than the icon",
                  "the day is never fitted: the icon's edges cut it");
    }
    // Where the theme places a label: a default place is the overlay's, not the theme's doing.
    const struct {
        const char* label;
        const LabelState& state;
        const char* keys[3];
    } labels[] = {{"weekday", smallest, {"dateX", "dateY", "dateFontSize"}},
                  {"day", day, {"dayX", "dayY", "dayFontSize"}}};
    for (const auto& [label, state, keys] : labels) {
        if (std::none_of(std::begin(keys), std::end(keys), [&](const char* k) { return c.info->objectForKey(k); }))
            continue;
        // A label without a size was reported above and has no extent to place.
        if (!(state.fontSize > 0)) continue;
        const double textW = textWidth(state.text, state.fontSize);
        // The text is taken as centred in its frame: a frame at x 10, 40 wide, with text 20 wide
        // gives 20 to 40. Text wider than its frame sticks out on both sides. Vertically the frame
        // itself is used.
        const double left = state.frame.origin.x + (state.frame.size.width - textW) / 2, right = left + textW;
        const double top = state.frame.origin.y, bottom = top + state.frame.size.height;
        const std::string where = "the " + std::string(label) + " " + q(state.text) + " spans x " + number(left, 1) +
                                  " to " + number(right, 1) + ", y " + number(top, 1) + " to " + number(bottom, 1);
        // Touching an edge from outside counts as outside, since nothing of the label would be
        // visible; this test must come before the partial one, which would match too.
        if (right <= 0 || left >= width || bottom <= 0 || top >= height)
            c.add(Level::Warning, "calendar-position", kInfoPlist, where + sample + ": outside the icon",
                  "the animated icon view clips to the icon: the " + std::string(label) + " does not show");
        else if (left < 0 || right > width || top < 0 || bottom > height)
            c.add(Level::Note, "calendar-position", kInfoPlist, where + sample + ": partly outside the icon",
                  "the animated icon view cuts it at the icon's edges");
    }
    checkCalendarColours(c, v);
}

}  // namespace simcli::theme::lint
