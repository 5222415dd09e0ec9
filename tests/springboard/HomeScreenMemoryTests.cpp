// The home screen's memory whatever a device holds: hostile themes and layouts
// on a copy of the sample device, the home-screen host run once as its own
// process and measured from outside (the kernel's peak resident count).
//
// Bound: the sample device's own peak, plus the home screen's image budget, plus
// what one file costs while it is read: the engine's bytes of it and the image's
// own copy, each at most the largest image the budget takes (half of it). So
// 64 MiB over the sample; before the budget these devices took 0.4 to 3.3 GB.
#include <mvtest/HostRun.h>
#include <mvtest/SampleDevice.h>
#include <mvtest/Sanitizers.h>
#include <plat/springboard/HomeScreen.h>

#include <zlib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Spoils copies of a sample device with pictures and layouts that cost far more than a home screen
// should pay, and checks that each is refused, trimmed or handled within a memory bound. The suite
// setup copies the sample and measures one run of it. The test then gives every case its own copy,
// rewrites files in it with the generators below, runs the host, and judges the peak, the platform
// log and the JSON report. The baseline must be measured first, since the bound is reckoned from
// it, and the sample itself must stay unchanged, since later cases are copied from it.
std::vector<uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Low byte first, as GIF stores its numbers: 4096 goes out as 0x00, 0x10. Only values from 0 to
// 65535 fit.
void le16(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v & 0xff));
    out.push_back(uint8_t(v >> 8));
}

// About 1.5 KB: a 4096x4096 logical screen (64 MiB a canvas) and 64 frames of one
// pixel each, spread over it.
std::vector<uint8_t> hugeCanvasGif() {
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
    le16(g, 4096);
    le16(g, 4096);
    g.insert(g.end(), {0x80, 0, 0, /* global table, 2 colours: */ 0, 0, 0, 255, 255, 255});
    // The application extension that makes the animation loop; a count of 0 means without end, so
    // the frames never run out while the host is measured.
    g.insert(g.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    for (int k = 0; k < 64; ++k) {
        g.insert(g.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});  // 0.1 s
        g.push_back(0x2C);
        // Steps of 61 and 67 keep the pixels apart, and the remainder keeps them on the canvas:
        // frame 62 would be at row 4154 and lands at row 58.
        le16(g, (k * 61) % 4096);
        le16(g, (k * 67) % 4096);
        le16(g, 1);
        le16(g, 1);
        g.push_back(0);
        // Minimum code size 2; codes clear, 1, end in three bits each.
        g.insert(g.end(), {2, 2, 0x4C, 0x01, 0});
    }
    g.push_back(0x3B);
    return g;
}

// Appends one PNG chunk: length, type, body, checksum, with both numbers high byte first. The
// length counts the body alone, while the checksum covers type and body, hence the joined copy.
// The type must have four letters.
void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
    const uint32_t n = uint32_t(body.size());
    for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(n >> s));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    const uint32_t crc = uint32_t(crc32(0, typed.data(), uInt(typed.size())));
    for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(crc >> s));
}

// A side x side opaque black PNG: a few hundred KB on disk, side*side*4 bytes decoded.
std::vector<uint8_t> hugePng(int side) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(uint32_t(side) >> s));
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(uint32_t(side) >> s));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk(png, "IHDR", ihdr);
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    // One scan line is a filter byte and three bytes a pixel. Filter 0 and black are both zero, so
    // the same row serves for every line and the raw picture, 8192 x 24577 bytes or about 192 MiB
    // for a side of 8192, is never held whole.
    std::vector<uint8_t> row(size_t(side) * 3 + 1, 0), out(1 << 20), idat;
    for (int y = 0; y < side; ++y) {
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        // Only the last row finishes the stream; finishing earlier would end the picture short,
        // and never finishing would leave compressed data inside zlib.
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean that more is waiting, so deflate is asked again until it
        // leaves room. On the last row, that room also shows that the stream's end has been
        // written.
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", {});
    return png;
}

// The list is complete before it is returned, so callers may delete, replace or add files while
// going through it without disturbing a directory walk. The extension includes its dot and must
// match in case.
std::vector<fs::path> filesNamed(const fs::path& root, const std::string& extension) {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path());
    return out;
}

// Reads the identifiers by pattern rather than with a plist parser, so it finds them in XML plists
// only, one per app. An app folder without a readable Info.plist is passed over. The order is
// whatever the directory gives. The layout cases index the result modulo its size, so they need at
// least one app.
std::vector<std::string> appIdentifiers(const fs::path& device) {
    std::vector<std::string> ids;
    const std::regex key("<key>CFBundleIdentifier</key>\\s*<string>([^<]*)</string>");
    for (auto& e : fs::directory_iterator(device / "Applications")) {
        std::ifstream in(e.path() / "Info.plist");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::smatch m;
        if (std::regex_search(text, m, key)) ids.push_back(m[1]);
    }
    return ids;
}

