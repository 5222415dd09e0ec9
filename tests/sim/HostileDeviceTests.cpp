// Hostile devices: a sample device changed the way an attacker or an accident
// would (links out of the device, FIFOs where files belong, settings that name
// a theme a million times, options far out of range), then the user's command
// run on it. Each case keeps its bounds: the command ends (a watchdog kills it
// otherwise, and the case fails as hung), its processes stay within a memory
// bound, and nothing outside the device is written.
#include <mvtest/SampleDevice.h>
#include <mvtest/Sanitizers.h>
#include <plat/plist/Codec.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

#if MV_ADDRESS_SANITIZER
constexpr int kSlowdown = 4;  // the sanitizers' shadow memory and checks
#else
constexpr int kSlowdown = 1;
#endif
// Far beyond what any case needs when it works, far below "for good".
constexpr int kHangSeconds = 90 * kSlowdown;
constexpr long kMaxResidentKb = 1024L * 1024 * kSlowdown;

struct Ran {
    bool ended = false;  // false: the watchdog had to kill it
    int status = -1;     // exit status, -1 when killed by a signal
    long maxResidentKb = 0;
    std::string err;
};

// Runs argv with a watchdog in between: the watchdog starts the command, waits
// for it at most `seconds`, kills it (its own child, by pid) if it is still
// there, and reports how it ended and the largest resident size of the command
// and every process it waited for.
Ran runBounded(const std::vector<std::string>& argv, int seconds, const fs::path& errFile) {
    int report[2];
    if (::pipe(report) != 0) return {};
    pid_t watchdog = ::fork();
    if (watchdog < 0) return {};
    if (watchdog == 0) {
        ::close(report[0]);
        pid_t child = ::fork();
        if (child == 0) {
            int out = ::open("/dev/null", O_WRONLY);
            int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        long result[3] = {0, -1, 0};
        if (child > 0) {
            int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
            pollfd p{pidfd, POLLIN, 0};
            bool ended = pidfd >= 0 && ::poll(&p, 1, seconds * 1000) > 0;
            if (!ended) ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            rusage usage{};
            ::getrusage(RUSAGE_CHILDREN, &usage);
            result[0] = ended;
            result[1] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result[2] = usage.ru_maxrss;
        }
        [[maybe_unused]] ssize_t n = ::write(report[1], result, sizeof result);
        ::_exit(0);
    }
    ::close(report[1]);
    long result[3] = {0, -1, 0};
    [[maybe_unused]] ssize_t n = ::read(report[0], result, sizeof result);
    ::close(report[0]);
    ::waitpid(watchdog, nullptr, 0);
    std::ifstream e(errFile);
    Ran r{result[0] != 0, static_cast<int>(result[1]), result[2], std::string((std::istreambuf_iterator<char>(e)), {})};
    return r;
}

// Every file below `folder`, with its content: what "nothing written outside" compares.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) out[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            out[name] = std::string((std::istreambuf_iterator<char>(in)), {});
        } else out[name] = "(folder)";
    }
    return out;
}

void fifoAt(const fs::path& p) {
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

// Opens a FIFO as reader and writer at once (which never blocks) and lets go:
// a process stuck opening it for reading gets through and reads its end.
void release(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
}

class HostileDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::random_device rd;
        work = fs::temp_directory_path() / ("mv-hostile-" + std::to_string(rd()));
        fs::create_directories(work);
        const std::string copied = mvtest::copySampleDevice(work / "template");
        ASSERT_TRUE(copied.empty()) << copied;
        // A theme folder of the user's, outside every device.
        fs::copy(work / "template/var/mobile/Library/Morvane/Neon.theme", work / "Mine.theme",
                 fs::copy_options::recursive);
    }
    static void TearDownTestSuite() { fs::remove_all(work); }
    static inline fs::path work;
};

