// A settings page shaped like a bundle's root page: a 130-point banner with a gradient
// and an image, "Options" with two switch rows and a disclosure row, "Credits" with
// subtitle rows and a centred footer. Written as a page is: a view controller subclass
// whose table asks it everything by messages.
#pragma once

#include <QuartzCore/QuartzCore.h>
#include <UIKit/UIKit.h>
#include <UIKit/UINavigationController.h>
#include <UIKit/UISwitch.h>
#include <UIKit/UITableView.h>
#include <plat/render/Bitmap.h>
#include <plat/ui/Render.h>

#include <cairo.h>

#include <cmath>

namespace sample {

// Drawn at 360 x 180 pixels and wrapped at scale 2, so the image measures 180 x 90 points.
inline UIImageRef logo() {
    auto bmp = plat::render::Bitmap::draw(360, 180, [](cairo_t* cr) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
        cairo_arc(cr, 90, 90, 62, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.16, 0.5, 0.76);
        cairo_set_line_width(cr, 14);
        cairo_move_to(cr, 58, 120);
        cairo_line_to(cr, 58, 62);
        cairo_line_to(cr, 90, 98);
        cairo_line_to(cr, 122, 62);
        cairo_line_to(cr, 122, 120);
        cairo_stroke(cr);
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 44);
        cairo_move_to(cr, 170, 108);
        cairo_show_text(cr, "Sample");
    });
    return UIImage::imageWithCGImage(plat::ui::imageWithBitmap(bmp), 2);
}

