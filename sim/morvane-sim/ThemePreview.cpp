/*
 * Draws a sheet of a theme's app icons to a PNG and, on request, to an animated GIF, using the
 * engine's own views on a scratch device. The theme folder is read into a map of apps, the device
 * is mirrored and the theme enabled on it, and then the engine starts. Its answers decide which
 * apps become cards; the cards are cut to the tile limit, laid out and turned into one view tree.
 * That same tree gives the PNG first and then the GIF frames, as the display clock moves on. The
 * summary is filled along the way.
 */
#include <simcli/ThemePreview.h>

#include <simcli/Device.h>
#include <simcli/DeviceApps.h>
#include <simcli/HomeScreenIcons.h>
#include <simcli/HomeScreenRun.h>
#include <simcli/PreviewSheet.h>
#include <simcli/SampleDevice.h>
#include <simcli/ScratchDevice.h>
#include <simcli/ThemeFolder.h>
#include <simcli/ThemeIcons.h>

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <morvane/Shared.h>
#include <morvane/engine/SystemVersion.h>
#include <morvane/engine/ThemePaths.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/GifWriter.h>
#include <plat/springboard/HomeScreen.h>
#include <plat/text/Calendar.h>
#include <plat/ui/DisplayClock.h>
#include <plat/ui/Render.h>
#include <plat/ui/Screen.h>
#include <simdevice/Capture.h>
#include <simout/OutputFile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fs = std::filesystem;
using plat::plist::Value;

