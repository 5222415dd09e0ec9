/*
 * Checks a theme folder and reports what a device would make of it, as findings with a level, a
 * message and a consequence. The theme is copied onto a scratch device and the engine's own code
 * is asked there, so the answers come from its lookup, players and overlay as well as from file
 * names. One Linter object fills a LintReport in a fixed order: walk the folder, prepare the
 * device, then entries, Info.plist, icon names, pictures, small sizes and the calendar. Later
 * steps read what earlier ones stored, such as entries_, info_, apps_, used_ and small_. The
 * report is then turned into text or JSON without touching the device again.
 */
#include "ThemeLint.h"

#include "Device.h"
#include "HomeScreenIcons.h"
#include "ScratchDevice.h"
#include "ThemeFolder.h"
#include "ThemeIcons.h"

#include <AnimatedGif.h>
#include <CalendarOverlay.h>
#include <ClassNames.h>
#include <Compositor.h>
#include <FLAnimatedImage/FLAnimatedImage.h>
#include <FrameCache.h>
#include <GifWriter.h>
#include <ThemePaths.h>
#include <morvane/Shared.h>
#include <plat/Device.h>
#include <plat/plist/Codec.h>
#include <plat/springboard/HomeScreen.h>
#include <plat/text/Calendar.h>
#include <plat/ui/Render.h>
#include <sim/sample/SampleGen.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace simcli::theme {

// Gives the word that both the text and the JSON output use, as a string literal the caller need
// not free. The return after the switch answers for a value that is none of the enumerators.
const char* levelName(Level level) {
    switch (level) {
        case Level::Error:
            return "error";
        case Level::Warning:
            return "warning";
        case Level::Note:
            return "note";
    }
    return "note";
}

// Counts afresh on each call, so the totals follow whatever findings hold at that moment and there
// is no counter to keep in step.
size_t LintReport::count(Level level) const {
    return static_cast<size_t>(
        std::count_if(findings.begin(), findings.end(), [level](const Finding& f) { return f.level == level; }));
}