// Both arguments are ready-made XML put in as they are. Each page in iconLists has to bring its
// own array element, while the dock's entries go straight into the one array written here.
std::string layoutPlist(const std::string& iconLists, const std::string& dock) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>iconLists</key><array>" +
           iconLists + "</array><key>buttonBar</key><array>" + dock + "</array></dict></plist>\n";
}
std::string str(const std::string& s) { return "<string>" + s + "</string>"; }

fs::path layoutFile(const fs::path& device) { return device / "var/mobile/Library/SpringBoard/IconState.plist"; }
fs::path themes(const fs::path& device) { return device / "var/mobile/Library"; }

class HomeScreenMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#if MV_ADDRESS_SANITIZER
        // The checker keeps freed blocks resident for a while; what is measured here
        // is what the home screen holds, so the hosts run without that quarantine.
        const char* given = getenv("ASAN_OPTIONS");
        // Added after the options already given, so those are kept. It has to happen before the
        // baseline run, so that the sample and the spoilt devices are measured under the same
        // settings.
        setenv("ASAN_OPTIONS",
               (std::string(given ? given : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(),
               1);
#endif
        std::random_device rd;
        dir = fs::temp_directory_path() / ("mv-homemem-" + std::to_string(rd()));
        fs::create_directories(dir);
        sample = dir / "sample";
        // The copy reports failure as text, and an empty string means it worked.
        const std::string copied = mvtest::copySampleDevice(sample);
        ASSERT_TRUE(copied.empty()) << copied;
        baseline = run(sample);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Every call starts a new process, because a peak resident count only rises: in a shared
    // process one case's peak would hide the next one's. With --json the output is the report that
    // the checks parse.
    static mvtest::HostRun run(const fs::path& device) {
        // Two seconds of the clock: every animated icon composes frames meanwhile.
        return mvtest::runHost({SPRINGBOARD_HOST, "--device", device.string(), "--json", "--time", "2"}, 300);
    }

    static inline fs::path dir, sample;
    static inline mvtest::HostRun baseline;
};

// Gives an empty string when there is no log, so a case that expects a line then fails instead of
// passing unnoticed.
std::string systemLog(const fs::path& device) {
    std::ifstream in(device / ".simulator/system.log");
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(HomeScreenMemory, HostileDevicesStayWithinTheImageBudget) {
    ASSERT_EQ(baseline.status, 0) << baseline.out;
    // The budget once for the images kept, and half of it twice for the file being read and its
    // copy. With a 32 MiB budget that is 32 + 2 x 16 = 64 MiB, or 65536 KiB in the unit of the
    // peak.
    const size_t overhead =
        plat::image_policy::kHomeScreenBudgetBytes + 2 * (plat::image_policy::kHomeScreenBudgetBytes / 2);
    const long boundKiB = baseline.peakKiB + long(overhead / 1024);

    // One way to spoil a device and what must follow. spoil changes the copy before the host runs;
    // check sees the report only after the host has ended with status 0 and its output has parsed.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        const char* logged;  // a line the platform log must hold, or nothing
        std::function<void(const json&)> check;
    };
    // What the spoilt files stood for shows as a file that does not load: nothing.
    auto noneShows = [](const char* kind) {
        return [kind](const json& report) {
            size_t nothing = 0;
            for (auto& icon : report["icons"]) {
                if (!icon.contains("briskenAnimatedIconView")) continue;
                const std::string shows = icon["briskenAnimatedIconView"].value("shows", "");
                EXPECT_NE(shows, kind) << icon["bundleIdentifier"];
                nothing += shows == "nothing";
            }
            // Without this, a report that held no animated icon views at all would pass the loop
            // above.
            EXPECT_GT(nothing, 0u);
        };
    };
    const std::vector<Case> cases = {
        {"a 1.5 KB GIF declaring 4096x4096 with 64 tiny frames over every themed GIF",
         [](const fs::path& d) {
             const auto gif = hugeCanvasGif();
             for (auto& p : filesNamed(themes(d), ".gif")) writeBytes(p, gif);
         },
         ".gif not loaded: 4096x4096: it would take 64.0 MB, over the 16.0 MB the image budget gives one image",
         noneShows("animated")},
        {"an 8 MB GIF (its frames behind a long comment) over every themed GIF",
         [](const fs::path& d) {
             const auto all = filesNamed(themes(d), ".gif");
             // Starts from a GIF the sample really uses, so its frames are valid and the check
             // below can demand that it still plays. This needs at least one themed GIF.
             auto gif = readBytes(all.front());
             // After the header and its 256-colour table (the writer's), a comment of 8 MB.
             const size_t table = (gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0;
             std::vector<uint8_t> comment = {0x21, 0xFE};
             // A comment is stored in blocks of one length byte and at most 255 bytes of data.
             // 32768 blocks of 256 bytes make 8 MiB, and the zero length after the loop ends the
             // comment.
             for (int k = 0; k < (8 << 20) / 256; ++k) {
                 comment.push_back(255);
                 comment.insert(comment.end(), 255, 'x');
             }
             comment.push_back(0);
             gif.insert(gif.begin() + std::ptrdiff_t(13 + table), comment.begin(), comment.end());
             for (auto& p : all) writeBytes(p, gif);
         },
         // Mapped, the file's bytes are charged nowhere: the frames play within the budget.
         nullptr,
         [](const json& report) {
             size_t playing = 0;
             for (auto& icon : report["icons"])
                 if (icon.contains("briskenAnimatedIconView"))
                     playing += icon["briskenAnimatedIconView"].value("shows", "") == "animated";
             EXPECT_GT(playing, 0u);
         }},
        {"an 8192x8192 PNG as every themed icon of the first root",
         [](const fs::path& d) {
             static const auto png = hugePng(8192);
             const fs::path icons = themes(d) / "Morvane";
             // Each GIF gives way to a PNG of the same stem, so no animation is left in this root.
             // The second loop then covers the icons that were PNGs from the start.
             for (auto& p : filesNamed(icons, ".gif")) {
                 fs::remove(p);
                 writeBytes(fs::path(p).replace_extension(".png"), png);
             }
             for (auto& p : filesNamed(icons, ".png")) writeBytes(p, png);
         },
         ".png not loaded: 8192x8192: it would take 256.0 MB, over the 16.0 MB the image budget gives one image",
         noneShows("still")},
        {"IconState.plist of 10 000 pages",
         [](const fs::path& d) {
             const auto ids = appIdentifiers(d);
             std::string pages;
             // The apps are repeated in turn, since a device has far fewer of them than 10 000;
             // every page names an installed app and none is empty.
             for (int i = 0; i < 10000; ++i) pages += "<array>" + str(ids[size_t(i) % ids.size()]) + "</array>";
             writeText(layoutFile(d), layoutPlist(pages, ""));
         },
         "pages past the first 15 dropped",
         [](const json& report) {
             std::set<int> pages;
             for (auto& icon : report["icons"]) pages.insert(icon.value("page", 0));
             EXPECT_LE(pages.size(), sb::kMaxPages);
         }},
        {"a folder of 10 000 icons and a page and a dock of hundreds",
         [](const fs::path& d) {
             const auto ids = appIdentifiers(d);
             std::string folder = "<dict><key>displayName</key><string>Many</string><key>iconLists</key><array><array>",
                         page, dock;
             for (int i = 0; i < 10000; ++i) folder += str(ids[size_t(i) % ids.size()]);
             folder += "</array></array></dict>";
             // The page and the dock name the same apps as the folder, so an app is repeated
             // within each place and across all three.
             for (int i = 0; i < 500; ++i)
                 page += str(ids[size_t(i) % ids.size()]), dock += str(ids[size_t(i) % ids.size()]);
             writeText(layoutFile(d), layoutPlist("<array>" + folder + page + "</array>", dock));
         },
         "repeated places of an app dropped",
         [](const json& report) {
             std::set<std::string> apps;
             size_t appIcons = 0;
             for (auto& icon : report["icons"]) {
                 // An entry with a null identifier stands for no app, so it is left out of both
                 // figures. The two agree only if no identifier occurs twice.
                 if (icon["bundleIdentifier"].is_null()) continue;
                 ++appIcons;
                 apps.insert(icon["bundleIdentifier"].get<std::string>());
             }
             EXPECT_EQ(appIcons, apps.size()) << "each app shows once";
         }},
        {"IconState.plist larger than any layout",
         [](const fs::path& d) {
             // The spaces alone reach the limit and the tags around them take the file past it.
             // The XML stays well formed, so size is the only reason to turn it down.
             std::string pages = "<array>" + std::string(sb::kMaxLayoutBytes, ' ') + "</array>";
             writeText(layoutFile(d), layoutPlist(pages, ""));
         },
         "over the 1048576 a home screen's layout takes",
         [](const json& report) { EXPECT_TRUE(report["icons"].empty()); }},
    };

    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number rises here, before the properties are recorded: the folder case0 belongs to
        // peak_kib_1 and seconds_1.
        const fs::path device = dir / ("case" + std::to_string(k++));
        fs::copy(sample, device, fs::copy_options::recursive);
        c.spoil(device);
        const auto r = run(device);
        RecordProperty(std::string("peak_kib_") + std::to_string(k), std::to_string(r.peakKiB));
        RecordProperty(std::string("seconds_") + std::to_string(k), std::to_string(r.seconds));
        // A failed ASSERT leaves the whole test, so the remaining cases do not run and this case's
        // folder stays until the suite's teardown removes everything.
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.status, 0);
        EXPECT_LE(r.peakKiB, boundKiB) << "sample " << baseline.peakKiB << " KiB";
        if (c.logged) {
            EXPECT_NE(systemLog(device).find(c.logged), std::string::npos) << systemLog(device);
        }
        // With exceptions turned off, output that is not JSON comes back as a discarded value,
        // which the next line turns into an ordinary test failure.
        auto report = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded());
        c.check(report);
        // Removed after each case, so the disk holds no more than the sample and one copy at a
        // time.
        fs::remove_all(device);
    }
}

}  // namespace
