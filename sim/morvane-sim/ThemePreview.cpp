#include "ThemePreview.h"

#include "Device.h"
#include "HomeScreenIcons.h"
#include "ScratchDevice.h"
#include "ThemeFolder.h"
#include "ThemeIcons.h"

#include <AnimatedGif.h>
#include <FLAnimatedImage/FLAnimatedImage.h>
#include <GifWriter.h>
#include <ThemePaths.h>
#include <morvane/Shared.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/springboard/HomeScreen.h>
#include <plat/text/Calendar.h>
#include <plat/ui/DisplayClock.h>
#include <plat/ui/Render.h>
#include <plat/ui/Screen.h>
#include <simout/OutputFile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fs = std::filesystem;
using plat::plist::Value;

namespace simcli::theme {

namespace {

// The sheet's measures, in points.
constexpr double kMargin = 28;
constexpr double kTile = 76;  // the square an icon sits on
constexpr double kIconInset = (kTile - sb::kIconPoints) / 2;
constexpr double kSlot = 88;     // one icon's column
constexpr double kCardGap = 18;  // between two apps
constexpr double kMaxRowWidth = 8 * kSlot + 3 * kCardGap;
constexpr double kHeader = 74;
constexpr double kRowHeight = kTile + 70;
constexpr double kFooter = 40;
// A sheet larger than this many pixels a side is drawn at a lower scale.
constexpr double kMaxPixelsASide = 16000;
// An animated sheet's frames are kept to this many pixels.
constexpr double kMaxGifFramePixels = 4.5e6;

struct Palette {
    UIColorRef background, primary, secondary, warning, lightTile, darkTile;
};

Palette paletteFor(bool dark) {
    auto c = [](double r, double g, double b) { return UIColor::colorWithRed(r, g, b, 1); };
    if (dark)
        return {c(0.11, 0.11, 0.12), c(0.95, 0.95, 0.97), c(0.6, 0.6, 0.65),
                c(1, 0.45, 0.4),     c(0.93, 0.93, 0.95), c(0.02, 0.02, 0.03)};
    return {c(0.925, 0.925, 0.94), c(0.1, 0.1, 0.12), c(0.43, 0.43, 0.48),
            c(0.8, 0.15, 0.1),     c(1, 1, 1),        c(0.07, 0.07, 0.08)};
}

double textWidth(const std::string& text, double size, bool bold) {
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(
        static_cast<id>((bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size)).get()),
        static_cast<id>(NSFontAttributeName));
    return objc::send<CGSize>(static_cast<id>(ns::str(text)), "sizeWithAttributes:"_sel,
                              static_cast<id>(attributes.get()))
        .width;
}

// A line of text in `frame`, shrunk (to 7 pt at least) and then cut in the middle
// until it fits the width.
void addText(UIView* parent, std::string text, CGRect frame, double size, bool bold, UIColor* colour,
             NSString* alignment = kCAAlignmentCenter) {
    while (size > 7 && textWidth(text, size, bold) > frame.size.width) size -= 0.5;
    if (textWidth(text, size, bold) > frame.size.width) {
        const std::string ellipsis = "\xE2\x80\xA6";
        std::string head = text.substr(0, text.size() / 2), tail = text.substr(text.size() / 2);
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
    label->setContentsScale(UIScreen::mainScreen()->scale());
    parent->layer()->addSublayer(label);
}

std::string seconds(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s + " s";
}

// What one icon view shows, for the lines beneath it.
struct Shown {
    enum { Animated, Still, Nothing } what = Nothing;
    size_t frames = 0;
    double loop = 0;  // one loop, by the player's delays
    unsigned long loopCount = 0;
};

Shown shownBy(SBIconImageView* view) {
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

struct Card {
    std::string bundleId, name;
    std::vector<bool> appearances;  // dark?, the sheet's own first
    double x = 0, y = 0;
    double width() const { return static_cast<double>(appearances.size()) * kSlot; }
};

// Cards in rows, left to right; the sheet's content width.
double layOut(std::vector<Card>& cards) {
    double x = 0, y = 0, widest = 0;
    for (Card& c : cards) {
        if (x > 0 && x + c.width() > kMaxRowWidth) x = 0, y += kRowHeight;
        c.x = x, c.y = y;
        x += c.width() + kCardGap;
        widest = std::max(widest, x - kCardGap);
    }
    return widest;
}

std::string todayText() {
    NSCalendarRef calendar = NSCalendar::currentCalendar();
    NSDateComponentsRef parts = calendar->components(
        NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay | NSCalendarUnitWeekday, NSDate::date().get());
    NSArrayRef names = calendar->weekdaySymbols();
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
        const auto* row = reinterpret_cast<const uint32_t*>(bmp.data() + static_cast<size_t>(y) * bmp.stride());
        for (int x = 0; x < bmp.width(); ++x) {
            const uint32_t p = row[x];  // the sheet is opaque: no alpha to undo
            out[k++] = static_cast<uint8_t>(p >> 16);
            out[k++] = static_cast<uint8_t>(p >> 8);
            out[k++] = static_cast<uint8_t>(p);
            out[k++] = 255;
        }
    }
    return out;
}

}  // namespace

plat::Result<PreviewSummary> previewTheme(const PreviewOptions& options) {
    using R = plat::Result<PreviewSummary>;
    const fs::path folder = themeFolderPath(options.folder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return R::failure("no such folder: " + options.folder.string());
    const std::string name = themeNameOf(folder);
    if (!morvane::engine::isThemeFolderName(ns::str(name)))
        return R::failure(themeNameProblem(name) + ": no theme path can be built from it");
    const bool second = options.secondRoot.value_or(sitsInSecondThemeRoot(folder));
    if (!(options.scale > 0) || options.scale > 8) return R::failure("--scale must be above 0 and at most 8");
    if (options.gif && (options.fps < 1 || options.fps > 50)) return R::failure("--fps must be between 1 and 50");
    if (options.seconds < 0 || options.seconds > 60) return R::failure("--seconds must be between 0 and 60");
    std::optional<double> date;
    if (!options.date.empty()) {
        date = plat::text::parseDate(options.date, "UTC");
        if (!date) return R::failure("not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM): " + options.date);
    }
    auto walked = walk(folder);
    if (!walked) return R::failure(walked.error());
    const std::map<std::string, AppIcons> apps = iconApps(*walked);

    void* pool = objc_autoreleasePoolPush();
    auto scratch = ScratchDevice::create();
    if (!scratch) {
        objc_autoreleasePoolPop(pool);
        return R::failure(scratch.error());
    }
    ScratchDevice& device = **scratch;
    PreviewSummary summary;
    plat::Result<void> drawn = [&]() -> plat::Result<void> {
        if (auto copied = device.addTheme(folder, name, second); !copied)
            return plat::Result<void>::failure(copied.error());
        // Every app of the theme checked, both switches on.
        plat::plist::Dictionary settings, choices;
        for (auto& [bundleId, icons] : apps) choices.set(bundleId, Value(static_cast<int64_t>(morvane::kChoiceThemed)));
        settings.set(morvane::kEnabledThemesKey, Value(plat::plist::Array{Value(name)}));
        settings.set(morvane::kMorvaneEnabledKey, Value(true));
        settings.set(morvane::kDarkModeEnabledKey, Value(true));
        settings.set(name, Value(choices));
        if (auto w = device.writePlist(morvane::kSettingsPath, Value(settings)); !w) return w;
        device.setDate(date);
        plat::ui::configureMainScreen(CGSizeMake(kSampleScreenWidth, kSampleScreenHeight), kSampleScreenScale, 60);
        startEngine();

        // Which apps the engine takes, and which have a second picture for the other appearance.
        auto lookupView = objc::make<SBIconImageView>();
        auto lookup = [&](const std::string& bundleId, bool dark) {
            auto* list = objc::cast<NSArray>(
                objc::send<id>(static_cast<id>(lookupView.get()),
                               "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel,
                               static_cast<id>(ns::str(name)), static_cast<id>(ns::str(bundleId)),
                               static_cast<id>(ns::str(dark ? morvane::kDarkSuffix : ""))));
            auto* path = list && list->count() ? objc::cast<NSString>(list->objectAtIndex(0)) : nullptr;
            return path && morvane::engine::answeredPathExists(path) ? path->str() : std::string();
        };
        std::vector<Card> cards;
        size_t unused = 0;
        for (auto& [bundleId, icons] : apps) {
            // What the engine's answers leave behind goes after each app, whatever their number.
            struct Pool {
                void* pool = objc_autoreleasePoolPush();
                ~Pool() { objc_autoreleasePoolPop(pool); }
            } appPool;
            auto info = SBApplicationInfo::infoWithBundleIdentifier(ns::str(bundleId), ns::str(appName(bundleId)));
            const bool taken =
                objc::send<bool>(static_cast<id>(info.get()), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                                 static_cast<id>(ns::str(name)), static_cast<id>(ns::str(bundleId)));
            const std::string light = lookup(bundleId, false), darkPath = lookup(bundleId, true);
            unused += icons.wrongCase.size();
            for (auto& [variant, icon] : icons.files) {
                const std::string path = std::string(ScratchDevice::themeRoot(second)) + name + "/" + icon.file;
                if (!taken || (path != light && path != darkPath)) ++unused;
            }
            if (!taken || light.empty()) continue;
            Card card{bundleId, appName(bundleId), {options.dark}};
            if (!darkPath.empty() && darkPath != light) card.appearances.push_back(!options.dark);
            summary.withDark += card.appearances.size() > 1;
            cards.push_back(card);
        }
        std::stable_sort(cards.begin(), cards.end(),
                         [](const Card& a, const Card& b) { return lowerCase(a.name) < lowerCase(b.name); });
        size_t tiles = 0, kept = 0;
        while (kept < cards.size() && tiles + cards[kept].appearances.size() <= kMaxPreviewTiles)
            tiles += cards[kept++].appearances.size();
        summary.leftOut = cards.size() - kept;
        for (size_t i = kept; i < cards.size(); ++i) summary.withDark -= cards[i].appearances.size() > 1;
        cards.resize(kept);
        summary.apps = cards.size();

        const double content = std::max(layOut(cards), 5 * kSlot);
        const double rows = cards.empty() ? 1 : cards.back().y / kRowHeight + 1;
        const CGSize size = CGSizeMake(content + 2 * kMargin, kHeader + rows * kRowHeight + kFooter);
        double scale = std::min(options.scale, kMaxPixelsASide / std::max(size.width, size.height));

        const Palette palette = paletteFor(options.dark);
        auto window = objc::make<UIWindow>();
        objc::send<void>(static_cast<id>(window.get()), "setFrame:"_sel, CGRectMake(0, 0, size.width, size.height));
        window->setUserInterfaceStyle(options.dark ? UIUserInterfaceStyleDark : UIUserInterfaceStyleLight);
        window->setBackgroundColor(palette.background);
        auto root = objc::make<UIView>();
        objc::send<void>(static_cast<id>(root.get()), "setFrame:"_sel, CGRectMake(0, 0, size.width, size.height));
        window->addSubview(root);

        // The header: the theme's name, its folder, what the sheet shows.
        NSDictionaryRef info = NSDictionary::dictionaryWithContentsOfFile(
            ns::str(std::string(ScratchDevice::themeRoot(second)) + name + "/Info.plist"));
        auto* displayName = info ? objc::cast<NSString>(info->objectForKey("displayName")) : nullptr;
        const std::string title = displayName && displayName->length() ? displayName->str() : name;
        const double width = size.width - 2 * kMargin;
        addText(root, title, CGRectMake(kMargin, 18, width, 28), 22, true, palette.primary, kCAAlignmentLeft);
        std::string subtitle = name + (second ? " (second theme root)" : "") + "  \xC2\xB7  " +
                               std::to_string(cards.size()) +
                               (summary.leftOut ? " of " + std::to_string(cards.size() + summary.leftOut) : "") +
                               (cards.size() + summary.leftOut == 1 ? " app" : " apps");
        if (summary.withDark)
            subtitle += std::string("  \xC2\xB7  ") +
                        (options.dark ? "dark, and light beside it" : "light, and dark beside it") +
                        " where the theme has both";
        subtitle += "  \xC2\xB7  " + todayText();
        addText(root, subtitle, CGRectMake(kMargin, 46, width, 16), 11.5, false, palette.secondary, kCAAlignmentLeft);

        std::vector<objc::strong<SBIconImageView>> views;
        double longest = 0;
        for (const Card& card : cards) {
            const double x0 = kMargin + card.x, y0 = kHeader + card.y;
            const bool pair = card.appearances.size() > 1;
            auto app = makeApplication(card.bundleId, card.name);
            std::vector<Shown> shown;
            for (size_t k = 0; k < card.appearances.size(); ++k) {
                const bool dark = card.appearances[k];
                const double sx = x0 + static_cast<double>(k) * kSlot + (kSlot - kTile) / 2;
                auto tile = objc::make<UIView>();
                objc::send<void>(static_cast<id>(tile.get()), "setFrame:"_sel, CGRectMake(sx, y0, kTile, kTile));
                tile->setBackgroundColor(dark ? palette.darkTile : palette.lightTile);
                tile->layer()->setCornerRadius(21);
                tile->setOverrideUserInterfaceStyle(dark ? UIUserInterfaceStyleDark : UIUserInterfaceStyleLight);
                root->addSubview(tile);
                auto icon = makeAppIcon(app.get());
                if (!icon) continue;
                auto view = makeIconImageView(static_cast<id>(icon.get()), tile,
                                              CGRectMake(kIconInset, kIconInset, sb::kIconPoints, sb::kIconPoints));
                if (!view) continue;
                shown.push_back(shownBy(view.get()));
                const Shown& sh = shown.back();
                summary.icons.push_back(PreviewIcon{card.bundleId, dark, sx + kIconInset, y0 + kIconInset,
                                                    sb::kIconPoints,
                                                    sh.what == Shown::Animated ? PreviewIcon::Shows::Animated
                                                    : sh.what == Shown::Still  ? PreviewIcon::Shows::Still
                                                                               : PreviewIcon::Shows::Nothing,
                                                    sh.frames});
                views.push_back(view);
                if (pair)
                    addText(root, dark ? "dark" : "light",
                            CGRectMake(x0 + static_cast<double>(k) * kSlot, y0 + kTile + 4, kSlot, 12), 9, false,
                            palette.secondary);
            }
            // What each picture is; said once for the card when its pictures agree.
            std::vector<std::pair<std::string, bool>> lines;  // text, a fault
            for (const Shown& sh : shown) {
                if (sh.what == Shown::Animated) {
                    std::string t = std::to_string(sh.frames) + (sh.frames == 1 ? " frame" : " frames");
                    if (sh.frames > 1) t += "  \xC2\xB7  " + seconds(sh.loop) + " loop";
                    if (sh.frames > 1 && sh.loopCount > 0) t += " \xC3\x97" + std::to_string(sh.loopCount);
                    if (sh.frames > 1) longest = std::max(longest, sh.loop);
                    lines.push_back({t, false});
                } else if (sh.what == Shown::Still) {
                    lines.push_back({"still PNG", false});
                } else {
                    lines.push_back({"does not load", true});
                }
            }
            const double infoY = y0 + kTile + (pair ? 35 : 24);
            const bool same = std::all_of(lines.begin(), lines.end(), [&](auto& l) { return l == lines.front(); });
            for (size_t k = 0; k < lines.size() && !(same && k > 0); ++k) {
                const double cx = same ? x0 : x0 + static_cast<double>(k) * kSlot;
                const double w = same ? card.width() : kSlot;
                addText(root, lines[k].first, CGRectMake(cx, infoY, w, 13), 9.5, false,
                        lines[k].second ? palette.warning : palette.secondary);
            }
            const double nameY = y0 + kTile + (pair ? 17 : 6);
            addText(root, card.name, CGRectMake(x0 - kCardGap / 2 + 2, nameY, card.width() + kCardGap - 4, 16), 11.5,
                    true, palette.primary);
        }
        std::string footer = "Drawn by the engine's own icon views at home-screen size (" +
                             std::to_string(static_cast<int>(sb::kIconPoints)) + " pt).";
        if (unused)
            footer += " " + std::to_string(unused) + (unused == 1 ? " file is" : " files are") +
                      " never shown: see morvane-sim theme lint.";
        if (summary.leftOut)
            footer += " " + std::to_string(summary.leftOut) +
                      (summary.leftOut == 1 ? " more app is" : " more apps are") + " left out: a sheet shows at most " +
                      std::to_string(kMaxPreviewTiles) + " icons.";
        if (cards.empty()) footer = "The engine takes no app of this theme: see morvane-sim theme lint.";
        addText(root, footer, CGRectMake(kMargin, size.height - kFooter + 10, width, 14), 10, false, palette.secondary,
                kCAAlignmentLeft);

        summary.scale = scale;
        summary.width = static_cast<int>(std::lround(size.width * scale));
        summary.height = static_cast<int>(std::lround(size.height * scale));
        auto png = simout::OutputFile::create(options.png);
        if (!png) return plat::Result<void>::failure(png.error());
        if (!plat::ui::writePNG(window, scale, png->writingPath()))
            return plat::Result<void>::failure("cannot write " + options.png.string());
        if (auto done = png->commit(); !done) return done;

        if (!options.gif) return {};
        // The animated sheet: the display clock advanced frame by frame, each frame
        // handed to the GIF writer as it is drawn.
        const double gifScale = std::min(scale, std::sqrt(kMaxGifFramePixels / (size.width * size.height)));
        const double length = options.seconds > 0 ? options.seconds : std::clamp(longest, 1.0, kMaxGifSeconds);
        const int delay = std::max(2, static_cast<int>(std::lround(100.0 / options.fps)));
        const size_t frames = std::max<size_t>(1, static_cast<size_t>(std::lround(length * 100 / delay)));
        auto first = plat::ui::renderView(window, gifScale);
        if (!first) return plat::Result<void>::failure("cannot draw the sheet");
        auto out = simout::OutputFile::create(*options.gif);
        if (!out) return plat::Result<void>::failure(out.error());
        auto writer = plat::gif::GifStreamWriter::create(
            first->width(), first->height(), [&](const uint8_t* bytes, size_t n) { return out->write(bytes, n).ok(); });
        if (!writer) return plat::Result<void>::failure(writer.error());
        for (size_t i = 0; i < frames; ++i) {
            auto bmp = i == 0 ? first : plat::ui::renderView(window, gifScale);
            if (!bmp) return plat::Result<void>::failure("cannot draw the sheet");
            if (auto added = (*writer)->add({bmp->width(), bmp->height(), rgbaOf(*bmp), delay}); !added)
                return plat::Result<void>::failure("cannot write " + options.gif->string() + ": " + added.error());
            plat::ui::DisplayClock::main().advance(delay / 100.0);
            if (options.progress) options.progress(i + 1, frames);
        }
        if (auto done = (*writer)->finish(); !done)
            return plat::Result<void>::failure("cannot write " + options.gif->string() + ": " + done.error());
        if (auto done = out->commit(); !done) return done;
        summary.gifFrames = frames;
        return {};
    }();
    scratch->reset();
    objc_autoreleasePoolPop(pool);
    if (!drawn) return R::failure(drawn.error());
    return summary;
}

}  // namespace simcli::theme
