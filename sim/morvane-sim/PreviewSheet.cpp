/*
 * Gives a preview sheet its colours, fitted text, card positions, date line and raw pixels. The
 * pieces share no state: text is measured and shrunk before it becomes a layer, cards receive
 * their positions in place, and a finished bitmap is turned into RGBA bytes. What an icon view
 * shows is read from the live view, so it reflects the moment of the call.
 */
#include <simcli/PreviewSheet.h>

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <plat/animatedgif/Simulator.h>

#include <cstdio>

namespace simcli::theme::sheet {

Palette paletteFor(bool dark) {
    auto c = [](double r, double g, double b) { return UIColor::colorWithRed(r, g, b, 1); };
    if (dark)
        return {c(0.11, 0.11, 0.12), c(0.95, 0.95, 0.97), c(0.6, 0.6, 0.65),
                c(1, 0.45, 0.4),     c(0.93, 0.93, 0.95), c(0.02, 0.02, 0.03)};
    return {c(0.925, 0.925, 0.94), c(0.1, 0.1, 0.12), c(0.43, 0.43, 0.48),
            c(0.8, 0.15, 0.1),     c(1, 1, 1),        c(0.07, 0.07, 0.08)};
}

namespace {

double textWidth(const std::string& text, double size, bool bold) {
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(
        static_cast<id>((bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size)).get()),
        static_cast<id>(NSFontAttributeName));
    return objc::send<CGSize>(static_cast<id>(ns::str(text)), "sizeWithAttributes:"_sel,
                              static_cast<id>(attributes.get()))
        .width;
}

}  // namespace

// Shrinks the text by half points while it is too wide and above 7, then cuts it in the middle if
// that was not enough.
void addText(UIView* parent, std::string text, CGRect frame, double size, bool bold, UIColor* colour,
             NSString* alignment) {
    while (size > 7 && textWidth(text, size, bold) > frame.size.width) size -= 0.5;
    if (textWidth(text, size, bold) > frame.size.width) {
        const std::string ellipsis = "\xE2\x80\xA6";
        std::string head = text.substr(0, text.size() / 2), tail = text.substr(text.size() / 2);
        // Both halves lose their inner ends, so the start and end of the text survive: "abcdef"
        // becomes "ab…ef" after one step.
        while (!head.empty() && textWidth(head + ellipsis + tail, size, bold) > frame.size.width) {
            head.pop_back();
            if (!tail.empty()) tail.erase(0, 1);
        }
        text = head + ellipsis + tail;
    }
    auto label = CATextLayer::layer();
    label->setFrame(frame);
    label->setString(ns::str(text));
    label->setFontSize(size);
    label->setBoldFont(bold);
    label->setForegroundColor(colour->CGColor());
    label->setAlignmentMode(alignment);
    // A layer made by hand has a contents scale of 1; without the screen's scale its text would be
    // drawn coarsely and enlarged.
    label->setContentsScale(UIScreen::mainScreen()->scale());
    parent->layer()->addSublayer(label);
}

// Two decimals without trailing zeros: 1.50 gives "1.5 s" and 2.00 gives "2 s". The point stops
// the stripping, so 10.00 keeps the zero of its 10.
std::string seconds(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s + " s";
}

Shown shownOnSheet(SBIconImageView* view) {
    Shown s;
    auto* animated =
        objc::cast<FLAnimatedImageView>(objc::send<id>(static_cast<id>(view), "briskenAnimatedIconView"_sel));
    if (!animated || animated->isHidden()) return s;
    if (FLAnimatedImage* image = animated->animatedImage()) {
        s.what = Shown::Animated;
        s.frames = image->frameCount();
        s.loopCount = image->loopCount();
        if (auto core = plat::animatedgif::coreImageOf(image))
            for (size_t i = 0; i < core->frameCount(); ++i) s.loop += core->delay(i);
    } else if (animated->image()) {
        s.what = Shown::Still;
    }
    return s;
}

double layOut(std::vector<Card>& cards) {
    double x = 0, y = 0, widest = 0;
    for (Card& c : cards) {
        // The x > 0 test keeps a card wider than a whole row from leaving an empty row before it.
        if (x > 0 && x + c.width() > kMaxRowWidth) x = 0, y += kRowHeight;
        c.x = x, c.y = y;
        x += c.width() + kCardGap;
        // x already includes the gap after this card, which is no part of the row's width.
        widest = std::max(widest, x - kCardGap);
    }
    return widest;
}

std::string todayText() {
    NSCalendarRef calendar = NSCalendar::currentCalendar();
    NSDateComponentsRef parts = calendar->components(
        NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay | NSCalendarUnitWeekday, NSDate::date().get());
    NSArrayRef names = calendar->weekdaySymbols();
    // Weekdays count from 1 and the names from 0, so 1 gives 0 and 7 gives 6; the second modulo
    // keeps even a 0 in range, as 6.
    long index = ((parts->weekday() - 1) % 7 + 7) % 7;
    auto* weekday = static_cast<unsigned long>(index) < names->count()
                        ? objc::cast<NSString>(names->objectAtIndex(static_cast<unsigned long>(index)))
                        : nullptr;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %04ld-%02ld-%02ld", weekday ? weekday->str().c_str() : "", parts->year(),
                  parts->month(), parts->day());
    return buf;
}

std::vector<uint8_t> rgbaOf(const plat::render::Bitmap& bmp) {
    std::vector<uint8_t> out(static_cast<size_t>(bmp.width()) * static_cast<size_t>(bmp.height()) * 4);
    size_t k = 0;
    for (int y = 0; y < bmp.height(); ++y) {
        // Rows are found by stride, not by width, since a row may be padded at its end.
        const auto* row = reinterpret_cast<const uint32_t*>(bmp.data() + static_cast<size_t>(y) * bmp.stride());
        for (int x = 0; x < bmp.width(); ++x) {
            const uint32_t p = row[x];  // the sheet is opaque: no alpha to undo
            // A pixel 0xFF102030 goes out as the bytes 10 20 30 FF, whatever the byte order of the
            // machine.
            out[k++] = static_cast<uint8_t>(p >> 16);
            out[k++] = static_cast<uint8_t>(p >> 8);
            out[k++] = static_cast<uint8_t>(p);
            out[k++] = 255;
        }
    }
    return out;
}

}  // namespace simcli::theme::sheet
