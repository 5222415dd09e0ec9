/*
 * Records a running home screen by asking it for one frame at a time and streaming them into a
 * GIF. Time is divided into slots of 1/fps seconds, and a slow answer skips slots instead of
 * stretching the recording. A frame is held back until the next one arrives, because only then is
 * its display time known. The output is committed after the last frame is encoded, so an error or
 * interrupt returns before that.
 */
#include <simcli/LiveRecord.h>

#include <simcli/CommandLine.h>
#include <simcli/Running.h>

#include <plat/gif/GifWriter.h>
#include <plat/mach/Simulator.h>
#include <simauto/Automation.h>
#include <simdevice/Capture.h>
#include <simdevice/Interrupts.h>
#include <simout/OutputFile.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
namespace msim = plat::mach::sim;

namespace simcli {

namespace {

using Clock = std::chrono::steady_clock;

// The delay inside `pixels` stays 0 until the frame is written.
struct Frame {
    plat::gif::RGBAFrame pixels;
    size_t slot = 0;  // the frame's place in the recording: it shows from slot/fps
};

// Rewrites one line in place with a carriage return, and stays silent when standard error is not a
// terminal.
void progress(size_t done, size_t total) {
    if (!isatty(STDERR_FILENO)) return;
    std::fprintf(stderr, "\rrecording %zu/%zu frames", done, total);
    if (done == total) std::fprintf(stderr, "\n");
}

}  // namespace

int liveRecord(const fs::path& device, const fs::path& out, double seconds, int fps, double scale) {
    const fs::path root = canonicalRoot(device);
    if (auto checked = notAnswering(root); !checked) return fail(checked.error());
    if (auto checked = attach(root); !checked) return fail(checked.error());
    // Set up only after attach has succeeded; it then detaches on every way out of the function.
    struct Detach {
        ~Detach() {
            if (msim::attached()) msim::detach();
        }
    } detach;
    const std::string service = simauto::serviceName("SpringBoard");
    const size_t slots = simdevice::recordFrames(seconds, fps);
    // Noted from before the partial file exists, so that no interrupt leaves it behind.
    simdevice::InterruptWatch interrupts;
    auto file = simout::OutputFile::create(out);
    if (!file) return fail(file.error());
    std::unique_ptr<plat::gif::GifStreamWriter> writer;

    // Encodes the frame before `next`, which shows until next's time.
    auto write = [&](Frame& frame, size_t next) -> plat::Result<void> {
        // A difference of two absolute positions, so rounding does not add up: the delays together
        // come to exactly the position of the last slot's end minus that of slot 0.
        frame.pixels.delayCentiseconds =
            static_cast<int>(simdevice::centisecondsAt(next, fps) - simdevice::centisecondsAt(frame.slot, fps));
        // Created with the first frame, since the size is not known earlier. The writer keeps a
        // reference to `file`, which is declared before it and so outlives it.
        if (!writer) {
            auto made = plat::gif::GifStreamWriter::create(
                frame.pixels.width, frame.pixels.height,
                [&](const uint8_t* bytes, size_t n) { return file->write(bytes, n).ok(); });
            writer = MV_TRY_CONTEXT(std::move(made), "cannot encode " + out.string());
        }
        MV_TRY_CONTEXT(writer->add(frame.pixels), "cannot write " + out.string());
        return {};
    };

    std::optional<Frame> held;
    const Clock::time_point start = Clock::now();
    for (size_t slot = 0; slot < slots;) {
        // Waits for a time counted from the start, not from the last frame, so small delays do not
        // accumulate.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(slot) / fps));
        if (interrupts.interrupted()) {
            fail("interrupted: " + out.string() + " not written");
            return simdevice::kExitInterrupted;
        }
        const nlohmann::json request = {{"command", "frame"}, {"scale", scale}};
        // The first frame may wait for a home screen that is restarting; later ones may not.
        auto r = slot == 0 ? simauto::callWaiting(service, request, 10000) : simauto::call(service, request, 10000);
        if (!r) return fail("the home screen did not answer: " + r.error());
        const int w = r->json.value("width", 0), h = r->json.value("height", 0);
        // The data must be exactly four bytes per pixel, and the size must match the held frame
        // because the GIF's was fixed by the first.
        if (w <= 0 || h <= 0 || r->data.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 4 ||
            (held && (w != held->pixels.width || h != held->pixels.height)))
            return fail("the home screen's frame is not the screen it recorded");
        if (held)
            if (auto written = write(*held, slot); !written) return fail(written.error());
        held = Frame{plat::gif::RGBAFrame{w, h, std::move(r->data), 0}, slot};
        // The next frame is the first whose time has not passed.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // At 15 fps, if slot 0 is answered after 0.21 s, 0.21 * 15 = 3.15 rounds up to slot 4, and
        // the first frame covers slots 0 to 3. The slot + 1 guarantees progress when the answer is
        // quick.
        slot = std::max(slot + 1, static_cast<size_t>(std::ceil(elapsed * fps)));
        // The slot may have jumped past the end, so it is capped for the display.
        progress(std::min(slot, slots), slots);
    }
    // The last frame has no successor; it shows until the end of the recording.
    if (held)
        if (auto written = write(*held, slots); !written) return fail(written.error());
    // Catches an interrupt that came during the last frame, after the loop's own check.
    if (interrupts.interrupted()) {
        fail("interrupted: " + out.string() + " not written");
        return simdevice::kExitInterrupted;
    }
    // Finishing completes the GIF's data, so it has to come before the commit.
    if (auto done = writer->finish(); !done) return fail("cannot write " + out.string() + ": " + done.error());
    if (auto done = file->commit(); !done) return fail(done.error());
    return 0;
}

}  // namespace simcli
