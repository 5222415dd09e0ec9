// GIFs through the GIF core as a player takes them: decoding, limits, partial
// frames, delays, loop count and the cache tier.
#include "lint/Checks.h"
#include "lint/Wording.h"

#include <plat/ImagePolicy.h>
#include <plat/device/FileSystem.h>
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/Compositor.h>
#include <plat/gif/FrameCache.h>
#include <plat/springboard/HomeScreen.h>

#include <chrono>
#include <map>
#include <memory>

namespace simcli::theme::lint {

// Works through a row of gates (folder, unreadable, another format, undecodable), each adding one
// error and returning, so the frame, delay and cache checks below see only a GIF that decoded.
// Besides findings it leaves the lone load in aloneGifs, the whole-tier totals for checkGifs and
// the picture's size for noteIconSize.
void checkGif(Context& c, const IconName& icon, bool used) {
    // The consequence shared by the errors below: what the app shows instead, or that nothing
    // changes because the lookup does not answer this file.
    const std::string who = used ? c.ownIcon(icon.bundleId) : "(the file is not shown anyway)";
    if (icon.kind == EntryKind::Folder) {
        c.add(Level::Error, "gif-undecodable", icon.file, "a folder, not a file",
              used ? "the lookup takes any entry of this name, and then " + c.ownIcon(icon.bundleId) : who);
        return;
    }
    // Read as the engine reads it: through the device, within its size limit.
    auto bytes = plat::device::readFile(c.devicePath(icon.file));
    if (!bytes) {
        c.add(Level::Error, "gif-undecodable", icon.file, "cannot be read: " + bytes.error(), who);
        return;
    }
    // An unrecognised format gives null and goes on to the decoder, whose own error then describes
    // it. Only a PNG gets the advice to rename, since a still is looked up as .png.
    if (const char* format = pictureFormat(*bytes); format && std::string(format) != "GIF") {
        const bool still = std::string(format) == "PNG";
        c.add(Level::Error, "gif-undecodable", icon.file,
              std::string("is a ") + format + " picture named \".gif\": the engine reads a file of this name as a GIF",
              who + (still ? "; named " + icon.stem + ".png it would show as a still" : ""));
        return;
    }
    // The clock starts after the file is read, so the time reported further down covers parsing
    // and composing but not reading.
    const auto started = std::chrono::steady_clock::now();
    // As the home screen's loader would take it alone, under an empty budget of the
    // home screen's size: alone, memory refuses a GIF from its header or not at all.
    plat::MemoryBudget alone(plat::image_policy::kHomeScreenBudgetBytes);
    // The limits hold a pointer to the local budget, so they must not be used beyond this call.
    plat::gif::Limits asLoaded;
    asLoaded.budget = &alone;
    size_t need = 0;
    // Has to come before create(), which takes the bytes away. It gives either a refusal or,
    // through need, the size the load would take.
    const auto refused = plat::gif::AnimatedGif::refusedFromHeader(
        *bytes, bytes->size() >= plat::image_policy::kSmallestMappedFile, asLoaded, &need);
    // Bytes 6 to 9 of a GIF hold the canvas width and height, low byte first: 0x2C 0x01 is 44 +
    // 256 = 300. A file shorter than ten bytes gets 0 for both.
    const plat::ui::ImageLoad aloneLoad{c.devicePath(icon.file),
                                        "FLAnimatedImage",
                                        !refused,
                                        refused ? refused->bytes : need,
                                        refused,
                                        bytes->size() >= 10 ? (*bytes)[6] | (*bytes)[7] << 8 : 0,
                                        bytes->size() >= 10 ? (*bytes)[8] | (*bytes)[9] << 8 : 0};
    auto created = plat::gif::AnimatedGif::create(std::move(*bytes));
    // A file that neither decodes nor is refused from its header leaves no entry here.
    if (created || refused) c.aloneGifs[icon.file] = aloneLoad;
    if (!created) {
        const std::string& reason = created.error();
        // The kind of finding hangs on the word "limit" in the core's error text, so a change to
        // those messages has to be matched here.
        bool limit = reason.find("limit") != std::string::npos;
        c.add(Level::Error, limit ? "gif-limits" : "gif-undecodable", icon.file,
              (limit ? "beyond the player's limits: " : "does not decode: ") + reason, who);
        return;
    }
    std::shared_ptr<const plat::gif::AnimatedGif> gif = *created;
    // Every frame once, in order, as the first loop of a player composes them.
    plat::gif::Compositor compositor(gif);
    // The poster frame is already decoded, so composing goes on from the one after it: with the
    // poster at 0 and ten frames, frames 1 to 9. The pictures are dropped; what counts is the time
    // taken and that the frames were decoded before their state is asked for below.
    compositor.seedWithPoster();
    for (size_t i = gif->posterIndex() + 1; i < gif->frameCount(); ++i) (void)compositor.frame(i);
    const double decodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const size_t n = gif->frameCount();
    const plat::gif::ScanReport& scan = gif->scanReport();
    std::vector<size_t> bad, partial, outside, beyond;
    // A frame lands in at most one of bad and partial, and separately in at most one of outside
    // and beyond. On a 60x60 canvas, a frame starting at left 60 is outside; one at left 50 and 20
    // wide ends at 70 and is beyond.
    for (size_t i = 0; i < n; ++i) {
        if (gif->knownUndecodable(i)) bad.push_back(i);
        else if (!gif->knownComplete(i)) partial.push_back(i);
        const plat::gif::FrameInfo& f = gif->frameInfo(i);
        if (f.left >= gif->width() || f.top >= gif->height()) outside.push_back(i);
        else if (f.left + f.width > gif->width() || f.top + f.height > gif->height()) beyond.push_back(i);
    }
    // Either sign is enough. A truncated file may have lost no whole frame, which gives "nothing
    // is left out"; where both hold, truncation is named as the reason.
    if (scan.droppedFrames > 0 || !scan.endsAtTrailer) {
        std::string what = scan.droppedFrames > 0 ? plural(scan.droppedFrames, "frame is", "frames are") + " left out"
                                                  : "nothing is left out";
        std::string why = !scan.endsAtTrailer ? "the file is truncated or ends in bytes that are no GIF block"
                                              : "a frame has no colour table, an empty or oversized rectangle, or a "
                                                "bad LZW code size";
        c.add(Level::Warning, "gif-partial", icon.file, why + ": " + what,
              "the player plays the " + plural(n, "frame", "frames") + " it can read");
    }
    if (!bad.empty())
        c.add(Level::Warning, "gif-partial", icon.file, framesPhrase(bad) + " do not decode (bad LZW data)",
              "the player steps over them");
    if (!partial.empty())
        c.add(Level::Warning, "gif-partial", icon.file,
              framesPhrase(partial) + ": the image data ends before the frame's rectangle is full",
              "the rest of the rectangle shows the frame beneath");
    if (!outside.empty())
        c.add(Level::Warning, "gif-partial", icon.file,
              framesPhrase(outside) + " lie outside the " + std::to_string(gif->width()) + "x" +
                  std::to_string(gif->height()) + " canvas",
              "they draw nothing");
    if (!beyond.empty())
        c.add(Level::Warning, "gif-partial", icon.file,
              framesPhrase(beyond) + " reach past the " + std::to_string(gif->width()) + "x" +
                  std::to_string(gif->height()) + " canvas",
              "the player clips them to it");

    // Delays as the player plays them.
    std::map<std::pair<double, double>, std::vector<size_t>> raised;
    // Frames are grouped by the delay asked for and the delay played, so a hundred frames with the
    // same pair make one finding, not a hundred.
    std::vector<size_t> inherited;
    double loop = 0;
    for (size_t i = 0; i < n; ++i) {
        // Sums the delays as played, not as asked. The findings wait until the loop is over
        // because their text quotes the full sum.
        loop += gif->delay(i);
        if (gif->delay(i) != gif->unclampedDelay(i)) raised[{gif->unclampedDelay(i), gif->delay(i)}].push_back(i);
        // A lone frame has no successor, so its missing delay changes nothing.
        if (!gif->frameInfo(i).hasGce && n > 1) inherited.push_back(i);
    }
    for (auto& [delays, frames] : raised)
        c.add(Level::Warning, "frame-delay", icon.file,
              framesPhrase(frames) + " ask for " + seconds(delays.first) + "; delays under 0.02 s are raised",
              "the player shows each for " + seconds(delays.second) + ": one loop takes " + seconds(loop));
    if (!inherited.empty())
        c.add(Level::Note, "frame-delay", icon.file, framesPhrase(inherited) + " give no delay of their own",
              "each shows for the delay of the frame before it (0.1 s for the first)");

    // A count above 0 is finite. A file that has the loop extension with a count of 0 says itself
    // that it loops for ever, and gets no note.
    if (n > 1 && gif->loopCount() > 0)
        c.add(Level::Note, "loop-count", icon.file,
              "loop count " + std::to_string(gif->loopCount()) + " (" + seconds(loop) + " a loop)",
              "plays " + plural(static_cast<size_t>(gif->loopCount()), "time", "times") +
                  ", then stops on its last frame");
    else if (n > 1 && !scan.loopExtension)
        c.add(Level::Note, "loop-count", icon.file, "no loop count",
              "the player loops it without end (a web browser would play it once)");

    // The cache tier the player chooses for its decoded size, and what it costs.
    const plat::gif::CachePolicy policy{};
    // The cache picks its mode from the same policy the messages below quote, so the limits in the
    // text are the ones applied.
    plat::gif::FrameCache cache(gif, policy);
    const size_t bytes2 = gif->animationBytes();
    const std::string size = std::to_string(n) + " frames of " + std::to_string(gif->width()) + "x" +
                             std::to_string(gif->height()) + " decode to " + megabytes(bytes2);
    // Decoding time over playing time: 0.05 s of decoding for a 2 s loop is 2.5% of a core. A loop
    // of zero length gives 0 rather than a division by zero.
    const double busy = loop > 0 ? decodeSeconds / loop : 0;
    const std::string cost = number(decodeSeconds * 1000, 1) + " ms of decoding a " + seconds(loop) + " loop (about " +
                             number(busy * 100, 1) + "% of a core) for as long as it plays";
    // A window as long as the file holds every frame, as the whole tier does.
    const bool whole = cache.mode() == plat::gif::CacheMode::All ||
                       (cache.mode() == plat::gif::CacheMode::Window && n <= policy.windowFrames);
    // This empty branch also keeps single frames out of the totals of GIFs kept whole.
    if (n == 1) {
        // One frame: nothing to decode again, whatever the tier.
    } else if (whole) {
        // Whole GIFs get no finding of their own; checkGifs sums them up in one note. On equal
        // sizes the file met first stays the largest.
        ++c.keptWhole;
        c.keptWholeBytes += bytes2;
        if (bytes2 > c.largestWholeBytes) c.largestWholeBytes = bytes2, c.largestWhole = icon.file;
    } else if (cache.mode() == plat::gif::CacheMode::Window) {
        c.add(Level::Warning, "cache-tier", icon.file,
              size + ", over the " + megabytes(policy.keepAllBytes) + " the player keeps decoded",
              "the player keeps only " + std::to_string(policy.windowFrames) +
                  " frames decoded and decodes every frame again on every loop: " + cost);
    } else if (cache.mode() == plat::gif::CacheMode::Single) {
        c.add(Level::Warning, "cache-tier", icon.file,
              size + ", over the " + megabytes(policy.windowBytes) + " the player decodes ahead",
              "the player holds one frame and decodes each as it shows: " + cost);
    }
    // Reached only by GIFs that decoded, so the size comes from the decoder rather than from raw
    // header bytes.
    noteIconSize(c, icon.file, gif->width(), gif->height());
}

// Needs c.apps and c.used filled by the earlier checks. The GIFs are gathered first so that
// progress can be given against a known total; the pointers lead into c.apps, which must not
// change while the loop runs.
void checkGifs(Context& c) {
    std::vector<const IconName*> gifs;
    for (auto& [bundleId, icons] : c.apps)
        for (auto& [variant, icon] : icons.files)
            if (icon.extension == "gif") gifs.push_back(&icon);
    c.report.gifs = gifs.size();
    size_t done = 0;
    for (const IconName* icon : gifs) {
        checkGif(c, *icon, c.used.count(icon->file) > 0);
        if (c.options.progress) c.options.progress(++done, gifs.size());
    }
    // One note on the whole folder, written after the loop because the totals are complete only
    // then.
    if (c.keptWhole > 0)
        c.add(Level::Note, "cache-tier", kIcons,
              plural(c.keptWhole, "GIF keeps", "GIFs keep") +
                  " every frame decoded once played: " + megabytes(c.keptWholeBytes) + " in all, the largest " +
                  c.largestWhole + " (" + megabytes(c.largestWholeBytes) + ")",
              "after its first loop an icon on screen costs no decoding");
}

}  // namespace simcli::theme::lint