namespace {

constexpr const char* kIcons = kIconsFolder;
// Matched with exact case. A file whose name differs only in case counts as missing and is
// mentioned as a hint.
constexpr const char* kInfoPlist = "Info.plist";
constexpr const char* kDisplayNameKey = "displayName";
constexpr const char* kPictureKey = "icon";

// The sample home screen draws an icon at this many pixels: its size in points on
// the sample screen's scale.
constexpr double kDrawnPixels = sb::kIconPoints * kSampleScreenScale;
// In points. The calendar's layout expressions are evaluated against this size and its test view
// is made this large, so the two agree.
const CGSize kIconSize = CGSizeMake(sb::kIconPoints, sb::kIconPoints);

std::string lower(std::string s) { return lowerCase(std::move(s)); }

std::string q(const std::string& s) { return "\"" + s + "\""; }

std::string number(double v, int decimals = 2) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // Zeros are stripped only behind a decimal point. Without this test a value printed with no
    // decimals, such as 100, would shrink to "1".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

std::string seconds(double v) { return number(v, 3) + " s"; }

// A megabyte here is 2^20 bytes: 1572864 bytes print as "1.5 MB".
std::string megabytes(size_t bytes) { return number(static_cast<double>(bytes) / (1 << 20), 1) + " MB"; }

// Zero takes the plural form, as in "0 errors". Callers may pass a noun with its verb, such as
// "frame is" and "frames are", to keep the sentence grammatical.
std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "1", "1-3, 7" for 1-based frame numbers.
std::string ranges(const std::vector<size_t>& zeroBased) {
    // Expects ascending numbers without duplicates, which is how the frame loops collect them. An
    // empty list gives an empty string.
    std::string out;
    for (size_t i = 0; i < zeroBased.size();) {
        // i stands at the start of a run and j moves to its last member. For {0, 1, 2, 6} the
        // first pass ends with j = 2 and writes "1-3"; i then jumps to 3, and the second pass
        // writes "7" with no dash because j stayed at i.
        size_t j = i;
        while (j + 1 < zeroBased.size() && zeroBased[j + 1] == zeroBased[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(zeroBased[i] + 1);
        if (j > i) out += "-" + std::to_string(zeroBased[j] + 1);
        i = j + 1;
    }
    return out;
}

std::string framesPhrase(const std::vector<size_t>& zeroBased) {
    return (zeroBased.size() == 1 ? "frame " : "frames ") + ranges(zeroBased);
}

// What a property-list value is, in a theme author's words.
std::string typeName(id value) {
    if (objc::cast<NSString>(value)) return "a string";
    // Booleans and numbers are both NSNumber, so the kind has to be looked at to tell them apart.
    if (auto* n = objc::cast<NSNumber>(value)) return n->kind() == NSNumber::Kind::Bool ? "a Boolean" : "a number";
    if (objc::cast<NSArray>(value)) return "a list";
    if (objc::cast<NSDictionary>(value)) return "a dictionary";
    if (objc::cast<NSData>(value)) return "data";
    // What is left of the property-list types once the others are excluded. Callers deal with a
    // missing value first, since one passed here has no word of its own.
    return "a date";
}

// What the engine does where the theme gives it no choice or no picture, learned by
// running its icon update once on a probe app of each kind.
struct EngineBehaviour {
    // Set from the probe app without a recorded choice. It decides what a theme is told about an
    // app that the icon list page does not offer.
    bool missingChoiceShows = true;
    // Set from the probe app whose file does not decode. ownIcon() turns it into words.
    bool failedFileKeepsOwnIcon = true;
};

// Gets a valid GIF but no entry in the settings, so what the engine does with it is its default
// for an unrecorded choice.
constexpr const char* kProbeShown = "morvane.lint.probe.unchecked";
// Gets an entry that chooses the themed icon, so the engine does go to its file and meets the
// failure there.
constexpr const char* kProbeBroken = "morvane.lint.probe.broken";

// Holds the state of one check. It keeps references to the report, the scratch device and the
// options, which must outlive it. It is meant for one run(): the lists and totals are filled as
// the steps go and are not cleared between runs.
class Linter {
public:
    Linter(LintReport& report, ScratchDevice& device, const LintOptions& options)
        : r_(report), device_(device), options_(options) {}

    plat::Result<void> run();

private:
    // Appends in the order of discovery; run() sorts at the end. The file is relative to the theme
    // folder, and an empty one stands for the theme itself.
    void add(Level level, const char* kind, const std::string& file, std::string message, std::string consequence) {
        r_.findings.push_back(Finding{level, kind, file, std::move(message), std::move(consequence)});
    }

    // Builds the path under the root the theme is judged in. "Icons/a.gif" in "My.theme" becomes
    // the theme root followed by "My.theme/Icons/a.gif". No slash is put after the root, so
    // themeRoot() has to supply it.
    std::string devicePath(const std::string& relative) const {
        return std::string(ScratchDevice::themeRoot(r_.secondRoot)) + r_.theme + "/" + relative;
    }
    // The inverse of devicePath(), used to match the engine's answers with the walked entries. A
    // path that is not below this theme comes back unchanged.
    std::string relativeOf(const std::string& path) const {
        std::string prefix = std::string(ScratchDevice::themeRoot(r_.secondRoot)) + r_.theme + "/";
        return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
    }

    // Exact, case-sensitive match. The pointer leads into entries_, which run() fills once and
    // leaves alone afterwards; changing that list later would leave such pointers dangling.
    const Entry* entry(const std::string& relative) const {
        for (const Entry& e : entries_)
            if (e.path == relative) return &e;
        return nullptr;
    }
    // Finds a near miss for a hint. The exact name is excluded, so a hit always differs in case
    // somewhere, and the first one in walk order is returned.
    const Entry* entryIgnoringCase(const std::string& relative) const {
        for (const Entry& e : entries_)
            if (lower(e.path) == lower(relative) && e.path != relative) return &e;
        return nullptr;
    }

    plat::Result<void> prepareDevice();
    void lintEntries();
    void lintInfo();
    void lintPicture(const NSDictionary* info);
    void lintIconNames();
    void lintApp(const std::string& bundleId, const AppIcons& icons);
    void lintGifs();
    void lintGif(const IconName& icon, bool used);
    void lintStill(const IconName& icon);
    void lintSize(const std::string& file, int width, int height);
    void lintSmallIcons();
    void lintCalendar();

    // What the engine's lookup said. The path and its existence are kept apart because the engine
    // can name a path at which nothing lies; callers treat only an existing one as a shown file.
    struct Answer {
        std::string path;
        bool exists = false;
    };
    Answer lookup(const std::string& bundleId, bool dark) const;
    bool engineTakes(const std::string& bundleId) const;
    // The wording rests on the broken-file probe, so it holds only once prepareDevice() has run.
    std::string ownIcon(const std::string& bundleId) const {
        return appName(bundleId) + (behaviour_.failedFileKeepsOwnIcon ? " keeps its own icon" : " shows no picture");
    }

    LintReport& r_;
    ScratchDevice& device_;
    const LintOptions& options_;
    // The walk of the author's folder, not of the device copy, so links that were not copied are
    // still in it.
    std::vector<Entry> entries_;
    NSDictionaryRef info_;  // the Info.plist as the system reads it
    // Filled by lintIconNames(). lintGifs() keeps pointers to the icons inside, so the map must
    // not change while that runs.
    std::map<std::string, AppIcons> apps_;
    std::set<std::string> used_;  // files the lookup answers for some app and appearance
    EngineBehaviour behaviour_;
    std::string probeTheme_;
    // Kept only to send the lookup message to; it is never given an icon of its own.
    objc::strong<SBIconImageView> lookupView_;
    // A phrase that lintSize() puts between "drawn" and the size of the icon's square, so a
    // replacement has to fit that sentence.
    std::string contentMode_ = "stretched to";
    // Width and height to the files of that size, so that many equally small icons make one
    // finding.
    std::map<std::pair<int, int>, std::vector<std::string>> small_;
    // Totals over the animated GIFs that the player keeps fully decoded. lintGif() adds to them
    // and lintGifs() reports them once at the end.
    size_t keptWhole_ = 0, keptWholeBytes_ = 0, largestWholeBytes_ = 0;
    std::string largestWhole_;
};

// ---- the scratch device and the engine -----------------------------------------------

plat::Result<void> Linter::prepareDevice() {
    // Sets the device up in order: the author's theme, the probe theme, the settings, then the
    // engine. Files and settings are all in place before the engine starts, and the probes are
    // read last. Any failed write ends the check, because later answers would describe a device
    // that is only partly set up.
    auto copied = device_.addTheme(r_.folder, r_.theme, r_.secondRoot);
    if (!copied) return plat::Result<void>::failure(copied.error());

    // A probe theme beside the author's, consulted after it: one app with no choice
    // recorded, one whose file does not decode.
    probeTheme_ = "morvane-lint-probe-" + std::to_string(::getpid()) + ".theme";
    // Should the author's theme happen to bear the generated name, the probe takes one without the
    // process number. The two then differ for certain, and the probe files do not land in the
    // theme under test.
    if (probeTheme_ == r_.theme) probeTheme_ = "morvane-lint-probe.theme";
    // The probe theme sits under the first root even when the author's theme is judged under the
    // second.
    std::string probeIcons = std::string(morvane::kThemeRootFirst) + probeTheme_ + "/Icons/";
    // One pixel is enough: the probe asks only whether an animated image is present, not what it
    // shows.
    plat::gif::RGBAFrame pixel{1, 1, {255, 255, 255, 255}, 10};
    auto gif = plat::gif::encodeGif({pixel});
    if (!gif) return plat::Result<void>::failure(gif.error());
    if (auto w = device_.writeFile(probeIcons + kProbeShown + ".gif", *gif); !w) return w;
    // The name is right but the content is plain text, so the lookup finds the file and the
    // decoder refuses it.
    if (auto w = device_.writeFile(probeIcons + kProbeBroken + ".gif", {'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F'});
        !w)
        return w;

    using plat::plist::Value;
    plat::plist::Dictionary settings, probeChoices;
    // Only the broken probe gets a choice. The other probe is left out here on purpose, and the
    // author's theme has no choices recorded at all.
    probeChoices.set(kProbeBroken, Value(static_cast<int64_t>(morvane::kChoiceThemed)));
    settings.set(morvane::kEnabledThemesKey, Value(plat::plist::Array{Value(probeTheme_), Value(r_.theme)}));
    settings.set(morvane::kMorvaneEnabledKey, Value(true));
    settings.set(morvane::kDarkModeEnabledKey, Value(true));
    // A theme's choices are stored under its folder name, beside the general keys in the same
    // dictionary.
    settings.set(probeTheme_, Value(probeChoices));
    if (auto w = device_.writePlist(morvane::kSettingsPath, Value(settings)); !w) return w;

    startEngine();
    lookupView_ = objc::make<SBIconImageView>();

    // Takes an app through icon creation to a finished icon view, as the home screen would have
    // it. If no icon can be made it returns null, and the matching default in behaviour_ stays.
    auto probe = [](const char* bundleId) {
        auto app = makeApplication(bundleId, "Probe");
        auto icon = makeAppIcon(app.get());
        return icon ? makeIconImageView(static_cast<id>(icon.get()), nullptr, CGRectMake(0, 0, 60, 60)) : nullptr;
    };
    if (auto view = probe(kProbeShown)) {
        // The probe's file is a GIF, so being shown means that the view carries an animated image
        // view with an image in it.
        auto* animated =
            objc::cast<FLAnimatedImageView>(objc::send<id>(static_cast<id>(view.get()), "briskenAnimatedIconView"_sel));
        behaviour_.missingChoiceShows = animated && animated->animatedImage();
    }
    // A layer that still has contents after the failed decode means the app's own icon remained.
    // An empty layer means no picture at all.
    if (auto view = probe(kProbeBroken)) behaviour_.failedFileKeepsOwnIcon = view->layer()->contents() != nullptr;
    // A fresh animated image view is asked for its default content mode, so the wording about
    // pictures that are not square follows the view class instead of an assumption.
    auto plainView = objc::make<FLAnimatedImageView>();
    long mode = plainView->contentMode();
    contentMode_ = mode == UIViewContentModeScaleAspectFit    ? "fitted inside"
                   : mode == UIViewContentModeScaleAspectFill ? "cropped to"
                   : mode == UIViewContentModeCenter          ? "centred, uncut, in"
                                                              : "stretched to";
    return {};
}

// Asks the engine which file it would use for an app in one appearance. The first element of the
// answered list is the path. No list, an empty one or an element that is not a string gives an
// empty Answer whose exists is false.
Linter::Answer Linter::lookup(const std::string& bundleId, bool dark) const {
    id answer = objc::send<id>(static_cast<id>(lookupView_.get()),
                               "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel,
                               static_cast<id>(ns::str(r_.theme)), static_cast<id>(ns::str(bundleId)),
                               static_cast<id>(ns::str(dark ? morvane::kDarkSuffix : "")));
    auto* list = objc::cast<NSArray>(answer);
    auto* path = list && list->count() > 0 ? objc::cast<NSString>(list->objectAtIndex(0)) : nullptr;
    if (!path) return {};
    // Existence is checked with the engine's own helper, so that this agrees with what the engine
    // would decide about the same path.
    return {path->str(), morvane::engine::answeredPathExists(path)};
}

// Asks the engine whether it themes this app at all, which is a separate question from which file
// it would use. lintApp() needs both: a dark file can exist for an app that the engine does not
// take.
bool Linter::engineTakes(const std::string& bundleId) const {
    auto info = SBApplicationInfo::infoWithBundleIdentifier(ns::str(bundleId), ns::str(appName(bundleId)));
    return objc::send<bool>(static_cast<id>(info.get()), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                            static_cast<id>(ns::str(r_.theme)), static_cast<id>(ns::str(bundleId)));
}

// ---- the folder ----------------------------------------------------------------------

void Linter::lintEntries() {
    // Speaks only of what an install leaves behind; regular files and folders pass without a word.
    // lintIconNames() skips these same two kinds under Icons, so they are not reported twice.
    for (const Entry& e : entries_) {
        if (e.kind == EntryKind::Symlink)
            add(Level::Warning, "symlink", e.path, "a symbolic link (to " + q(e.linkTarget) + ")",
                "theme install copies no links, so the device has nothing here");
        else if (e.kind == EntryKind::Other)
            add(Level::Warning, "special-file", e.path,
                "neither a regular file nor a folder (or a folder more than " + std::to_string(kMaxDepth) + " deep)",
                "theme install skips it");
    }
}

// Goes from the outside in: is there a file, does it parse, is it a dictionary, does the platform
// read it, and only then what its keys say. Each early return leaves info_ null, which
// lintIconNames() and lintCalendar() check before using it.
void Linter::lintInfo() {
    const Entry* e = entry(kInfoPlist);
    if (!e || e->kind != EntryKind::File) {
        std::string also;
        if (const Entry* other = entryIgnoringCase(kInfoPlist))
            also = " (there is " + q(other->path) + "; names are case-sensitive)";
        // Replaces the case hint, since a folder of the exact name explains the problem better.
        if (e && e->kind == EntryKind::Folder) also = " (Info.plist is a folder)";
        add(Level::Warning, "info-plist", kInfoPlist, "no Info.plist" + also,
            "the theme list shows the theme with an empty name and no picture; the calendar icon gets the default "
            "layout");
        return;
    }
    // The file is read twice by different readers. This parser supplies an error text to show the
    // author; the platform's reader below supplies the dictionary that the remaining checks use.
    auto bytes = plat::device::readFile(devicePath(kInfoPlist));
    // A failed read is carried on as a failed parse, so the one branch below reports both with
    // their reason.
    auto parsed = bytes ? plat::plist::parse(std::span<const uint8_t>(*bytes))
                        : plat::Result<plat::plist::Value>::failure(bytes.error());
    const char* shown =
        "the theme list shows the theme with an empty name and no picture; the calendar icon gets "
        "the default layout";
    if (!parsed) {
        add(Level::Error, "info-plist", kInfoPlist, "does not parse as a property list: " + parsed.error(), shown);
        return;
    }
    if (!parsed->isDictionary()) {
        add(Level::Error, "info-plist", kInfoPlist, "is a property list, but not a dictionary", shown);
        return;
    }
    // A file can pass the parser above and still be refused here. The platform's answer is the one
    // that counts.
    info_ = NSDictionary::dictionaryWithContentsOfFile(ns::str(devicePath(kInfoPlist)));
    if (!info_) {
        add(Level::Error, "info-plist", kInfoPlist, "the platform's reader does not read it", shown);
        return;
    }

    id name = info_->objectForKey(kDisplayNameKey);
    if (!name)
        add(Level::Warning, "display-name", kInfoPlist, "no displayName",
            "the theme list shows the theme with an empty name");
    else if (auto* s = objc::cast<NSString>(name); !s)
        add(Level::Warning, "display-name", kInfoPlist, "displayName is " + typeName(name) + ", not a string",
            "the theme list shows the theme with an empty name");
    else if (s->length() == 0)
        add(Level::Warning, "display-name", kInfoPlist, "displayName is empty",
            "the theme list shows the theme with an empty name");

    lintPicture(info_.get());

    // Keys nothing reads: often a known key in the wrong case.
    std::set<std::string> known = {kDisplayNameKey, kPictureKey};
    // The layout and colour keys come from the engine's own lists, so a key added there is
    // recognised here without a change.
    for (const char* k : morvane::engine::kCalendarLayoutKeys) known.insert(k);
    for (const char* k : morvane::engine::kCalendarColourKeys) known.insert(k);
    // An unknown key that matches a known one apart from case is a warning, since the author
    // surely meant it: "displayname" is answered with "displayName". Any other, such as "author",
    // is only a note.
    for (auto& [keyObj, value] : info_->entries()) {
        auto* key = objc::cast<NSString>(keyObj.get());
        if (!key || known.count(key->str())) continue;
        std::string near;
        for (const std::string& k : known)
            if (lower(k) == lower(key->str())) near = k;
        if (!near.empty())
            add(Level::Warning, "unknown-key", kInfoPlist,
                q(key->str()) + " is not read; keys are case-sensitive: " + q(near) + " is",
                "what it says is not used");
        else
            add(Level::Note, "unknown-key", kInfoPlist, q(key->str()) + " is not a key the system reads",
                "it is ignored");
    }
}

// Checks the picture for the theme list, one reason at a time. The first that applies is reported
// and ends the check, so the author gets one finding for one key.
void Linter::lintPicture(const NSDictionary* info) {
    id value = info->objectForKey(kPictureKey);
    if (!value) {
        add(Level::Note, "theme-picture", kInfoPlist, "no icon key",
            "the theme list shows no picture beside the theme");
        return;
    }
    auto* text = objc::cast<NSString>(value);
    if (!text || text->length() == 0) {
        add(Level::Warning, "theme-picture", kInfoPlist,
            "icon is " + (text ? std::string("empty") : typeName(value) + ", not a string"),
            "the theme list shows no picture beside the theme");
        return;
    }
    const std::string picture = text->str();
    // The text is known not to be empty here, so its first character can be read.
    if (picture[0] == '/') {
        add(Level::Note, "theme-picture", kInfoPlist, "icon " + q(picture) + " is an absolute path",
            "the theme list loads it from that place on the device, not from the theme");
        return;
    }
    // The walk lists plain relative paths, so the value is brought to the same form:
    // "./art/../icon.png" becomes "icon.png". It also brings a climb out of the folder to the
    // front, as "art/../../x.png" becomes "../x.png".
    std::string relative = fs::path(picture).lexically_normal().generic_string();
    if (relative.rfind("..", 0) == 0) {
        add(Level::Warning, "theme-picture", kInfoPlist, "icon " + q(picture) + " points outside the theme folder",
            "theme install does not copy it; the theme list shows a picture only where such a file happens to be");
        return;
    }
    const Entry* e = entry(relative);
    if (!e || e->kind != EntryKind::File) {
        std::string also;
        if (const Entry* other = entryIgnoringCase(relative))
            also = " (there is " + q(other->path) + "; names are case-sensitive)";
        add(Level::Warning, "theme-picture", relative, "the picture that icon names is missing" + also,
            "the theme list shows no picture beside the theme");
        return;
    }
    // Loaded from the device copy with the platform's own loader, so the verdict is about the
    // bytes and not the extension.
    if (!UIImage::imageWithContentsOfFile(ns::str(devicePath(relative))))
        add(Level::Warning, "theme-picture", relative,
            "the picture that icon names is not an image the platform loads (PNG)",
            "the theme list shows no picture beside the theme");
}

// ---- icon files -----------------------------------------------------------------------

void Linter::lintIconNames() {
    // Sorts the walked names into icons and names that no lookup asks for, then groups the icons
    // by app and has lintApp() judge each app. It must run before lintGifs(), which relies on the
    // apps_ and used_ that it fills.
    const Entry* icons = entry(kIcons);
    if (!icons || icons->kind != EntryKind::Folder) {
        std::string why = "no Icons folder";
        if (icons && icons->kind == EntryKind::Symlink)
            why = "Icons is a symbolic link, which theme install does not copy";
        else if (icons) why = "Icons is not a folder";
        else if (const Entry* other = entryIgnoringCase(kIcons))
            why += " (there is " + q(other->path) + "; names are case-sensitive)";
        // There is no return here. The walk below still finds icon-like files lying elsewhere in
        // the theme, which often explains why the folder is missing.
        add(Level::Error, "no-icons-folder", kIcons, why, "the theme themes no app");
    }

    std::map<std::string, size_t> nested;  // Icons/<sub>/ -> files below it
    const std::string prefix = std::string(kIcons) + "/";
    for (const Entry& e : entries_) {
        if (e.path.rfind(prefix, 0) != 0) {
            // Outside Icons: an icon-like file there is never looked up.
            std::string name = fs::path(e.path).filename().string();
            std::string ext = lower(fs::path(name).extension().string());
            // Two or more dots make a name look like a bundle identifier: "com.example.app.gif"
            // does, while "preview.png" with its single dot is left alone.
            if (e.kind == EntryKind::File && (ext == ".gif" || ext == ".png") && name.find('.') < name.rfind('.')) {
                auto* p = info_ ? objc::cast<NSString>(info_->objectForKey(kPictureKey)) : nullptr;
                // The picture that Info.plist names is used by the theme list, so it may lie
                // outside Icons even if its name looks like an icon's.
                if (p && fs::path(p->str()).lexically_normal().generic_string() == e.path) continue;
                add(Level::Warning, "unreachable-name", e.path, "an icon-like file outside the Icons folder",
                    "never looked up: icons are looked for in Icons only");
            }
            continue;
        }
        std::string rest = e.path.substr(prefix.size());
        // Only files are counted, and under the first folder below Icons: "Icons/a/b/c.gif" counts
        // for "Icons/a". An empty subfolder therefore makes no finding.
        if (auto slash = rest.find('/'); slash != std::string::npos) {
            if (e.kind == EntryKind::File) ++nested[prefix + rest.substr(0, slash)];
            continue;
        }
        if (e.kind == EntryKind::Symlink || e.kind == EntryKind::Other) continue;  // reported with the entries
        IconName icon = classifyIconName(e);
        switch (icon.nameKind) {
            // These three are no fault of the name alone or are dealt with elsewhere: lintApp()
            // judges icons and extensions in the wrong case, and files in subfolders are counted
            // above.
            case IconNameKind::Icon:
            case IconNameKind::WrongCase:
            case IconNameKind::Subfolder:
                break;
            case IconNameKind::Hidden:
                add(Level::Note, "other-extension", e.path, "a hidden file", "never looked up");
                break;
            case IconNameKind::NoExtension:
                add(Level::Note, "other-extension", e.path, "a file without an extension",
                    "never looked up: icons end in \".gif\" or \".png\"");
                break;
            case IconNameKind::ImageExtension:
                add(Level::Warning, "other-extension", e.path,
                    "a ." + icon.extension + " picture: only \".gif\" and \".png\" files are looked up",
                    "never looked up");
                break;
            case IconNameKind::OtherExtension:
                add(Level::Note, "other-extension", e.path, "not an icon file", "never looked up");
                break;
            case IconNameKind::DarkSuffixTypo:
                add(Level::Warning, "unreachable-name", e.path,
                    q(icon.typo) + " is not the dark suffix; it is \"-dark\", in lower case",
                    "never looked up for " + appName(icon.bundleId) +
                        ": in the dark appearance it shows its plain icon");
                break;
            case IconNameKind::NotAnIdentifier:
                add(Level::Warning, "unreachable-name", e.path,
                    q(icon.bundleId) + " cannot be a bundle identifier (letters, digits, \"-\" and \".\" only)",
                    "no app's lookup asks for this name: it is never shown");
                break;
        }
    }
    // Grouped before the findings about apps, because whether one file is shown depends on the
    // others of the same app.
    apps_ = iconApps(entries_);
    for (auto& [folder, files] : nested)
        add(Level::Warning, "unreachable-name", folder + "/",
            plural(files, "file", "files") + " inside a subfolder of Icons",
            "never looked up: the lookup looks directly in Icons, never below");

    std::vector<std::string> notInstalled;
    for (auto& [bundleId, icons] : apps_) {
        lintApp(bundleId, icons);
        if (isSampleApp(bundleId)) continue;
        // An identifier that differs from a sample app's only in case is probably a slip and gets
        // its own warning. Others may well belong to apps the sample device lacks, so they are
        // gathered into one note.
        if (std::string near = sampleAppIgnoringCase(bundleId); !near.empty()) {
            // An app can be here with nothing but files whose extension is in the wrong case. The
            // files map is then empty and the name has to come from the other list.
            const IconName& any = icons.files.empty() ? icons.wrongCase.front() : icons.files.begin()->second;
            add(Level::Warning, "unknown-app", any.file,
                q(bundleId) + " differs only in case from " + near + " (" + appName(near) + ")",
                "bundle identifiers are case-sensitive: " + appName(near) + " keeps its own icon");
        } else {
            notInstalled.push_back(bundleId);
        }
    }
    if (!notInstalled.empty()) {
        std::string list;
        // Names at most five, in the map's sorted order. With seven apps the text has five names
        // and then ", ...", while the count before it still says seven.
        for (size_t i = 0; i < notInstalled.size() && i < 5; ++i) list += (i ? ", " : "") + notInstalled[i];
        if (notInstalled.size() > 5) list += ", ...";
        add(Level::Note, "unknown-app", kIcons,
            plural(notInstalled.size(), "app", "apps") + " the sample device does not have: " + list,
            "themed and listed on the icon list page only on a device where the app is installed");
    }
}

// Compares an app's files with what the engine answers in both appearances. A file that is
// answered in neither gets one finding with the reason why; an answered one is recorded in used_
// for the picture checks.
void Linter::lintApp(const std::string& bundleId, const AppIcons& icons) {
    const Answer light = lookup(bundleId, false), dark = lookup(bundleId, true);
    const bool taken = engineTakes(bundleId);
    // When appName() has no better name it gives the identifier back, and this avoids printing the
    // identifier twice.
    const std::string app = appName(bundleId) == bundleId ? bundleId : appName(bundleId) + " (" + bundleId + ")";
    // Empty when nothing lies at the answered path, so the tests below read an empty name as "no
    // themed file in this appearance".
    auto fileOf = [&](const Answer& a) { return a.exists ? relativeOf(a.path) : std::string(); };
    const std::string lightFile = fileOf(light), darkFile = fileOf(dark);
    // The engine shows a file only for an app it takes.
    if (taken && !lightFile.empty()) used_.insert(lightFile);
    if (taken && !darkFile.empty()) used_.insert(darkFile);
    auto has = [&](Variant v) { return icons.files.count(v) > 0; };
    // Throws if the variant is absent, so it may be called only after has() has confirmed it.
    auto name = [&](Variant v) { return icons.files.at(v).name; };

    for (auto& [variant, icon] : icons.files) {
        // Shown in at least one appearance, so there is nothing to explain.
        if (taken && (icon.file == lightFile || icon.file == darkFile)) continue;
        const bool png = icon.extension == "png";
        // The reasons are tried in order and the first ends the matter. The root comes before the
        // others because what the second root does not look for would otherwise be blamed on a
        // neighbouring file.
        if (r_.secondRoot) {
            add(Level::Warning, "second-root", icon.file,
                std::string(png ? "a PNG" : "a dark variant") + " under the second theme root",
                "never looked up: under the second root the engine looks for plain GIFs only; " +
                    (taken ? app + " shows " + lightFile + " in both appearances" : ownIcon(bundleId)));
            continue;
        }
        // The engine refuses the whole app, so comparing the variants with one another would
        // explain nothing.
        if (!taken) {
            add(Level::Error, "dark-without-plain", icon.file,
                "a dark variant without a plain " + bundleId + ".gif or " + bundleId + ".png",
                "the engine takes an app only for its plain file: " + ownIcon(bundleId) + " in both appearances");
            continue;
        }
        // With both a plain GIF and a plain PNG, the lookup answers the GIF. The PNG then matches
        // neither lightFile nor darkFile and ends up here.
        if (variant == Variant::PlainPng && has(Variant::PlainGif)) {
            add(Level::Warning, "gif-and-png", icon.file, "both " + name(Variant::PlainGif) + " and " + icon.name,
                "the GIF wins, in both appearances: this PNG is never shown");
        } else if (variant == Variant::DarkPng && has(Variant::DarkGif)) {
            add(Level::Warning, "gif-and-png", icon.file, "both " + name(Variant::DarkGif) + " and " + icon.name,
                "the dark GIF wins: this PNG is never shown");
        } else if (variant == Variant::DarkPng && has(Variant::PlainGif)) {
            add(Level::Warning, "gif-and-png", icon.file,
                "a dark PNG beside the plain GIF " + name(Variant::PlainGif) + ": any GIF wins over a PNG",
                "never shown: in the dark appearance too " + app + " shows " + name(Variant::PlainGif) +
                    " (a dark variant of a GIF icon is a GIF: " + bundleId + "-dark.gif)");
        } else {
            // For combinations that the cases above do not name. It gives no reason and simply
            // states what the lookup answers in each appearance.
            add(Level::Warning, "gif-and-png", icon.file, "never answered by the lookup",
                app + " shows " + (lightFile.empty() ? "its own icon" : lightFile) + " (light) and " +
                    (darkFile.empty() ? "its own icon" : darkFile) + " (dark)");
        }
    }
    for (const IconName& icon : icons.wrongCase) {
        // The name the lookup would ask for: a stem "com.example.app" with the extension "GIF"
        // gives "com.example.app.gif".
        std::string exact = icon.stem + "." + lower(icon.extension);
        // The same variant may also be there with the right extension. The app is then themed
        // after all, and only the consequence changes.
        bool replaced = icons.files.count(icon.variant()) > 0;
        add(Level::Error, "extension-case", icon.file,
            "the extension " + q("." + icon.extension) + " is not in lower case; the lookup asks for " + q(exact),
            replaced ? "never looked up; " + exact + " is shown instead"
                     : "never looked up: " + (lightFile.empty() ? ownIcon(bundleId) : app + " shows " + lightFile));
    }

    // The icon list page offers only apps with a plain GIF in the Icons folder it lists.
    if (taken && !has(Variant::PlainGif) && !r_.secondRoot) {
        // The finding needs one file to point at, and the plain PNG is the likeliest to be the
        // icon the author has in mind.
        const IconName& shown =
            icons.files.count(Variant::PlainPng) ? icons.files.at(Variant::PlainPng) : icons.files.begin()->second;
        add(Level::Warning, "not-listed", shown.file,
            "not on the icon list page, which lists only apps with a plain GIF",
            behaviour_.missingChoiceShows
                ? "the engine shows it while no choice is recorded, and the user can never turn it off"
                : "the engine shows a theme's icon only once the user has checked it there: never shown");
    }
}

// ---- pictures -------------------------------------------------------------------------

void Linter::lintSize(const std::string& file, int width, int height) {
    // Takes the size in pixels of a picture that has already been decoded, whether GIF or PNG. A
    // lack of squareness is reported at once; a small size is only noted for lintSmallIcons().
    if (width != height)
        add(Level::Warning, "icon-size", file, std::to_string(width) + "x" + std::to_string(height) + ", not square",
            "drawn " + contentMode_ + " the " + number(sb::kIconPoints) + " x " + number(sb::kIconPoints) +
                " pt square of the icon");
    // The shorter side decides. The key keeps width and height in order, so 90x120 and 120x90 are
    // two groups.
    if (std::min(width, height) < kDrawnPixels) small_[{width, height}].push_back(file);
}

// Icons smaller than they are drawn, one finding a size.
void Linter::lintSmallIcons() {
    // Must come after lintGifs(), whose picture checks fill small_. A group with one file names
    // that file; a larger one names the Icons folder and gives the number.
    for (auto& [size, files] : small_) {
        const auto [width, height] = size;
        const int side = std::min(width, height);
        // If icons were drawn at 180 px, a 90x120 picture would have a side of 90 and be reported
        // as scaled up 2x.
        const double factor = kDrawnPixels / side;
        std::string which = files.size() == 1 ? files[0] : std::string(kIcons);
        std::string what = files.size() == 1 ? "" : plural(files.size(), "icon is", "icons are") + " ";
        // Two thirds of the drawn size is the line between a note and a warning. It is tested by
        // cross-multiplying, so no rounding enters: against 180 px, a side of 120 gives 360 >= 360
        // and a note, while 119 gives 357 and a warning.
        add(side * 3 >= kDrawnPixels * 2 ? Level::Note : Level::Warning, "icon-size", which,
            what + std::to_string(width) + "x" + std::to_string(height) + ", smaller than the " + number(kDrawnPixels) +
                " x " + number(kDrawnPixels) + " px an icon is drawn at (" + number(sb::kIconPoints) +
                " pt on the sample " + number(kSampleScreenScale) + "x screen)",
            "scaled up " + number(factor, 2) + "x, so it looks soft on a " + number(kSampleScreenScale) + "x screen" +
                (side * 3 >= kDrawnPixels * 2 ? " (sharp at 2x)" : ""));
    }
}

// Loads a PNG icon as the platform does and passes its size on. lintGifs() calls this only for
// files in used_, so the consequence can speak of the app without asking whether the file is
// shown.
void Linter::lintStill(const IconName& icon) {
    // A folder may be named like an icon. It is caught first, so that the message says so instead
    // of complaining about the image.
    if (icon.kind == EntryKind::Folder) {
        add(Level::Error, "still-unloadable", icon.file, "a folder, not a file",
            "the lookup takes any entry of this name, and then " + ownIcon(icon.bundleId));
        return;
    }
    auto image = UIImage::imageWithContentsOfFile(ns::str(devicePath(icon.file)));
    // An image that does not load and one that gives no bitmap end in the same finding.
    auto bitmap = image ? plat::ui::bitmapOf(image.get()) : nullptr;
    if (!bitmap) {
        add(Level::Error, "still-unloadable", icon.file, "does not load as a PNG image", ownIcon(icon.bundleId));
        return;
    }
    lintSize(icon.file, bitmap->width(), bitmap->height());
}

// Decodes a whole GIF and reports on damage, delays, looping, memory and size, in that order. A
// file that cannot be read or opened ends the check early. The flag used alters only the
// consequence of those failures; an unused GIF is examined just as fully.
void Linter::lintGif(const IconName& icon, bool used) {
    const std::string who = used ? ownIcon(icon.bundleId) : "(the file is not shown anyway)";
    if (icon.kind == EntryKind::Folder) {
        add(Level::Error, "gif-undecodable", icon.file, "a folder, not a file",
            used ? "the lookup takes any entry of this name, and then " + ownIcon(icon.bundleId) : who);
        return;
    }
    // Read as the engine reads it: through the device, within its size limit.
    auto bytes = plat::device::readFile(devicePath(icon.file));
    if (!bytes) {
        add(Level::Error, "gif-undecodable", icon.file, "cannot be read: " + bytes.error(), who);
        return;
    }
    // Started after the file is read, so the figure covers opening and decoding but not the
    // reading.
    const auto started = std::chrono::steady_clock::now();
    // Takes the bytes over by move, so they must not be used after this line.
    auto created = plat::gif::AnimatedGif::create(std::move(*bytes));
    if (!created) {
        const std::string& reason = created.error();
        // The two kinds of failure are told apart by the word "limit" in the error text. Rewording
        // those errors would change the kind that is reported here.
        bool limit = reason.find("limit") != std::string::npos;
        add(Level::Error, limit ? "gif-limits" : "gif-undecodable", icon.file,
            (limit ? "beyond the player's limits: " : "does not decode: ") + reason, who);
        return;
    }
    // Shared ownership, because the compositor and the cache below both work on this one decoded
    // file.
    std::shared_ptr<const plat::gif::AnimatedGif> gif = *created;
    // Every frame once, in order, as the first loop of a player composes them.
    plat::gif::Compositor compositor(gif);
    // The poster frame comes first and the loop starts right after it. The results are discarded,
    // since this pass is made for its time and for what the GIF then knows about each frame.
    compositor.seedWithPoster();
    for (size_t i = gif->posterIndex() + 1; i < gif->frameCount(); ++i) (void)compositor.frame(i);
    const double decodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const size_t n = gif->frameCount();
    const plat::gif::ScanReport& scan = gif->scanReport();
    // A frame goes into at most one of bad and partial, and at most one of outside and beyond. The
    // two pairs are independent, so one frame can appear in two findings. The knowledge asked for
    // here is read after the decoding pass above.
    std::vector<size_t> bad, partial, outside, beyond;
    for (size_t i = 0; i < n; ++i) {
        if (gif->knownUndecodable(i)) bad.push_back(i);
        else if (!gif->knownComplete(i)) partial.push_back(i);
        const plat::gif::FrameInfo& f = gif->frameInfo(i);
        // Left and top count from zero. On a canvas 100 wide, a frame at left 100 is wholly
        // outside, while one at left 90 with width 20 ends at 110 and only reaches past the edge.
        if (f.left >= gif->width() || f.top >= gif->height()) outside.push_back(i);
        else if (f.left + f.width > gif->width() || f.top + f.height > gif->height()) beyond.push_back(i);
    }
    // Either sign is enough. A missing trailer decides the stated cause even when frames were
    // dropped too, and then the number of dropped frames still appears in the text.
    if (scan.droppedFrames > 0 || !scan.endsAtTrailer) {
        std::string what = scan.droppedFrames > 0 ? plural(scan.droppedFrames, "frame is", "frames are") + " left out"
                                                  : "nothing is left out";
        std::string why = !scan.endsAtTrailer ? "the file is truncated or ends in bytes that are no GIF block"
                                              : "a frame has no colour table, an empty or oversized rectangle, or a "
                                                "bad LZW code size";
        add(Level::Warning, "gif-partial", icon.file, why + ": " + what,
            "the player plays the " + plural(n, "frame", "frames") + " it can read");
    }
    if (!bad.empty())
        add(Level::Warning, "gif-partial", icon.file, framesPhrase(bad) + " do not decode (bad LZW data)",
            "the player steps over them");
    if (!partial.empty())
        add(Level::Warning, "gif-partial", icon.file,
            framesPhrase(partial) + ": the image data ends before the frame's rectangle is full",
            "the rest of the rectangle shows the frame beneath");
    if (!outside.empty())
        add(Level::Warning, "gif-partial", icon.file,
            framesPhrase(outside) + " lie outside the " + std::to_string(gif->width()) + "x" +
                std::to_string(gif->height()) + " canvas",
            "they draw nothing");
    if (!beyond.empty())
        add(Level::Warning, "gif-partial", icon.file,
            framesPhrase(beyond) + " reach past the " + std::to_string(gif->width()) + "x" +
                std::to_string(gif->height()) + " canvas",
            "the player clips them to it");

    // Delays as the player plays them.
    std::map<std::pair<double, double>, std::vector<size_t>> raised;
    // Frames without a delay block of their own. A GIF with a single frame is left out, as its
    // delay has no effect on what is seen.
    std::vector<size_t> inherited;
    double loop = 0;
    for (size_t i = 0; i < n; ++i) {
        // Adds up the delays as they are played, not as the file asks for them, so the loop time
        // matches what a viewer sees.
        loop += gif->delay(i);
        // Grouped by the delay asked for and the delay given, so a hundred frames with the same
        // raised delay make one finding with a range of frame numbers.
        if (gif->delay(i) != gif->unclampedDelay(i)) raised[{gif->unclampedDelay(i), gif->delay(i)}].push_back(i);
        if (!gif->frameInfo(i).hasGce && n > 1) inherited.push_back(i);
    }
    // A separate pass, because the message quotes the loop time and that is complete only after
    // the last frame.
    for (auto& [delays, frames] : raised)
        add(Level::Warning, "frame-delay", icon.file,
            framesPhrase(frames) + " ask for " + seconds(delays.first) + "; delays under 0.02 s are raised",
            "the player shows each for " + seconds(delays.second) + ": one loop takes " + seconds(loop));
    if (!inherited.empty())
        add(Level::Note, "frame-delay", icon.file, framesPhrase(inherited) + " give no delay of their own",
            "each shows for the delay of the frame before it (0.1 s for the first)");

    // A count above zero means the animation stops. Otherwise it loops without end, and only a
    // file that does not say so itself gets the note; an explicit endless loop passes in silence.
    if (n > 1 && gif->loopCount() > 0)
        add(Level::Note, "loop-count", icon.file,
            "loop count " + std::to_string(gif->loopCount()) + " (" + seconds(loop) + " a loop)",
            "plays " + plural(static_cast<size_t>(gif->loopCount()), "time", "times") +
                ", then stops on its last frame");
    else if (n > 1 && !scan.loopExtension)
        add(Level::Note, "loop-count", icon.file, "no loop count",
            "the player loops it without end (a web browser would play it once)");

    // The cache tier the player chooses for its decoded size, and what it costs.
    const plat::gif::CachePolicy policy{};
    // Built only to learn which tier the player would choose. The messages quote the limits from
    // the same policy object, so the text and the choice cannot drift apart.
    plat::gif::FrameCache cache(gif, policy);
    const size_t bytes2 = gif->animationBytes();
    const std::string size = std::to_string(n) + " frames of " + std::to_string(gif->width()) + "x" +
                             std::to_string(gif->height()) + " decode to " + megabytes(bytes2);
    // The share of one core that repeated decoding takes: 0.05 s of decoding in a 2 s loop is
    // 0.025, printed as 2.5%. A loop of no length gives 0 instead of a division by zero.
    const double busy = loop > 0 ? decodeSeconds / loop : 0;
    const std::string cost = number(decodeSeconds * 1000, 1) + " ms of decoding a " + seconds(loop) + " loop (about " +
                             number(busy * 100, 1) + "% of a core) for as long as it plays";
    // The best tier calls for no finding of its own, so it only adds to the totals. A still GIF is
    // not counted, as it has nothing to replay.
    if (cache.mode() == plat::gif::CacheMode::All && n > 1) {
        ++keptWhole_;
        keptWholeBytes_ += bytes2;
        // The size and the name are set together so that they describe the same file. Of two
        // equally large GIFs the first is kept.
        if (bytes2 > largestWholeBytes_) largestWholeBytes_ = bytes2, largestWhole_ = icon.file;
    } else if (cache.mode() == plat::gif::CacheMode::Window) {
        add(Level::Warning, "cache-tier", icon.file,
            size + ", over the " + megabytes(policy.keepAllBytes) + " the player keeps decoded",
            "the player keeps only " + std::to_string(policy.windowFrames) +
                " frames decoded and decodes every frame again on every loop: " + cost);
    } else if (cache.mode() == plat::gif::CacheMode::Single) {
        add(Level::Warning, "cache-tier", icon.file,
            size + ", over the " + megabytes(policy.windowBytes) + " the player decodes ahead",
            "the player holds one frame and decodes each as it shows: " + cost);
    }
    // The size of the canvas, not of any single frame, since frames may cover just a part of it.
    lintSize(icon.file, gif->width(), gif->height());
}

// Splits the icons by extension. Every GIF is decoded, shown or not, because its faults matter to
// the author once the clash is settled. A PNG is loaded only if the lookup answers it.
void Linter::lintGifs() {
    std::vector<const IconName*> gifs, stills;
    // The pointers lead into apps_, which is no longer changed at this stage.
    for (auto& [bundleId, icons] : apps_)
        for (auto& [variant, icon] : icons.files) (icon.extension == "gif" ? gifs : stills).push_back(&icon);
    r_.gifs = gifs.size();
    size_t done = 0;
    for (const IconName* icon : gifs) {
        // used_ holds paths relative to the theme, the same form as the icon's file.
        lintGif(*icon, used_.count(icon->file) > 0);
        // Called after each GIF, so the last call reports done equal to the total. PNG files do
        // not count towards it.
        if (options_.progress) options_.progress(++done, gifs.size());
    }
    for (const IconName* icon : stills)
        if (used_.count(icon->file)) lintStill(*icon);
    if (keptWhole_ > 0)
        add(Level::Note, "cache-tier", kIcons,
            plural(keptWhole_, "GIF keeps", "GIFs keep") +
                " every frame decoded once played: " + megabytes(keptWholeBytes_) + " in all, the largest " +
                largestWhole_ + " (" + megabytes(largestWholeBytes_) + ")",
            "after its first loop an icon on screen costs no decoding");
}

// ---- the calendar overlay ---------------------------------------------------------------

struct LabelState {
    // The label's box in the coordinates of the layer that holds it, not the extent of the text
    // inside.
    CGRect frame{};
    // Stays 0 when the label draws no text, which the callers take to mean "does not show".
    double fontSize = 0;
    std::string text;
};

// Reads a label as it would be drawn. The font size and text come from the render tree, so they
// include any fitting the overlay has done. Anything that is not a text layer gives the zero
// state.
LabelState labelState(id label) {
    LabelState s;
    auto* layer = objc::cast<CATextLayer>(label);
    if (!layer) return s;
    s.frame = layer->frame();
    auto tree = plat::ui::renderTree(layer);
    if (tree && tree->text) {
        s.fontSize = tree->text->font.pointSize;
        s.text = tree->text->utf8;
    }
    return s;
}

// The width in points of the text on one line in the system font, measured by the platform. The
// label frames cannot answer this, as they may be wider or narrower than their text.
double textWidth(const std::string& text, double pointSize) {
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(static_cast<id>(UIFont::systemFontOfSize(pointSize).get()),
                          static_cast<id>(NSFontAttributeName));
    return objc::send<CGSize>(static_cast<id>(ns::str(text)), "sizeWithAttributes:"_sel,
                              static_cast<id>(attributes.get()))
        .width;
}

// Checks the Info.plist keys that style the calendar icon: first whether they matter at all, then
// the layout expressions, then the overlay as it comes out, then the colours. It changes the
// device's date on the way and clears it again.
void Linter::lintCalendar() {
    const Answer calendar = lookup(morvane::kCalendarBundleIdentifier, false);
    std::vector<std::string> present;
    if (info_) {
        for (const char* k : morvane::engine::kCalendarLayoutKeys)
            if (info_->objectForKey(k)) present.push_back(k);
        for (const char* k : morvane::engine::kCalendarColourKeys)
            if (info_->objectForKey(k)) present.push_back(k);
    }
    // Without any such key the overlay uses its defaults, and the author has written nothing to
    // check.
    if (present.empty()) return;
    // The overlay belongs to a themed calendar icon, so without one the keys lie idle and their
    // values are not worth judging.
    if (!calendar.exists) {
        add(Level::Note, "calendar-key", kInfoPlist, "calendar keys, but no icon for com.apple.mobilecal",
            "the keys are never used");
        return;
    }
    if (r_.secondRoot) {
        add(Level::Warning, "calendar-key", kInfoPlist, "calendar keys in a theme under the second theme root",
            "the overlay reads Info.plist under the first root only: the calendar gets the default layout");
        return;
    }
    const std::string sample =
        " on the sample icon (" + number(sb::kIconPoints) + " x " + number(sb::kIconPoints) + " pt)";

    // Layout keys, through the overlay's own reading.
    for (const char* key : morvane::engine::kCalendarLayoutKeys) {
        id value = info_->objectForKey(key);
        if (!value) continue;
        // The engine evaluates the expression itself. Only a key that it refuses goes on to the
        // reasons below.
        if (morvane::engine::calendarLayoutValue(info_.get(), key, kIconSize)) continue;
        // The default is dereferenced unchecked, so each key in the engine's layout list must have
        // one.
        const std::string fallback =
            "keeps its default, " + number(*morvane::engine::calendarLayoutDefault(key, kIconSize), 3) + sample;
        auto* text = objc::cast<NSString>(value);
        if (!text) {
            add(Level::Warning, "calendar-key", kInfoPlist,
                std::string(key) + " is " + typeName(value) + ", not a string", fallback);
        } else if (text->length() == 0) {
            add(Level::Note, "calendar-key", kInfoPlist, std::string(key) + " is empty", fallback);
        } else {
            std::string hint;
            std::string l = lower(text->str());
            // Points out the likeliest slip. "Width / 2" contains "width" only after lowering, so
            // the hint is added; "width / 2" that fails for another reason does not get it.
            if ((l.find("width") != std::string::npos && text->str().find("width") == std::string::npos) ||
                (l.find("height") != std::string::npos && text->str().find("height") == std::string::npos))
                hint = " (only \"width\" and \"height\", in lower case, stand for the icon's size)";
            add(Level::Warning, "calendar-key", kInfoPlist,
                std::string(key) + " " + q(text->str()) + " does not evaluate" + hint, fallback);
        }
    }

    // The overlay itself, on an engine calendar view of the home screen's size, on
    // each weekday of one week.
    Class viewClass = objc_getClass(morvane::engine::kMorvaneCalendarIconViewName);
    auto app = makeApplication(morvane::kCalendarBundleIdentifier, appName(morvane::kCalendarBundleIdentifier));
    auto icon = makeAppIcon(app.get());
    // All that follows needs this view, the colour checks included, as the view's own reader is
    // used for them.
    if (!viewClass || !icon) return;
    id raw = objc::send<id>(objc::send<id>(viewClass, "alloc"_sel), "initWithFrame:"_sel,
                            CGRectMake(0, 0, kIconSize.width, kIconSize.height));
    // An object from alloc and init is already owned by the caller. Adopting takes that ownership
    // over without a second retain, which would leak the view.
    auto view = objc::strong<NSObject>::adopt(static_cast<NSObject*>(raw));
    id v = static_cast<id>(view.get());
    objc::send<void>(v, "createAnimatedIcon:"_sel, static_cast<id>(icon.get()));
    // 7 January 2024 is a Sunday, so adding 0 to 6 days covers each weekday once.
    auto sunday = plat::text::parseDate("2024-01-07", "UTC");
    LabelState smallest, day;
    // The weekday's size before any fitting: the default, unless the theme gives a value that
    // evaluates. It is compared below with the size that was really drawn.
    double start = *morvane::engine::calendarLayoutDefault("dateFontSize", kIconSize);
    if (auto s = morvane::engine::calendarLayoutValue(info_.get(), "dateFontSize", kIconSize)) start = *s;
    for (int d = 0; d < 7 && sunday; ++d) {
        // A day is 86400 seconds. The date must be set before the overlay is told to update, as it
        // writes the label for the current date.
        device_.setDate(*sunday + d * 86400.0);
        objc::send<void>(v, "setCalendarIcon:withTheme:"_sel, static_cast<id>(icon.get()),
                         static_cast<id>(ns::str(r_.theme)));
        LabelState date = labelState(objc::send<id>(v, "dateLabel"_sel));
        // Keeps the weekday whose text had to shrink most; the first pass only supplies a starting
        // value. The day label is simply overwritten, so the last date of the week remains.
        if (d == 0 || date.fontSize < smallest.fontSize) smallest = date;
        day = labelState(objc::send<id>(v, "dayLabel"_sel));
    }
    // Takes the fixed date off again, so that nothing after this runs on the test week's last day.
    device_.setDate(std::nullopt);

    const double width = kIconSize.width, height = kIconSize.height;
    // Written as a negation so that a result that is not a number is caught along with zero and
    // negative sizes.
    if (!(start > 0)) {
        add(Level::Warning, "calendar-font-size", kInfoPlist, "dateFontSize gives " + number(start) + " pt",
            "the weekday does not show");
    } else if (smallest.fontSize < start) {
        add(Level::Note, "calendar-font-size", kInfoPlist,
            "dateFontSize " + number(start) + " pt is too large for " + q(smallest.text) + sample,
            "the overlay lowers the weekday to fit the icon, to " + number(smallest.fontSize) + " pt for " +
                q(smallest.text));
    }
    if (!(day.fontSize > 0)) {
        add(Level::Warning, "calendar-font-size", kInfoPlist, "dayFontSize gives " + number(day.fontSize) + " pt",
            "the day does not show");
    } else {
        double widest = 0;
        std::string widestText;
        // The test week shows only a few dates, so the widths of 1 to 31 are measured directly at
        // the day's font size. On a tie the smaller day is named.
        for (int d = 1; d <= 31; ++d)
            if (double w = textWidth(std::to_string(d), day.fontSize); w > widest)
                widest = w, widestText = std::to_string(d);
        if (widest >= width)
            add(Level::Warning, "calendar-font-size", kInfoPlist,
                "at dayFontSize " + number(day.fontSize) + " pt the day " + q(widestText) + " is " + number(widest, 1) +
                    " pt wide, wider than the icon",
                "the day is never fitted: the icon's edges cut it");
    }
    // Holds references to the two states above, so both labels go through the same position check
    // without being copied.
    const struct {
        const char* label;
        const LabelState& state;
    } labels[] = {{"weekday", smallest}, {"day", day}};
    for (const auto& [label, state] : labels) {
        // A label without a usable size has been reported already and has no extent to place.
        if (!(state.fontSize > 0)) continue;
        const double textW = textWidth(state.text, state.fontSize);
        // The text is taken as centred in its frame and may be wider than it. A frame at x 0 that
        // is 60 wide with text 80 wide gives left -10 and right 70, so the text is cut on both
        // sides of a 60 pt icon.
        const double left = state.frame.origin.x + (state.frame.size.width - textW) / 2, right = left + textW;
        const double top = state.frame.origin.y, bottom = top + state.frame.size.height;
        const std::string where = "the " + std::string(label) + " " + q(state.text) + " spans x " + number(left, 1) +
                                  " to " + number(right, 1) + ", y " + number(top, 1) + " to " + number(bottom, 1);
        // Touching an edge from outside counts as outside, since nothing of the label would be
        // seen. The second test then has only the overlaps left.
        if (right <= 0 || left >= width || bottom <= 0 || top >= height)
            add(Level::Warning, "calendar-position", kInfoPlist, where + sample + ": outside the icon",
                "the animated icon view clips to the icon: the " + std::string(label) + " does not show");
        else if (left < 0 || right > width || top < 0 || bottom > height)
            add(Level::Note, "calendar-position", kInfoPlist, where + sample + ": partly outside the icon",
                "the animated icon view cuts it at the icon's edges");
    }

    // Colours, through the engine's own reader.
    const struct {
        const char *key, *label, *fallback;
    } colours[] = {{"dateColor", "weekday", "the weekday keeps its default red"},
                   {"dayColor", "day", "the day keeps its default dark grey"}};
    for (auto& [key, label, fallback] : colours) {
        id value = info_->objectForKey(key);
        if (!value) continue;
        auto* text = objc::cast<NSString>(value);
        if (!text) {
            add(Level::Warning, "calendar-color", kInfoPlist,
                std::string(key) + " is " + typeName(value) + ", not a string", fallback);
            continue;
        }
        if (text->length() == 0) {
            add(Level::Note, "calendar-color", kInfoPlist, std::string(key) + " is empty", fallback);
            continue;
        }
        // The engine's reader turns the text into a colour, and the checks below judge its result
        // and not the text alone.
        auto* colour = objc::cast<UIColor>(objc::send<id>(v, "colorWithHex:"_sel, static_cast<id>(text)));
        double rgba[4] = {0, 0, 0, 0};
        if (!colour || !colour->getRed(&rgba[0], &rgba[1], &rgba[2], &rgba[3])) {
            add(Level::Warning, "calendar-color", kInfoPlist,
                std::string(key) + " " + q(text->str()) + " holds no hexadecimal number", fallback);
            continue;
        }
        std::string digits = text->str();
        digits.erase(std::remove(digits.begin(), digits.end(), '#'), digits.end());
        const bool white = rgba[0] == 1 && rgba[1] == 1 && rgba[2] == 1 && rgba[3] == 1;
        // Opaque white can be what the author wrote or what an unreadable length turns into.
        // "#FFFFFF" spells white and passes; "12345" has five characters, comes out white without
        // an f in it, and is reported.
        const bool spellsWhite = std::all_of(digits.begin(), digits.end(), [](char c) {
            return !std::isxdigit(static_cast<unsigned char>(c)) || c == 'f' || c == 'F';
        });
        // Eight characters begin with the alpha, so "00FF0000" is a red that cannot be seen. This
        // goes before the test for white because it explains more.
        if (!(rgba[3] > 0))
            add(Level::Warning, "calendar-color", kInfoPlist,
                std::string(key) + " " + q(text->str()) +
                    " is fully transparent: of eight characters the first two are the alpha",
                std::string("the ") + label + " is invisible");
        else if (white && !spellsWhite)
            add(Level::Warning, "calendar-color", kInfoPlist,
                std::string(key) + " " + q(text->str()) + " has " + std::to_string(digits.size()) +
                    " characters once \"#\" is removed; only 3, 6 or 8 (RGB, RRGGBB, AARRGGBB) are read as a colour",
                "the overlay draws it in opaque white");
    }
}

// Runs the steps in the order they depend on one another. A failure is returned only when the
// check itself cannot be carried out; whatever is wrong with the theme becomes a finding and the
// result is a success.
plat::Result<void> Linter::run() {
    if (std::string problem = themeNameProblem(r_.theme); !problem.empty()) {
        // A bad name can still be a single folder name. The files can then be installed and
        // checked, so the run goes on. If it is not, no device path can be built and the name is
        // the only finding.
        bool oneComponent = morvane::engine::isThemeFolderName(ns::str(r_.theme));
        add(Level::Error, "theme-name", "", problem,
            oneComponent ? "the theme list never lists it, so it can never be enabled"
                         : "no path can be built from it: the theme themes nothing");
        if (!oneComponent) return {};
    }
    auto walked = walk(r_.folder);
    if (!walked) return plat::Result<void>::failure(walked.error());
    entries_ = std::move(*walked);
    if (auto prepared = prepareDevice(); !prepared) return prepared;
    lintEntries();
    lintInfo();
    lintIconNames();
    lintGifs();
    lintSmallIcons();
    lintCalendar();
    // Sorts by the order of the Level values. The sort has to be stable: within a level the
    // findings keep the order of the steps and stay together by app and file.
    std::stable_sort(r_.findings.begin(), r_.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.level < b.level; });
    return {};
}

}  // namespace

// Checks the folder, creates the scratch device, runs the linter and takes everything down again.
// Failure means that there is no report at all; a theme full of errors is still a success with
// findings.
plat::Result<LintReport> lintTheme(const LintOptions& options) {
    using R = plat::Result<LintReport>;
    LintReport report;
    report.folder = themeFolderPath(options.folder);
    // With an error code these calls do not throw. A folder that cannot be examined is answered as
    // missing or as no folder, and the message quotes the path as the caller gave it.
    std::error_code ec;
    if (!fs::exists(report.folder, ec)) return R::failure("no such folder: " + options.folder.string());
    if (!fs::is_directory(report.folder, ec)) return R::failure("not a folder: " + options.folder.string());
    report.theme = themeNameOf(report.folder);
    // A theme in a device's second root is judged where it is.
    report.secondRoot = options.secondRoot.value_or(sitsInSecondThemeRoot(report.folder));

    // Collects the autoreleased objects of the whole check. Each way out from here on has to pop
    // it exactly once, the early return included.
    void* pool = objc_autoreleasePoolPush();
    auto device = ScratchDevice::create();
    if (!device) {
        objc_autoreleasePoolPop(pool);
        return R::failure(device.error());
    }
    // The function object gives the linter a scope of its own. Its views and dictionary are
    // released before the device it refers to is destroyed and before the pool is emptied.
    plat::Result<void> ran = [&] {
        Linter linter(report, **device, options);
        return linter.run();
    }();
    // Destroys the scratch device now, ahead of the pool and before the result is looked at, so it
    // goes away after a failed run too.
    device->reset();
    objc_autoreleasePoolPop(pool);
    if (!ran) return R::failure(ran.error());
    return report;
}

// Writes one line for each finding, such as "error: Icons: no Icons folder -> the theme themes no
// app", and then a line of totals. The totals are written even if there are no findings.
std::string lintText(const LintReport& report) {
    std::string out;
    for (const Finding& f : report.findings) {
        out += levelName(f.level);
        out += ": ";
        // A finding about the theme as a whole has no file, so the theme's name takes its place.
        out += f.file.empty() ? report.theme : f.file;
        out += ": " + f.message + " -> " + f.consequence + "\n";
    }
    const size_t errors = report.count(Level::Error), warnings = report.count(Level::Warning),
                 notes = report.count(Level::Note);
    out += report.theme + " (" + (report.secondRoot ? "second" : "first") +
           " theme root): " + plural(errors, "error", "errors") + ", " + plural(warnings, "warning", "warnings") +
           ", " + plural(notes, "note", "notes") + "; " + plural(report.gifs, "GIF", "GIFs") + " decoded\n";
    return out;
}

// The same content for programs. The ordered type keeps the keys as they are written here. Unlike
// the text, a finding without a file keeps its empty "file", so readers can tell it apart.
nlohmann::ordered_json lintJson(const LintReport& report) {
    // Made an array explicitly, so a theme without findings gives an empty list and not null.
    nlohmann::ordered_json findings = nlohmann::ordered_json::array();
    for (const Finding& f : report.findings)
        findings.push_back({{"level", levelName(f.level)},
                            {"kind", f.kind},
                            {"file", f.file},
                            {"message", f.message},
                            {"consequence", f.consequence}});
    return {{"theme", report.theme},
            {"folder", report.folder.string()},
            {"root", report.secondRoot ? "second" : "first"},
            {"errors", report.count(Level::Error)},
            {"warnings", report.count(Level::Warning)},
            {"notes", report.count(Level::Note)},
            {"gifs", report.gifs},
            {"findings", findings}};
}

}  // namespace simcli::theme