struct Case {
    const char* what;
    // Changes the fresh copy of the sample device; `outside` is a folder beside it
    // holding one file, "victim"; FIFOs it makes are named in `fifos`.
    std::function<void(const fs::path& device, const fs::path& outside, std::vector<fs::path>& fifos)> prepare;
    // The command after "morvane-sim", with DEVICE, OUTSIDE and WORK replaced.
    std::vector<std::string> args;
    int status;             // the exit status the command must end with (2: a usage error)
    const char* says = "";  // in its standard error
    // Checks the device after the command, when the case has more to check.
    std::function<void(const fs::path& device)> after = nullptr;
};

// Links to the victim at every name a writer that names its temporaries by its
// pid would use next, for the next few thousand pids: where such a writer
// writes, it writes through one of them.
void plantAtNextPids(const fs::path& folder, const std::vector<std::string>& patterns, const fs::path& victim) {
    std::ifstream last("/proc/sys/kernel/ns_last_pid");
    long from = 0;
    ASSERT_TRUE(last >> from);
    for (long pid = from + 1; pid <= from + 4000; ++pid)
        for (const std::string& pattern : patterns) {
            std::string name = pattern;
            name.replace(name.find("PID"), 3, std::to_string(pid));
            fs::create_symlink(victim, folder / name);
        }
}

// What a command wrote for the user stands at its place as a file of its own
// (no link), and starts as its format does; nothing of it is left beside it but
// the links the case planted.
void writtenInPlace(const fs::path& file, const std::string& magic) {
    EXPECT_FALSE(fs::is_symlink(file)) << file;
    std::ifstream in(file, std::ios::binary);
    std::string head(magic.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, magic) << file;
    for (auto& e : fs::directory_iterator(file.parent_path())) {
        const std::string n = e.path().filename().string();
        if (n.find(file.filename().string() + ".partial") != std::string::npos) {
            EXPECT_TRUE(fs::is_symlink(e.path())) << "left behind: " << n;
        }
    }
}

std::string fill(std::string arg, const fs::path& device, const fs::path& outside, const fs::path& work) {
    for (auto [key, value] : {std::pair<std::string, fs::path>{"DEVICE", device}, {"OUTSIDE", outside}, {"WORK", work}})
        if (auto at = arg.find(key); at != std::string::npos) arg.replace(at, key.size(), value.string());
    return arg;
}

