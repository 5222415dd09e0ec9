/*
 * Breaks a label's text into lines that fit a width and shows each line as a text layer of its
 * own. The setters store a property and ask for layout; the layout pass then throws the old layers
 * away and builds new ones. Drawing, sizing and displayedLines share linesFor, so they agree on
 * the line breaks when given the same width. Widths come from measureLine, and text is cut between
 * UTF-8 code points, not inside one.
 */
#include <UIKit/UIApplication.h>
#include <UIKit/UILabel.h>

#include <algorithm>
#include "TextMeasure.h"

namespace {

// Measured from a fixed sample, so the height depends on the font alone and lines without tall or
// hanging letters keep the same spacing.
double lineHeight(const UIFont* font) { return plat::ui::detail::measureLine("Ag", font).height; }

// Byte offsets of the code points of `s`, and its length at the end.
std::vector<size_t> codePointStarts(const std::string& s) {
    std::vector<size_t> starts;
    // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a code point. The
    // bytes 61 C3 A9 ("aé") give 0, 1, 3, so entry k is the byte length of the first k code
    // points.
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}

// The longest prefix of `s` (whole code points) that fits `width` with `suffix` after it.
std::string fittingPrefix(const std::string& s, const std::string& suffix, double width, const UIFont* font) {
    auto starts = codePointStarts(s);
    // Binary search, relying on a longer prefix not being narrower. With 5 code points of which 3
    // fit, mid is 3 (lo becomes 3), then 4 (hi becomes 3), and 3 are kept. Keeping none is never
    // measured, so an empty result does not mean that the suffix itself fits.
    size_t lo = 0, hi = starts.size() - 1;  // number of code points kept
    while (lo < hi) {
        // Rounded up: with hi one above lo, rounding down would give mid == lo and the loop would
        // not end.
        size_t mid = (lo + hi + 1) / 2;
        if (plat::ui::detail::measureLine(s.substr(0, starts[mid]) + suffix, font).width <= width) lo = mid;
        else hi = mid - 1;
    }
    return s.substr(0, starts[lo]);
}

std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string truncated(const std::string& s, double width, const UIFont* font) {
    if (plat::ui::detail::measureLine(s, font).width <= width) return s;
    static const std::string ellipsis = "\u2026";
    // Spaces before the cut go, so a cut after "Hello " shows "Hello…". When no character fits,
    // the ellipsis stands alone, even if it is wider than the line.
    return trimRight(fittingPrefix(s, ellipsis, width, font)) + ellipsis;
}

// Greedy wrapping at spaces. The result has at least one line: an empty paragraph gives one empty
// line, which keeps blank lines in the text visible. Leading spaces vanish, while repeated spaces
// inside a line are kept.
std::vector<std::string> wrapParagraph(const std::string& paragraph, double width, const UIFont* font) {
    std::vector<std::string> out;
    std::string line;
    size_t i = 0;
    while (i <= paragraph.size()) {
        size_t space = paragraph.find(' ', i);
        if (space == std::string::npos) space = paragraph.size();
        std::string word = paragraph.substr(i, space - i);
        i = space + 1;
        std::string candidate = line.empty() ? word : line + " " + word;
        if (plat::ui::detail::measureLine(candidate, font).width <= width || (line.empty() && word.empty())) {
            line = candidate;
            continue;
        }
        if (!line.empty()) out.push_back(line);
        // A word wider than the line breaks between characters.
        while (!word.empty() && plat::ui::detail::measureLine(word, font).width > width) {
            std::string head = fittingPrefix(word, "", width, font);
            // Takes one code point even when it is wider than the line; with an empty head the
            // word would never get shorter and the loop would not end.
            if (head.empty()) head = word.substr(0, codePointStarts(word)[1]);
            out.push_back(head);
            word = word.substr(head.size());
        }
        // What is left of a broken word opens the next line, so the following words can still join
        // it.
        line = word;
    }
    out.push_back(line);
    return out;
}

}  // namespace

UILabel::UILabel() : font_(UIFont::systemFontOfSize(17)), color_(UIColor::labelColor()) {}

void UILabel::setText(NSString* text) {
    text_ = text ? NSString::string(text->str()) : nullptr;  // copied, as the property is
    setNeedsLayout();
}
void UILabel::setFont(UIFont* font) {
    // Null brings back the font the constructor sets, since measuring and layout use font_ without
    // checking it.
    font_ = font ? objc::strong<UIFont>(font) : UIFont::systemFontOfSize(17);
    setNeedsLayout();
}
void UILabel::setTextColor(UIColor* color) {
    color_ = color ? UIColorRef(color) : UIColorRef(UIColor::labelColor());
    setNeedsLayout();
}
void UILabel::setTextAlignment(long alignment) {
    alignment_ = alignment;
    setNeedsLayout();
}
void UILabel::setNumberOfLines(long lines) {
    // Zero means no limit, and negative counts are treated the same way.
    lines_ = std::max(0L, lines);
    setNeedsLayout();
}

std::vector<std::string> UILabel::linesFor(double width) const {
    std::string text = text_ ? text_->str() : std::string();
    if (text.empty()) return {};
    // A single line is never wrapped: line breaks turn into spaces and the whole text is cut once.
    if (lines_ == 1) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        return {truncated(text, width, font_.get())};
    }
    std::vector<std::string> out;
    size_t start = 0;
    // The comparison includes the end, so a final newline yields a last empty line: "a\n" gives
    // "a" and "".
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        for (auto& l : wrapParagraph(text.substr(start, nl - start), width, font_.get())) out.push_back(l);
        start = nl + 1;
    }
    if (lines_ > 1 && out.size() > static_cast<size_t>(lines_)) {
        std::string rest = out[lines_ - 1];
        for (size_t k = lines_; k < out.size(); ++k) rest += " " + out[k];
        out.resize(lines_);
        out.back() = truncated(rest, width, font_.get());
    }
    return out;
}

