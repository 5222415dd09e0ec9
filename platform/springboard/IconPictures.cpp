/*
 * Turns an icon object into a finished square bitmap image. drawIconImage fixes the pixel size and
 * sends a folder to folderPicture and an app to appPicture, which draws a live calendar or clock,
 * loads the app's icon file, or falls back to a lettered tile. folderPicture calls appPicture
 * again for its miniatures, so these follow the same rules. The functions here keep no state
 * between calls: date and time are read at each drawing, and a picture stays as it was until it is
 * asked for again.
 */
#include "IconPictures.h"

#include <plat/render/Bitmap.h>
#include <plat/render/Node.h>
#include <plat/ui/Render.h>

#include <cairo.h>

#include <cmath>

namespace {

using plat::render::Bitmap;

// Gives null for a null path, which appPicture answers with the placeholder.
std::shared_ptr<const Bitmap> loadDevicePNG(NSString* path) {
    return path ? plat::ui::bitmapOf(UIImage::imageWithContentsOfFile(path).get()) : nullptr;
}

// Now on the device's clock, in its time zone.
NSDateComponentsRef now() {
    // A component has to be requested here before the calendar or clock picture can rely on it.
    constexpr unsigned long kUnits = NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay |
                                     NSCalendarUnitWeekday | NSCalendarUnitHour | NSCalendarUnitMinute |
                                     NSCalendarUnitSecond;
    return NSCalendar::currentCalendar()->components(kUnits, NSDate::date().get());
}

// A grey tile with the app's initial, for an app whose icon file is missing.
std::shared_ptr<const Bitmap> placeholder(const std::string& name, int px) {
    // Laid out on a 60 by 60 canvas whatever the output size; the factor px / 60.0 at the end
    // scales it, so 120 pixels gives 2.
    auto root = std::make_shared<plat::render::Node>();
    root->frame = {0, 0, 60, 60};
    root->gradient = plat::render::Gradient{{{0.62, 0.64, 0.68, 1}, {0.42, 0.44, 0.48, 1}}, {}, {0.5, 0}, {0.5, 1}};
    auto label = std::make_shared<plat::render::Node>();
    label->frame = {0, 12, 60, 36};
    plat::render::Text t;
    t.utf8 = name.empty() ? "?" : name.substr(0, 1);
    t.font.family = plat::render::kSystemFontFamily;
    t.font.pointSize = 30;
    t.font.bold = true;
    t.foreground = {1, 1, 1, 1};
    t.alignment = plat::render::TextAlignment::Center;
    label->text = t;
    root->sublayers.push_back(label);
    return plat::render::render(*root, px / 60.0);
}

std::shared_ptr<const Bitmap> calendarPicture(int px, bool dark) {
    NSDateComponentsRef parts = now();
    NSArrayRef names = NSCalendar::currentCalendar()->weekdaySymbols();
    // weekday() counts from 1 for Sunday while the symbols start with Sunday at index 0: 1 gives 7
    // % 7 = 0, and 7 gives 13 % 7 = 6. With any count of names but seven the index isn't trusted
    // and the weekday line stays blank.
    auto* name = names->count() == 7 ? objc::cast<NSString>(names->objectAtIndex((parts->weekday() + 6) % 7)) : nullptr;
    std::string weekday = name ? name->str() : "";
    auto root = std::make_shared<plat::render::Node>();
    root->frame = {0, 0, 60, 60};
    root->background = dark ? plat::render::Color{0.08, 0.08, 0.09, 1} : plat::render::Color{1, 1, 1, 1};
    auto top = std::make_shared<plat::render::Node>();
    top->frame = {0, 6, 60, 14};
    plat::render::Text w;
    w.utf8 = weekday;
    w.font.family = plat::render::kSystemFontFamily;
    w.font.pointSize = 10;
    w.font.bold = true;
    w.foreground = {0.98, 0.23, 0.19, 1};
    w.alignment = plat::render::TextAlignment::Center;
    top->text = w;
    auto day = std::make_shared<plat::render::Node>();
    day->frame = {0, 17, 60, 40};
    plat::render::Text d;
    d.utf8 = std::to_string(parts->day());
    d.font.family = plat::render::kSystemFontFamily;
    d.font.pointSize = 31;
    d.foreground = dark ? plat::render::Color{1, 1, 1, 1} : plat::render::Color{0.05, 0.05, 0.05, 1};
    d.alignment = plat::render::TextAlignment::Center;
    day->text = d;
    root->sublayers = {top, day};
    return plat::render::render(*root, px / 60.0);
}

std::shared_ptr<const Bitmap> clockPicture(int px, bool dark) {
    NSDateComponentsRef t = now();
    // The lambda captures locals by reference, so it must run before this function returns. The
    // time is read once, outside it, so the three hands agree.
    return Bitmap::draw(px, px, [&](cairo_t* cr) {
        double s = px;
        cairo_set_source_rgb(cr, dark ? 0.0 : 0.04, dark ? 0.0 : 0.04, dark ? 0.0 : 0.05);
        cairo_paint(cr);
        double cx = s / 2, cy = s / 2, r = s * 0.43;
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
        cairo_set_source_rgb(cr, dark ? 0.12 : 1, dark ? 0.12 : 1, dark ? 0.13 : 1);
        cairo_fill(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        double ink = dark ? 0.95 : 0.08;
        for (int i = 0; i < 60; ++i) {
            // Six degrees a tick, clockwise from twelve. Since y grows downwards, the cosine is
            // subtracted: i = 15 gives sin 1 and cos 0, the point at three o'clock.
            double a = i * M_PI / 30;
            bool hour = i % 5 == 0;
            double r1 = r * (hour ? 0.82 : 0.9), r2 = r * 0.95;
            cairo_move_to(cr, cx + r1 * std::sin(a), cy - r1 * std::cos(a));
            cairo_line_to(cr, cx + r2 * std::sin(a), cy - r2 * std::cos(a));
            cairo_set_line_width(cr, s * (hour ? 0.02 : 0.006));
            cairo_set_source_rgb(cr, ink, ink, ink);
            cairo_stroke(cr);
        }
        // Each hand starts 12% of its length behind the centre, on the side away from its tip.
        // Strokes cover earlier ones, so the order of calls is the stacking order and the hub
        // comes last.
        auto hand = [&](double angle, double length, double width, double rr, double g, double b) {
            cairo_move_to(cr, cx - 0.12 * length * std::sin(angle), cy + 0.12 * length * std::cos(angle));
            cairo_line_to(cr, cx + length * std::sin(angle), cy - length * std::cos(angle));
            cairo_set_line_width(cr, width);
            cairo_set_source_rgb(cr, rr, g, b);
            cairo_stroke(cr);
        };
        // Fractions carry upwards so that the slower hands creep between marks: at 15:30:00
        // minutes is 30 and hours is 3 + 0.5, which puts the hour hand at 105 degrees.
        double minutes = t->minute() + t->second() / 60.0;
        double hours = (t->hour() % 12) + minutes / 60.0;
        hand(hours * M_PI / 6, r * 0.5, s * 0.04, ink, ink, ink);
        hand(minutes * M_PI / 30, r * 0.75, s * 0.03, ink, ink, ink);
        hand(t->second() * M_PI / 30, r * 0.85, s * 0.012, 1, 0.58, 0);
        cairo_arc(cr, cx, cy, s * 0.025, 0, 2 * M_PI);
        cairo_set_source_rgb(cr, 1, 0.58, 0);
        cairo_fill(cr);
    });
}

std::shared_ptr<const Bitmap> appPicture(SBApplication* app, int px, UIUserInterfaceStyle style) {
    if (!app) return placeholder("", px);
    std::string bundle = app->bundleIdentifier() ? app->bundleIdentifier()->str() : "";
    bool dark = style == UIUserInterfaceStyleDark;
    // The bundle identifier decides, not the icon's class, and these two apps return before their
    // icon path is looked at.
    if (bundle == "com.apple.mobilecal") return calendarPicture(px, dark);
    if (bundle == "com.apple.mobiletimer") return clockPicture(px, dark);
    auto bmp = loadDevicePNG(app->iconPath());
    return bmp ? bmp : placeholder(app->displayName() ? app->displayName()->str() : "", px);
}

std::shared_ptr<const Bitmap> folderPicture(SBFolderIcon* folder, int px, double scale, UIUserInterfaceStyle style) {
    bool dark = style == UIUserInterfaceStyleDark;
    std::vector<std::shared_ptr<const Bitmap>> minis;
    for (auto& i : *folder->icons()) {
        // Counts pictures made, not entries visited, so a skipped entry leaves no gap in the grid.
        if (minis.size() == 9) break;
        auto* icon = objc::cast<SBApplicationIcon>(i.get());
        if (!icon) continue;
        auto pic = appPicture(icon->application(), static_cast<int>(std::lround(13 * scale)), style);
        if (pic) minis.push_back(plat::render::clipToRoundedRect(*pic, pic->width(), pic->height()));
    }
    return Bitmap::draw(px, px, [&](cairo_t* cr) {
        // The folder's material: a grey that darkens a pale wallpaper and lightens a
        // dark one, so that the plate shows on either.
        cairo_set_source_rgba(cr, dark ? 0.2 : 0.58, dark ? 0.2 : 0.6, dark ? 0.22 : 0.65, dark ? 0.55 : 0.45);
        cairo_paint(cr);
        double cell = px / 60.0;
        for (size_t k = 0; k < minis.size(); ++k) {
            // Three columns filled row by row, in sixtieths of the plate: k = 4 lands at 23, 23.
            // Cells are 14 wide at a pitch of 16, so the grid runs from 7 to 53 with equal
            // margins.
            double x = (7 + (k % 3) * 16) * cell, y = (7 + (k / 3) * 16) * cell;
            cairo_save(cr);
            cairo_translate(cr, x, y);
            // Miniatures are made at 13 * scale pixels, or come at their file's own size, so each
            // is fitted to the cell by its real width. At scale 2 on a 120 pixel plate, 26 pixels
            // are stretched to 28.
            double sx = 14 * cell / minis[k]->width();
            cairo_scale(cr, sx, sx);
            // The surface borrows the bitmap's pixels without copying, so minis must outlive it.
            // Cairo wants a mutable pointer, but the surface is only read as a source.
            cairo_surface_t* surf =
                cairo_image_surface_create_for_data(const_cast<unsigned char*>(minis[k]->data()), CAIRO_FORMAT_ARGB32,
                                                    minis[k]->width(), minis[k]->height(), minis[k]->stride());
            cairo_set_source_surface(cr, surf, 0, 0);
            cairo_paint(cr);
            // Drops only this reference; the context holds its own through the source until
            // cairo_restore brings back the earlier one.
            cairo_surface_destroy(surf);
            cairo_restore(cr);
        }
    });
}

}  // namespace

UIImageRef sb::detail::drawIconImage(id icon, double points, double scale, UIUserInterfaceStyle style) {
    // At least one pixel, even when the product rounds to zero; 60 points at scale 3 give 180.
    int px = std::max(1, static_cast<int>(std::lround(points * scale)));
    std::shared_ptr<const Bitmap> picture;
    if (auto* folder = objc::cast<SBFolderIcon>(icon)) picture = folderPicture(folder, px, scale, style);
    else if (auto* app = objc::cast<SBApplicationIcon>(icon)) picture = appPicture(app->application(), px, style);
    else return nullptr;
    if (!picture) return nullptr;
    auto shaped = plat::render::clipToRoundedRect(*picture, px, px);
    // Passing the scale on makes the image measure points again: 180 pixels at scale 3 are 60
    // points.
    return UIImage::imageWithCGImage(plat::ui::imageWithBitmap(shaped), scale);
}