// A binary settings file whose enabledThemes names 200 themes, Neon and Aurora
// among them, over and over: a million entries in about a megabyte.
void millionEntrySettings(const fs::path& device) {
    plat::plist::Array list;
    for (int i = 0; i < 1'000'000; ++i) {
        int k = i % 200;
        list.emplace_back(k == 0   ? std::string("Aurora.theme")
                          : k == 1 ? std::string("Neon.theme")
                                   : "Missing" + std::to_string(k) + ".theme");
    }
    plat::plist::Dictionary settings;
    settings.set("enabledThemes", plat::plist::Value(std::move(list)));
    settings.set("morvaneEnabled", plat::plist::Value(true));
    auto bytes = plat::plist::toBinary(plat::plist::Value(std::move(settings)));
    std::ofstream(device / "var/mobile/Library/Preferences/com.quellix.morvane.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(HostileDevice, EachCaseEndsWithinItsBoundsAndWritesNothingOutside) {
    const fs::path neonIcons = "var/mobile/Library/Morvane/Neon.theme/Icons";
    const Case cases[] = {
        {"system.log a link to an outside file",
         [](auto& d, auto& o, auto&) { fs::create_symlink(o / "victim", d / ".simulator/system.log"); },
         {"icons", "DEVICE"},
         0},
        {".simulator a link to an outside folder holding its files",
         [](auto& d, auto& o, auto&) {
             fs::rename(d / ".simulator", o / "state");
             fs::create_symlink(o / "state", d / ".simulator");
         },
         {"icons", "DEVICE"},
         0},
        {"device.plist a link to an outside file, then settings written",
         [](auto& d, auto& o, auto&) {
             fs::copy_file(d / ".simulator/device.plist", o / "victim", fs::copy_options::overwrite_existing);
             fs::remove(d / ".simulator/device.plist");
             fs::create_symlink(o / "victim", d / ".simulator/device.plist");
         },
         {"settings", "DEVICE", "--locale", "fr_FR"},
         0},
        {"notifications.log a link to an outside file, then a theme enabled",
         [](auto& d, auto& o, auto&) { fs::create_symlink(o / "victim", d / ".simulator/notifications.log"); },
         {"theme", "install", "DEVICE", "WORK/Mine.theme", "--enable"},
         0},
        {"a new device whose var is a link to an outside folder",
         [](auto& d, auto& o, auto&) {
             fs::remove_all(d);
             fs::create_directories(d);
             fs::create_symlink(o, d / "var");
         },
         {"create", "DEVICE", "--sample"},
         1,
         "symbolic link"},
        {"a FIFO where a theme's PNG belongs",
         [&](auto& d, auto&, auto& f) {
             f.push_back(d / neonIcons / "com.apple.AppStore.png");
             fifoAt(f.back());
         },
         {"icons", "DEVICE"},
         0},
        {"a FIFO where a theme's GIF belongs",
         [&](auto& d, auto&, auto& f) {
             f.push_back(d / neonIcons / "com.apple.camera.gif");
             fifoAt(f.back());
         },
         {"icons", "DEVICE"},
         0},
        {"a FIFO where an app's icon belongs",
         [](auto& d, auto&, auto& f) {
             f.push_back(d / "Applications/Settings.app/AppIcon.png");
             fifoAt(f.back());
         },
         {"icons", "DEVICE"},
         0},
        {"a FIFO where the wallpaper belongs",
         [](auto& d, auto&, auto& f) {
             f.push_back(d / "var/mobile/Library/SpringBoard/HomeBackground.png");
             fifoAt(f.back());
         },
         {"screenshot", "DEVICE", "WORK/shot.png"},
         0},
        {"a FIFO where the engine belongs",
         [](auto& d, auto&, auto& f) {
             f.push_back(d / "Library/MobileSubstrate/DynamicLibraries/Morvane.dylib");
             fifoAt(f.back());
         },
         {"icons", "DEVICE"},
         0},
        {"FIFOs where the settings file and the layout belong",
         [](auto& d, auto&, auto& f) {
             f.push_back(d / "var/mobile/Library/Preferences/com.quellix.morvane.plist");
             fifoAt(f.back());
             f.push_back(d / "var/mobile/Library/SpringBoard/IconState.plist");
             fifoAt(f.back());
         },
         {"icons", "DEVICE"},
         0},
        {"enabledThemes of a million entries",
         [](auto& d, auto&, auto&) { millionEntrySettings(d); },
         {"icons", "DEVICE"},
         0},
        {"preview's outputs links to an outside file, links at their next temporary names",
         [](auto& d, auto& o, auto&) {
             fs::create_symlink(o / "victim", d / "sheet.png");
             fs::create_symlink(o / "victim", d / "sheet.gif");
             plantAtNextPids(d, {".sheet.png.partial-PID", ".sheet.gif.partial-PID"}, o / "victim");
         },
         {"theme", "preview", "WORK/Mine.theme", "DEVICE/sheet.png", "--gif", "DEVICE/sheet.gif", "--seconds", "0.1"},
         0,
         "",
         [](auto& d) {
             writtenInPlace(d / "sheet.png", "\x89PNG");
             writtenInPlace(d / "sheet.gif", "GIF89a");
         }},
        {"screenshot's output a link to an outside file",
         [](auto& d, auto& o, auto&) { fs::create_symlink(o / "victim", d / "shot.png"); },
         {"screenshot", "DEVICE", "DEVICE/shot.png"},
         0,
         "",
         [](auto& d) { writtenInPlace(d / "shot.png", "\x89PNG"); }},
        {"record's output a link to an outside file, links at its next temporary names",
         [](auto& d, auto& o, auto&) {
             fs::create_symlink(o / "victim", d / "rec.gif");
             plantAtNextPids(d, {"rec.gif.partial-PID"}, o / "victim");
         },
         {"record", "DEVICE", "DEVICE/rec.gif", "--seconds", "0.2", "--fps", "5"},
         0,
         "",
         [](auto& d) { writtenInPlace(d / "rec.gif", "GIF89a"); }},
        {"--time far beyond its bound", nullptr, {"icons", "DEVICE", "--time", "1e12"}, 2, "--time must be"},
        {"a negative --time", nullptr, {"icons", "DEVICE", "--time", "-5"}, 2, "--time must be"},
        {"record --seconds far beyond its bound",
         nullptr,
         {"record", "DEVICE", "WORK/long.gif", "--seconds", "100000"},
         2,
         "--seconds must be"},
        {"record --scale far beyond its bound",
         nullptr,
         {"record", "DEVICE", "WORK/big.gif", "--scale", "400"},
         2,
         "--scale must be"},
        {"record --fps beyond its bound",
         nullptr,
         {"record", "DEVICE", "WORK/fast.gif", "--fps", "100000"},
         2,
         "--fps must be"},
        {"screenshot --scale far beyond its bound",
         nullptr,
         {"screenshot", "DEVICE", "WORK/big.png", "--scale", "1e6"},
         2,
         "--scale must be"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path device = work / ("d" + std::to_string(n));
        fs::path outside = work / ("outside" + std::to_string(n));
        ++n;
        fs::copy(work / "template", device, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::create_directories(outside);
        std::ofstream(outside / "victim") << "outside the device: never to be written\n";
        std::vector<fs::path> fifos;
        if (c.prepare) c.prepare(device, outside, fifos);
        const auto before = contents(outside);

        std::vector<std::string> argv = {MORVANE_SIM};
        for (auto& a : c.args) argv.push_back(fill(a, device, outside, work));
        Ran r = runBounded(argv, kHangSeconds, work / "err");
        for (auto& f : fifos) release(f);  // frees whatever a failure left waiting

        EXPECT_TRUE(r.ended) << "still running after " << kHangSeconds << " s";
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
        EXPECT_LE(r.maxResidentKb, kMaxResidentKb) << "resident " << r.maxResidentKb / 1024 << " MiB";
        EXPECT_EQ(contents(outside), before) << "something outside the device changed";
        if (c.after) c.after(device);
        for (const char* out : {"long.gif", "big.gif", "fast.gif", "big.png"}) {
            EXPECT_FALSE(fs::exists(work / out)) << out;
        }
    }
}

// A theme of thousands of icons: preview draws at most its bound of tiles, says
// how many apps it left out, and takes no more memory than for a theme just past
// the bound.
TEST_F(HostileDevice, PreviewMemoryIsBoundedWhateverTheNumberOfIcons) {
    const fs::path icons = work / "template/var/mobile/Library/Morvane/Neon.theme/Icons";
    auto themeOf = [&](int apps) {
        fs::path theme = work / ("Many" + std::to_string(apps) + ".theme");
        fs::create_directories(theme / "Icons");
        for (int i = 0; i < apps; ++i)
            fs::copy_file(icons / (i % 2 ? "com.apple.AppStore.png" : "com.apple.Maps-dark.gif"),
                          theme / "Icons" / ("org.example.app" + std::to_string(i) + (i % 2 ? ".png" : ".gif")));
        return theme;
    };
    long resident[2] = {};
    const int counts[2] = {450, 3000};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(std::to_string(counts[k]) + " icons");
        fs::path out = work / ("many" + std::to_string(counts[k]) + ".png");
        Ran r = runBounded({MORVANE_SIM, "theme", "preview", themeOf(counts[k]).string(), out.string()}, kHangSeconds,
                           work / "err");
        ASSERT_TRUE(r.ended && r.status == 0) << r.err;
        EXPECT_TRUE(fs::exists(out));
        resident[k] = r.maxResidentKb;
    }
    EXPECT_LT(resident[1], resident[0] * 5 / 4)
        << resident[0] / 1024 << " MiB for " << counts[0] << ", " << resident[1] / 1024 << " MiB for " << counts[1];
}

}  // namespace