namespace simcli::theme {

using namespace sheet;

plat::Result<void> checkPreviewOptions(const PreviewOptions& options) {
    // Written as a negation so that NaN, which fails each comparison, is refused too.
    if (!(options.scale > 0) || options.scale > 8) return plat::Error{"--scale must be above 0 and at most 8"};
    // The frame rate is checked only for a GIF, where it later divides the clock step.
    if (options.gif) MV_TRY(simdevice::checkFps(options.fps));
    if (options.seconds < 0 || options.seconds > 60) return plat::Error{"--seconds must be between 0 and 60"};
    if (!options.date.empty() && !plat::text::parseDate(options.date, "UTC")) return simdevice::notADate(options.date);
    return {};
}

plat::Result<PreviewSummary> previewTheme(const PreviewOptions& options) {
    using R = plat::Result<PreviewSummary>;
    const fs::path folder = themeFolderPath(options.folder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return R::failure("no such folder: " + options.folder.string());
    const std::string name = themeNameOf(folder);
    // Asks less than checkThemeName does: a name that can stand in a path is drawn even if the
    // theme list would not show it.
    if (!morvane::engine::isThemeFolderName(ns::str(name)))
        return R::failure(checkThemeName(name).error() + ": no theme path can be built from it");
    // An explicit choice wins over the folder's location. The result must be used alike for the
    // mirror, the added theme and the paths compared below.
    const bool second = options.secondRoot.value_or(sitsInSecondThemeRoot(folder));
    // Comes before the walk and the sample device, so a bad option fails before that work starts.
    MV_TRY(checkPreviewOptions(options));
    std::optional<double> date;
    if (!options.date.empty()) date = plat::text::parseDate(options.date, "UTC");
    const std::map<std::string, AppIcons> apps = iconApps(MV_TRY(walk(folder)));

    // The device it is drawn for: the one named, or the sample.
    fs::path drawnFor;
    if (options.device) {
        drawnFor = *options.device;
    } else {
        drawnFor = MV_TRY(sampleDevice(options.makingSample));
    }

    // The work runs in a lambda because MV_TRY returns early: each failure leaves the lambda
    // alone, and the pop after it still runs. The lambda's locals are released before the pool is
    // popped.
    void* pool = objc_autoreleasePoolPush();
    PreviewSummary summary;
    plat::Result<void> drawn = [&]() -> plat::Result<void> {
        // Declared first in the lambda, so it is destroyed last, after the views and application
        // objects that were made on it.
        auto scratch = MV_TRY(ScratchDevice::mirror(drawnFor, name, second));
        ScratchDevice& device = *scratch;
        MV_TRY(device.addTheme(folder, name, second));
        // The device's settings, the theme first in the order and every app of it checked.
        plat::plist::Dictionary choices;
        // Apps known just by a wrong-case file are in the map too and get the same choice.
        for (auto& [bundleId, icons] : apps) choices.set(bundleId, Value(static_cast<int64_t>(morvane::kChoiceThemed)));
        MV_TRY(device.enableTheme(name, [&](plat::plist::Dictionary& s) { s.set(name, Value(choices)); }));
        // Theme, settings, date and screen are all in place before startEngine; keep new device
        // setup above that call.
        device.setDate(date);
        device.configureMainScreen();
        startEngine();
        // Stands here and not in checkPreviewOptions because the answer depends on the device,
        // which is set up by now.
        if (options.dark && !morvane::engine::systemVersionAtLeast(13, 0))
            return plat::Result<void>::failure(
                "the device runs an iOS before 13.0, which has no dark appearance: --dark is for a device from 13.0 "
                "up");
        const DeviceApps installed = DeviceApps::installed();
        // What the device's home screen loads of the theme under its image budget.
        const HomeScreenRun run = runHomeScreen(options.scale);
        // The picture of an app whose file the home screen would not load, as it draws it.
        auto overBudget = [&](const std::string& bundleId, const std::string& path,
                              bool dark) -> std::shared_ptr<const plat::render::Bitmap> {
            // Null when the run has no dark half; the file is then tried alone, as for an app
            // missing from the run.
            const AppearanceRun* seen = dark ? (run.dark ? &*run.dark : nullptr) : &run.light;
            if (seen && seen->apps.count(bundleId)) {
                auto load = seen->loads.find(path);
                // Null tells the caller to draw through the engine's view. That covers a file that
                // loaded, one the run did not ask for, and one that failed without a refusal,
                // which the view itself then shows as failing.
                if (load == seen->loads.end() || load->second.loaded || !load->second.refusal) return nullptr;
                return seen->apps.at(bundleId).picture;
            }
            auto alone = loadAlone(path);
            if (!alone || alone->loaded || !alone->refusal) return nullptr;
            return showAlone(bundleId, dark, options.scale).picture;
        };

        // Which apps the engine takes, and which have a second picture for the other appearance.
        auto lookupView = objc::make<SBIconImageView>();
        // Asks the engine for the file it would use in one appearance. The path is the first item
        // of the answer; a missing or empty list, an item that is no string, or a path that does
        // not exist all give an empty string.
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
                // A destructor does the popping so that the continue below, for an app without a
                // card, does not skip it.
                void* pool = objc_autoreleasePoolPush();
                ~Pool() { objc_autoreleasePoolPop(pool); }
            } appPool;
            auto info =
                SBApplicationInfo::infoWithBundleIdentifier(ns::str(bundleId), ns::str(installed.name(bundleId)));
            const bool taken =
                objc::send<bool>(static_cast<id>(info.get()), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                                 static_cast<id>(ns::str(name)), static_cast<id>(ns::str(bundleId)));
            const std::string light = lookup(bundleId, false), darkPath = lookup(bundleId, true);
            unused += icons.wrongCase.size();
            // A file is unused when the engine refuses its app or names it for neither appearance.
            // With a GIF and a PNG of one app and the GIF answered both times, the PNG adds one.
            // Wrong-case files were added outright above.
            for (auto& [variant, icon] : icons.files) {
                // icon.file is relative to the theme folder and includes the icons folder, so this
                // string can be compared directly with the engine's answer.
                const std::string path = std::string(ScratchDevice::themeRoot(second)) + name + "/" + icon.file;
                if (!taken || (path != light && path != darkPath)) ++unused;
            }
            if (!taken || light.empty()) continue;
            // The requested appearance comes first. The other joins it only when the engine names
            // a different file for dark, so one file serving both gets one tile.
            Card card{bundleId, installed.name(bundleId), {options.dark}};
            if (!darkPath.empty() && darkPath != light) card.appearances.push_back(!options.dark);
            summary.withDark += card.appearances.size() > 1;
            cards.push_back(card);
        }
        // Cards arrive in bundle identifier order from the map; the stable sort keeps that order
        // between apps whose names are equal.
        std::stable_sort(cards.begin(), cards.end(),
                         [](const Card& a, const Card& b) { return lowerCase(a.name) < lowerCase(b.name); });
        size_t tiles = 0, kept = 0;
        // Stops at the first card that does not fit, so a pair is not split and no later card
        // jumps ahead. With a limit of 5, cards of 2, 2 and 1 tiles all fit; cards of 2, 2, 2 and
        // 1 keep the first two.
        while (kept < cards.size() && tiles + cards[kept].appearances.size() <= kMaxPreviewTiles)
            tiles += cards[kept++].appearances.size();
        summary.leftOut = cards.size() - kept;
        // withDark was counted over all cards, so the ones cut off are taken out again. This has
        // to happen before the resize drops them.
        for (size_t i = kept; i < cards.size(); ++i) summary.withDark -= cards[i].appearances.size() > 1;
        cards.resize(kept);
        summary.apps = cards.size();

        // layOut must run before the rows are counted, since the card positions it sets are read
        // there. Five slots is the least width, even with few cards or none.
        const double content = std::max(layOut(cards), 5 * kSlot);
        // The last card's y tells the number of rows: at 2 * kRowHeight it sits in the third. An
        // empty sheet keeps one row.
        const double rows = cards.empty() ? 1 : cards.back().y / kRowHeight + 1;
        const CGSize size = CGSizeMake(content + 2 * kMargin, kHeader + rows * kRowHeight + kFooter);
        // Lowers the requested scale where the longer side would pass kMaxPixelsASide. The summary
        // reports this scale, not the one asked for.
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
        // The folder name stands in when Info.plist cannot be read or displayName is missing,
        // empty or no string.
        const std::string title = displayName && displayName->length() ? displayName->str() : name;
        const double width = size.width - 2 * kMargin;
        addText(root, title, CGRectMake(kMargin, 18, width, 28), 22, true, palette.primary, kCAAlignmentLeft);
        // Twelve cards with three left out read "12 of 15 apps"; the singular follows the total,
        // not the number drawn.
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

        // Holds the icon views until the lambda returns, past the last GIF frame.
        std::vector<objc::strong<SBIconImageView>> views;
        double longest = 0;
        for (const Card& card : cards) {
            const double x0 = kMargin + card.x, y0 = kHeader + card.y;
            const bool pair = card.appearances.size() > 1;
            // The app as the device has it, its own icon with it.
            SBApplicationRef app =
                SBApplicationController::sharedInstance()->applicationWithBundleIdentifier(card.bundleId);
            // A theme can cover apps the device does not have; such an app is made up from the
            // card's identifier and name.
            if (!app) app = makeApplication(card.bundleId, card.name);
            std::vector<Shown> shown;
            for (size_t k = 0; k < card.appearances.size(); ++k) {
                const bool dark = card.appearances[k];
                // Each appearance has a slot of its own width, with the tile centred in it; the
                // second starts one kSlot further right.
                const double sx = x0 + static_cast<double>(k) * kSlot + (kSlot - kTile) / 2;
                auto tile = objc::make<UIView>();
                objc::send<void>(static_cast<id>(tile.get()), "setFrame:"_sel, CGRectMake(sx, y0, kTile, kTile));
                tile->setBackgroundColor(dark ? palette.darkTile : palette.lightTile);
                tile->layer()->setCornerRadius(21);
                // Overrides the window's style for this tile alone, which lets light and dark
                // stand side by side. It is set before the icon view is made inside the tile.
                tile->setOverrideUserInterfaceStyle(dark ? UIUserInterfaceStyleDark : UIUserInterfaceStyleLight);
                root->addSubview(tile);
                const CGRect frame = CGRectMake(kIconInset, kIconInset, sb::kIconPoints, sb::kIconPoints);
                if (auto picture = overBudget(card.bundleId, lookup(card.bundleId, dark), dark)) {
                    // The device would not load the file: its home screen shows the app's own icon.
                    auto drawn = CALayer::layer();
                    drawn->setFrame(frame);
                    drawn->setContents(plat::ui::imageWithBitmap(picture).get());
                    tile->layer()->addSublayer(drawn);
                    shown.push_back(Shown{Shown::OverBudget});
                    // Recorded as showing nothing, although a picture is drawn, because that
                    // picture is not the theme's file; the last value marks the budget as the
                    // cause.
                    summary.icons.push_back(PreviewIcon{card.bundleId, dark, sx + kIconInset, y0 + kIconInset,
                                                        sb::kIconPoints, PreviewIcon::Shows::Nothing, 0, true});
                } else {
                    auto icon = makeAppIcon(app.get());
                    if (!icon) continue;
                    auto view = makeIconImageView(static_cast<id>(icon.get()), tile, frame);
                    if (!view) continue;
                    shown.push_back(shownOnSheet(view.get()));
                    const Shown& sh = shown.back();
                    summary.icons.push_back(PreviewIcon{card.bundleId, dark, sx + kIconInset, y0 + kIconInset,
                                                        sb::kIconPoints,
                                                        sh.what == Shown::Animated ? PreviewIcon::Shows::Animated
                                                        : sh.what == Shown::Still  ? PreviewIcon::Shows::Still
                                                                                   : PreviewIcon::Shows::Nothing,
                                                        sh.frames});
                    views.push_back(view);
                }
                if (pair)
                    addText(root, dark ? "dark" : "light",
                            CGRectMake(x0 + static_cast<double>(k) * kSlot, y0 + kTile + 4, kSlot, 12), 9, false,
                            palette.secondary);
            }
            // What each picture is; said once for the card when its pictures agree.
            std::vector<std::pair<std::string, bool>> lines;  // text, a fault
            for (const Shown& sh : shown) {
                if (sh.what == Shown::Animated) {
                    // A GIF of one frame reads "1 frame", with no loop time, and does not count
                    // towards the recording length. A positive loop count is added at the end, so
                    // 12 frames with a count of 3 end in "×3".
                    std::string t = std::to_string(sh.frames) + (sh.frames == 1 ? " frame" : " frames");
                    if (sh.frames > 1) t += "  \xC2\xB7  " + seconds(sh.loop) + " loop";
                    if (sh.frames > 1 && sh.loopCount > 0) t += " \xC3\x97" + std::to_string(sh.loopCount);
                    if (sh.frames > 1) longest = std::max(longest, sh.loop);
                    lines.push_back({t, false});
                } else if (sh.what == Shown::Still) {
                    lines.push_back({"still PNG", false});
                } else if (sh.what == Shown::OverBudget) {
                    lines.push_back({"over the image budget", true});
                } else {
                    lines.push_back({"does not load", true});
                }
            }
            // Offsets below the tile fit together. In a pair the appearance label takes 4 to 16
            // points, the name 17 to 33 and this line starts at 35; without the label the name
            // takes 6 to 22 and this line starts at 24.
            const double infoY = y0 + kTile + (pair ? 35 : 24);
            // True for an empty list as well, where front() is not reached and the loop writes
            // nothing. When two pictures agree, the loop stops after one line set across the whole
            // card.
            const bool same = std::all_of(lines.begin(), lines.end(), [&](auto& l) { return l == lines.front(); });
            for (size_t k = 0; k < lines.size() && !(same && k > 0); ++k) {
                const double cx = same ? x0 : x0 + static_cast<double>(k) * kSlot;
                const double w = same ? card.width() : kSlot;
                addText(root, lines[k].first, CGRectMake(cx, infoY, w, 13), 9.5, false,
                        lines[k].second ? palette.warning : palette.secondary);
            }
            const double nameY = y0 + kTile + (pair ? 17 : 6);
            // The name may run into the gap on both sides, up to two points short of its middle,
            // so that long names have more room.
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
        // Replaces the whole footer, including any count of unused files.
        if (cards.empty()) footer = "The engine takes no app of this theme: see morvane-sim theme lint.";
        addText(root, footer, CGRectMake(kMargin, size.height - kFooter + 10, width, 14), 10, false, palette.secondary,
                kCAAlignmentLeft);

        summary.scale = scale;
        summary.width = static_cast<int>(std::lround(size.width * scale));
        summary.height = static_cast<int>(std::lround(size.height * scale));
        // The sheet is drawn to writingPath() and committed only after the write succeeded. The
        // commit comes before the GIF is begun, so a failure there leaves the PNG in place.
        auto png = MV_TRY(simout::OutputFile::create(options.png));
        if (!plat::ui::writePNG(window, scale, png.writingPath()))
            return plat::Result<void>::failure("cannot write " + options.png.string());
        MV_TRY(png.commit());

        if (!options.gif) return {};
        // The animated sheet: the display clock advanced frame by frame, each frame
        // handed to the GIF writer as it is drawn.
        const double gifScale = std::min(scale, std::sqrt(kMaxGifFramePixels / (size.width * size.height)));
        // Zero seconds means automatic: the longest loop on the sheet, but at least one second, so
        // a 0.4 second loop or a sheet of stills records one. A length the user gave is not
        // clamped here.
        const double length = options.seconds > 0 ? options.seconds : std::clamp(longest, 1.0, kMaxGifSeconds);
        const size_t frames = simdevice::recordFrames(length, options.fps);
        // Drawn ahead of the loop because the writer needs the pixel size at creation. The clock
        // has not advanced since, so the loop reuses it as frame 0.
        auto first = plat::ui::renderView(window, gifScale);
        if (!first) return plat::Result<void>::failure("cannot draw the sheet");
        auto out = MV_TRY(simout::OutputFile::create(*options.gif));
        // The callback refers to out, which must therefore be declared before the writer and
        // outlive it.
        auto writer = MV_TRY(plat::gif::GifStreamWriter::create(
            first->width(), first->height(), [&](const uint8_t* bytes, size_t n) { return out.write(bytes, n).ok(); }));
        for (size_t i = 0; i < frames; ++i) {
            auto bmp = i == 0 ? first : plat::ui::renderView(window, gifScale);
            if (!bmp) return plat::Result<void>::failure("cannot draw the sheet");
            // GIF delays are whole hundredths of a second and 100 / fps may not be whole (30 fps
            // gives 3.33), so the delay is asked for by frame index.
            const int delay = simdevice::frameDelayCs(i, options.fps);
            MV_TRY_CONTEXT(writer->add({bmp->width(), bmp->height(), rgbaOf(*bmp), delay}),
                           "cannot write " + options.gif->string());
            // Advanced after the frame is handed over, so frame i shows the sheet i / fps seconds
            // in: at 15 fps, frame 3 is at 0.2 seconds.
            plat::ui::DisplayClock::main().advance(1.0 / options.fps);
            if (options.progress) options.progress(i + 1, frames);
        }
        // The writer has to finish its stream into out before out is committed.
        MV_TRY_CONTEXT(writer->finish(), "cannot write " + options.gif->string());
        MV_TRY(out.commit());
        summary.gifFrames = frames;
        return {};
    }();
    objc_autoreleasePoolPop(pool);
    // A failure from inside the lambda is passed on here, so a summary is returned only when all
    // requested files were written.
    MV_TRY(std::move(drawn));
    return summary;
}

}  // namespace simcli::theme