// The switch actions write the page's fields and the cell method reads them back, so a row built
// again shows the last state. Everything the table asks goes through the static functions that
// setup registers under their selectors.
class SamplePage : public UIViewController {
    MV_OBJC_CLASS(SamplePage)
public:
    SamplePage() = default;
    bool enabled = true, dark = false;
    // Counts the "Enabled" switch only; darkSwitch leaves it alone.
    int toggles = 0;

private:
    static long sections(id, SEL, id) { return 3; }
    // A section past the last one has 0 rows.
    static long rows(id, SEL, id, long s) { return s == 0 ? 1 : s == 1 ? 3 : s == 2 ? 2 : 0; }
    static id header(id, SEL, id, long s) {
        return s == 1 ? ns::str("Options") : s == 2 ? ns::str("Credits") : ns::str("");
    }
    // Section 1 answers null, so it has no footer text.
    static id footer(id, SEL, id, long s) {
        return s == 0   ? ns::str("Respring to fully apply changes.")
               : s == 2 ? ns::str("Sample 1.0 · made for the simulator")
                        : nullptr;
    }
    // The 130 here matches the gradient and the container built in cell; change them together or
    // the banner no longer fills its row.
    static double height(id, SEL, id, id path) { return objc::send<long>(path, "section"_sel) == 0 ? 130 : 44; }
    static void willDisplayFooter(id, SEL, id, id view, long) {
        objc::send<void>(objc::send<id>(view, "textLabel"_sel), "setTextAlignment:"_sel, 1L);
    }
    // Section 0 builds its banner anew on each request. The other rows go through the table's
    // reuse pool under one identifier.
    static id cell(id self, SEL, id table, id path) {
        long s = objc::send<long>(path, "section"_sel), r = objc::send<long>(path, "row"_sel);
        auto* page = static_cast<SamplePage*>(self);
        if (s == 0) {
            // Made without the "cell" identifier, which keeps the banner's layers and subviews out
            // of the rows that are dequeued below.
            auto cell = objc::make<UITableViewCell>();
            auto gradient = CAGradientLayer::layer();
            // A plain sublayer has no autoresizing mask, so it takes the screen's width at once
            // instead of the width of a cell not yet placed.
            gradient->setFrame(CGRectMake(0, 0, UIScreen::mainScreen()->bounds().size.width, 130));
            gradient->setColors(NSArray::of(CGColor::make(1, 1, 1, 1).get(),
                                            CGColor::make(71 / 255., 177 / 255., 228 / 255., 1).get()));
            // Index 0 puts the gradient behind the cell's other layers, so the logo shows on top
            // of it.
            cell->layer()->insertSublayerAtIndex(gradient.get(), 0);
            cell->setSelectionStyle(0);
            CGRect f = cell->frame();
            auto container = objc::make<UIView>();
            container->setFrame(CGRectMake(f.origin.x, f.origin.y, f.size.width, 130));
            container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
            container->setClipsToBounds(true);
            auto image = objc::make<UIImageView>();
            image->setImage(logo());
            image->setFrame(CGRectMake(0, 0, f.size.width, 130));
            image->setContentMode(UIViewContentModeScaleAspectFit);
            // The width is fixed and both margins start at 0, so growth is split between them:
            // from 320 to 358 points, the image moves to x = 19.
            image->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
            container->addSubview(image);
            cell->contentView()->addSubview(container);
            // The local strong reference ends at this return; autoreleasing keeps the cell alive
            // until the table has it.
            return objc::autoreleased(cell);
        }
        id c = objc::send<id>(table, "dequeueReusableCellWithIdentifier:"_sel, static_cast<id>(ns::str("cell")));
        if (!c) {
            // Rows of both text sections are made with the same style and identifier, so a cell
            // from one can serve the other.
            c = objc::send<id>(objc::send<id>(UITableViewCell::class_(), "alloc"_sel),
                               "initWithStyle:reuseIdentifier:"_sel, 3L, static_cast<id>(ns::str("cell")));
            // Balances the alloc above, so both ways of getting a cell return one the caller does
            // not own.
            objc_autorelease(c);
        }
        auto* cell = static_cast<UITableViewCell*>(c);
        if (s == 1 && r < 2) {
            cell->textLabel()->setText(ns::str(r == 0 ? "Enabled" : "Dark Mode"));
            auto sw = objc::make<UISwitch>();
            sw->setOn(r == 0 ? page->enabled : page->dark);
            // The target is the page itself. Controls do not retain their targets, so page, table,
            // cell and switch form no cycle.
            sw->addTarget(self, r == 0 ? "enabledSwitch:"_sel : "darkSwitch:"_sel, UIControlEventValueChanged);
            cell->setSelectionStyle(0);
            cell->setAccessoryView(sw);
        } else if (s == 1) {
            cell->textLabel()->setText(ns::str("Themes"));
            cell->setAccessoryType(1);
        } else {
            cell->textLabel()->setText(ns::str(r == 0 ? "Morvane Project" : "Source Code"));
            cell->detailTextLabel()->setText(ns::str(r == 0 ? "Icons that move" : "Read it, change it"));
        }
        return c;
    }
    // Takes the state from the sender instead of flipping the field, so the page cannot drift from
    // what the switch shows.
    static void enabledSwitch(id self, SEL, id sw) {
        auto* page = static_cast<SamplePage*>(self);
        page->enabled = objc::send<bool>(sw, "isOn"_sel);
        ++page->toggles;
    }
    static void darkSwitch(id self, SEL, id sw) {
        static_cast<SamplePage*>(self)->dark = objc::send<bool>(sw, "isOn"_sel);
    }
    // Makes the table the page's own view, with the page as both data source and delegate. The
    // table does not keep its data source alive, so the page has to outlive its use.
    static void loadView(id self, SEL) {
        id table = objc::send<id>(objc::send<id>(UITableView::class_(), "alloc"_sel), "initWithFrame:style:"_sel,
                                  CGRectZero, 1L);
        objc::send<void>(table, "setDataSource:"_sel, self);
        objc::send<void>(table, "setDelegate:"_sel, self);
        objc::send<void>(table, "setRowHeight:"_sel, 44.0);
        objc::send<void>(self, "setView:"_sel, table);
        // Comes after setView:, once the page holds the table. Released any earlier, the table
        // could be gone before it was handed over.
        objc_release(table);
    }
    // A function that is not listed here is never reached by message. Each selector's colons must
    // match the parameters after id and SEL.
    static void setup(Class c) {
        objc::addFunction(c, "numberOfSectionsInTableView:", &sections);
        objc::addFunction(c, "tableView:numberOfRowsInSection:", &rows);
        objc::addFunction(c, "tableView:titleForHeaderInSection:", &header);
        objc::addFunction(c, "tableView:titleForFooterInSection:", &footer);
        objc::addFunction(c, "tableView:heightForRowAtIndexPath:", &height);
        objc::addFunction(c, "tableView:willDisplayFooterView:forSection:", &willDisplayFooter);
        objc::addFunction(c, "tableView:cellForRowAtIndexPath:", &cell);
        objc::addFunction(c, "enabledSwitch:", &enabledSwitch);
        objc::addFunction(c, "darkSwitch:", &darkSwitch);
        objc::addFunction(c, "loadView", &loadView);
    }
};

inline MV_OBJC_IMPLEMENT(SamplePage, UIViewController, &SamplePage::setup)

}  // namespace sample