std::vector<std::string> UILabel::displayedLines() const { return linesFor(bounds().size.width); }

CGSize UILabel::sizeThatFits(CGSize size) const {
    // A width of zero or less asks for the size without wrapping to a width.
    const double limit = size.width > 0 ? size.width : 1e9;
    auto lines = linesFor(limit);
    double w = 0;
    for (auto& l : lines) w = std::max(w, plat::ui::detail::measureLine(l, font_.get()).width);
    // Rounded up to whole points so that a fractional width such as 40.2 becomes 41 and the text
    // still fits. Empty text has no lines and gives a zero size.
    return CGSizeMake(std::ceil(std::min(w, limit)), std::ceil(lineHeight(font_.get()) * lines.size()));
}

void UILabel::layoutLines() {
    // Done before the early return below, so that clearing the text also removes the lines shown
    // before.
    for (auto& l : layers_) l->removeFromSuperlayer();
    layers_.clear();
    const CGRect b = bounds();
    auto lines = linesFor(b.size.width);
    if (lines.empty()) return;
    const double lh = lineHeight(font_.get());
    // Centres the block of lines vertically. Three lines of 20 in a height of 50 give -5, which
    // becomes 0; a single-line label keeps its negative offset and stays centred.
    double y = (b.size.height - lh * lines.size()) / 2;
    if (lines_ != 1 && y < 0) y = 0;  // wrapped text that does not fit shows its first lines
    UIColor* color = color_->resolvedColorWithTraitCollection(traitCollection());
    // Natural alignment is the app's language's, whatever the script of the text.
    const bool rightToLeft =
        UIApplication::sharedApplication()->userInterfaceLayoutDirection() == UIUserInterfaceLayoutDirectionRightToLeft;
    // Any alignment other than centre, right or left follows the layout direction.
    NSString* mode = alignment_ == NSTextAlignmentCenter  ? kCAAlignmentCenter
                     : alignment_ == NSTextAlignmentRight ? kCAAlignmentRight
                     : alignment_ == NSTextAlignmentLeft  ? kCAAlignmentLeft
                     : rightToLeft                        ? kCAAlignmentRight
                                                          : kCAAlignmentLeft;
    unsigned index = 0;
    for (auto& line : lines) {
        auto t = CATextLayer::layer();
        t->setFrame(CGRectMake(b.origin.x, b.origin.y + y, b.size.width, lh));
        t->setString(ns::str(line));
        t->setFont(font_.get());
        t->setFontSize(font_->pointSize());
        t->setBoldFont(font_->isBold());
        t->setForegroundColor(color->CGColor());
        t->setAlignmentMode(mode);
        // Indices count from 0, so the lines stay in order behind any other sublayers.
        layer()->insertSublayerAtIndex(t.get(), index++);
        layers_.push_back(t);
        y += lh;
    }
}

void UILabel::registerMessages(Class c) {
    objc::addFunction(
        c, "text", +[](id self, SEL) -> id { return static_cast<UILabel*>(self)->text(); });
    objc::addFunction(
        c, "setText:", +[](id self, SEL, id t) { static_cast<UILabel*>(self)->setText(objc::cast<NSString>(t)); });
    objc::addFunction(
        c, "font", +[](id self, SEL) -> id { return static_cast<UILabel*>(self)->font(); });
    objc::addFunction(
        c, "setFont:", +[](id self, SEL, id f) { static_cast<UILabel*>(self)->setFont(objc::cast<UIFont>(f)); });
    objc::addFunction(
        c, "textColor", +[](id self, SEL) -> id { return static_cast<UILabel*>(self)->textColor(); });
    objc::addFunction(
        c, "setTextColor:", +[](id self, SEL, id col) {
            static_cast<UILabel*>(self)->setTextColor(objc::cast<UIColor>(col));
        });
    objc::addMethod<&UILabel::textAlignment>(c, "textAlignment");
    objc::addMethod<&UILabel::setTextAlignment>(c, "setTextAlignment:");
    objc::addMethod<&UILabel::numberOfLines>(c, "numberOfLines");
    objc::addMethod<&UILabel::setNumberOfLines>(c, "setNumberOfLines:");
    objc::addMethod<&UILabel::sizeThatFits>(c, "sizeThatFits:");
    // This is how setNeedsLayout in the setters ends up rebuilding the text layers.
    objc::addFunction(
        c, "layoutSubviews", +[](id self, SEL) { static_cast<UILabel*>(self)->layoutLines(); });
    // A label's text colour follows the appearance: a change lays it out again.
    objc::addFunction(
        c, "traitCollectionDidChange:", +[](id self, SEL, id) { static_cast<UILabel*>(self)->setNeedsLayout(); });
}

MV_OBJC_IMPLEMENT(UILabel, UIView, &UILabel::registerMessages)

namespace {
struct RegisterLabel {
    // Runs during static initialisation, so the class is asked for at load and not first when C++
    // code uses it.
    RegisterLabel() { (void)UILabel::class_(); }
} registerLabel;
}  // namespace
