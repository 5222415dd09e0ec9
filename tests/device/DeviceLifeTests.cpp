// A device's life seen from outside: boots that race, clients that connect and
// say nothing, a launchd that stops answering or cannot record itself, logs that
// grow past their bound, a Settings app that dies before it answers. Whatever
// happens, the tools tell a booted device from one that is not, and shutdown
// leaves no process of the device.
#include "RunningDevice.h"

#include <plat/StateLog.h>
#include <simdevice/ProcessRecord.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <thread>

namespace {

// Connects to the device's launchd and sends nothing.
int idleConnection(const fs::path& device) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (device / simdevice::kControlSocket).c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

pid_t launchdOf(const fs::path& device) { return std::atoi(readText(device / simdevice::kLaunchdPidFile).c_str()); }

// A command run to its end with the largest resident size it reached.
struct Measured {
    Outcome outcome;
    long maxResidentKb = 0;
};
Measured measured(std::vector<std::string> args) {
    args.insert(args.begin(), MORVANE_SIM);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ""}, usage.ru_maxrss};
}

}  // namespace

class DeviceLife : public RunningDevice {
protected:
    // Ends every process of the device a test left, by pid, and says so.
    void expectNothingLeft(const fs::path& d) {
        for (pid_t p : processesOf(d)) {
            ADD_FAILURE() << "process " << p << " of " << d << " left running";
            signalProcess(p, SIGKILL);
        }
    }
};

TEST_F(DeviceLife, TwoBootsAtOnceOneBootsTheOtherSaysAlreadyBooted) {
    fs::path d = makeDevice("race");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Outcome first, second;
        std::thread a([&] { first = sim({"boot", d.string()}); });
        std::thread b([&] { second = sim({"boot", d.string()}); });
        a.join();
        b.join();
        booted.push_back(d);
        const Outcome& won = first.status == 0 ? first : second;
        const Outcome& lost = first.status == 0 ? second : first;
        EXPECT_EQ(won.status, 0) << first.err << second.err;
        EXPECT_NE(won.out.find("booted "), std::string::npos) << won.out;
        EXPECT_EQ(lost.status, 1) << lost.out;
        EXPECT_NE(lost.err.find("is already booted"), std::string::npos) << lost.err;
        // The winner stays up.
        EXPECT_TRUE(simdevice::askLaunchd(d.string(), {"jobs"})) << "the device went down";
        EXPECT_NE(jobPid(d, "SpringBoard"), 0);
        Outcome down = sim({"shutdown", d.string()});
        EXPECT_EQ(down.status, 0) << down.err;
        booted.clear();
        expectNothingLeft(d);
    }
}

// Clients that connect to launchd and never send their request hold nothing but
// their own connections: the device answers, lists, shows its home screen and
// shuts down meanwhile.
TEST_F(DeviceLife, IdleControlConnectionsFreezeNothing) {
    fs::path d = makeDevice("idle");
    boot(d);
    const pid_t springboard = jobPid(d, "SpringBoard");
    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) idle.push_back(idleConnection(d));
    for (int fd : idle) ASSERT_GE(fd, 0);
    // A request past the bound gets its refusal, not a freeze.
    int large = idleConnection(d);
    std::string huge(64 * 1024, 'x');
    ASSERT_EQ(::send(large, huge.data(), huge.size(), 0), static_cast<ssize_t>(huge.size()));

    auto icons = json(sim({"icons", d.string(), "--json"}));
    ASSERT_TRUE(icons.is_object());
    EXPECT_EQ(icons.value("pid", 0), springboard) << "not the running home screen";
    bool listed = false;
    for (auto& entry : json(sim({"list", "--json"})))
        if (entry["device"] == fs::weakly_canonical(d).string()) listed = entry["processes"].size() == 2;
    EXPECT_TRUE(listed);
    char answer[256] = {};
    pollfd p{large, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_GT(::recv(large, answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string(answer).rfind("error a request is at most", 0), 0u) << answer;
    Outcome down = sim({"shutdown", d.string()});
    EXPECT_EQ(down.status, 0) << down.err;
    booted.clear();
    for (int fd : idle) ::close(fd);
    ::close(large);
    expectNothingLeft(d);
}

// A launchd that does not answer (here: stopped) is still a booted device: the
// tools say it does not answer rather than run a one-shot home screen in its
// place, list shows it, and shutdown ends it and every process it started.
TEST_F(DeviceLife, AStoppedLaunchdIsBootedButDoesNotAnswer) {
    fs::path d = makeDevice("stopped");
    boot(d);
    const pid_t launchd = launchdOf(d);
    ASSERT_EQ(signalProcess(launchd, SIGSTOP), 0);
    Outcome icons = sim({"icons", d.string(), "--json"});
    EXPECT_EQ(icons.status, 1) << icons.out;
    EXPECT_NE(icons.err.find("does not answer"), std::string::npos) << icons.err;
    bool listed = false;
    for (auto& entry : json(sim({"list", "--json"})))
        if (entry["device"] == fs::weakly_canonical(d).string())
            listed = entry["launchd"] == launchd && entry["answers"] == false;
    EXPECT_TRUE(listed);
    Outcome down = sim({"shutdown", d.string()});
    EXPECT_EQ(down.status, 0) << down.err;
    booted.clear();
    EXPECT_TRUE(eventually([&] { return !alive(launchd); }));
    expectNothingLeft(d);
}

// A launchd that cannot record itself or what it starts ends at once with a line
// that says so, and boot leaves nothing of the device running.
TEST_F(DeviceLife, ABootThatCannotRecordLaunchdLeavesNothingRunning) {
    for (const char* record : {"launchd.pid", simdevice::kProcessRecord}) {
        SCOPED_TRACE(record);
        fs::path d = makeDevice(std::string("unrecorded-") + record, false);
        fs::create_directories(d / ".simulator" / record / "in-the-way");
        Outcome o = sim({"boot", d.string()});
        EXPECT_EQ(o.status, 1) << o.out;
        EXPECT_NE(o.err.find("cannot record"), std::string::npos) << o.err;
        expectNothingLeft(d);
    }
}

// Each log of the device keeps within its bound, one older generation beside it,
// and boot reads only what launchd wrote after it began, whatever the log held.
TEST_F(DeviceLife, LogsKeepWithinTheirBoundAndBootReadsOnlyWhatItAppended) {
    fs::path d = makeDevice("logs");
    // What boot takes with a short log, to hold the long one against.
    Measured shortLog = measured({"boot", d.string()});
    ASSERT_EQ(shortLog.outcome.status, 0);
    ASSERT_EQ(sim({"shutdown", d.string()}).status, 0);
    const std::string line(99, 'x');
    for (const char* log : {"system.log", "launchd.log", "notifications.log"}) {
        std::ofstream out(d / ".simulator" / log, std::ios::binary);
        for (off_t n = 0; n <= plat::state::kLogBound; n += 100) out << line << "\n";
    }
    // launchd.log far past its bound, as years of boots leave it.
    {
        std::ofstream out(d / ".simulator/launchd.log", std::ios::binary | std::ios::app);
        for (int n = 0; n < 600000; ++n) out << line << "\n";
    }
    Measured boot = measured({"boot", d.string()});
    ASSERT_EQ(boot.outcome.status, 0);
    booted.push_back(d);
    EXPECT_LT(boot.maxResidentKb, shortLog.maxResidentKb + 16 * 1024)
        << "boot read the whole log: " << boot.maxResidentKb / 1024 << " MiB, " << shortLog.maxResidentKb / 1024
        << " MiB with a short one";
    // A settings change posts its notice into the journal.
    ASSERT_EQ(sim({"ui", d.string(), "tap", "Morvane"}).status, 0);
    ASSERT_EQ(sim({"ui", d.string(), "switch", "Enabled", "off"}).status, 0);
    for (const char* log : {"system.log", "launchd.log", "notifications.log"}) {
        SCOPED_TRACE(log);
        EXPECT_LE(static_cast<off_t>(fs::file_size(d / ".simulator" / log)), plat::state::kLogBound);
        ASSERT_TRUE(fs::exists(d / ".simulator" / (std::string(log) + ".1")));
        EXPECT_GT(static_cast<off_t>(fs::file_size(d / ".simulator" / (std::string(log) + ".1"))),
                  plat::state::kLogBound);
    }
    EXPECT_NE(readText(d / ".simulator/launchd.log").find("started SpringBoard"), std::string::npos);
}

// log --follow goes on as tail -F does when the log is truncated or replaced.
TEST_F(DeviceLife, LogFollowFollowsATruncatedOrReplacedLog) {
    fs::path d = makeDevice("follow", false);
    const fs::path log = d / simdevice::kSystemLog;
    std::ofstream(log) << std::string(4000, 'o') << "\nfirst marker\n";
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string program = MORVANE_SIM, device = d.string();
    std::vector<char*> argv{program.data(), const_cast<char*>("log"), device.data(), const_cast<char*>("--follow"),
                            nullptr};
    pid_t follower = 0;
    ASSERT_EQ(posix_spawn(&follower, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    struct End {
        pid_t pid;
        int fd;
        ~End() {
            signalProcess(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(fd);
        }
    } end{follower, out[0]};
    std::string seen;
    // What the follower printed, once it holds `marker` (or it has not by the failing-test bound).
    auto saw = [&](const std::string& marker) {
        auto until = std::chrono::steady_clock::now() + mvtest::kFailingTestBound;
        while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[8192];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        return seen.find(marker) != std::string::npos;
    };
    ASSERT_TRUE(saw("first marker"));
    struct Change {
        const char* what;
        std::function<void()> make;
        const char* marker;
    };
    const Change changes[] = {
        {"truncated, then written again", [&] { std::ofstream(log, std::ios::trunc) << "after truncation\n"; },
         "after truncation"},
        {"rotated away and made anew",
         [&] {
             fs::rename(log, d / ".simulator/system.log.1");
             std::ofstream(log) << "after rotation\n";
         },
         "after rotation"},
    };
    for (const Change& c : changes) {
        c.make();
        EXPECT_TRUE(saw(c.marker)) << c.what << ": " << seen.substr(seen.size() > 200 ? seen.size() - 200 : 0);
        std::ofstream(log, std::ios::app) << "then more of it\n";
        EXPECT_TRUE(saw(std::string(c.marker) + "\nthen more of it")) << c.what;
    }
}

// A Settings app that ends before it answers (here: its first start exits at
// once) is started again on demand: ui gets its page.
TEST_F(DeviceLife, UiStartsTheSettingsAppAgainWhenItEndedBeforeAnswering) {
    fs::path d = makeDevice("settings-again");
    const fs::path marker = dir / "settings-again-started-once";
    const fs::path script = dir / "settings-app-that-dies-once";
    const std::string preferences = (fs::path(MORVANE_SIM).parent_path() / "Preferences").string();
    std::ofstream(script) << "#!/bin/sh\nif [ ! -e '" << marker.string() << "' ]; then : > '" << marker.string()
                          << "'; exit 1; fi\nexec '" << preferences << "' --device '" << d.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    Launchd launchd;
    startLaunchd(d, script.string(), launchd);
    ASSERT_TRUE(eventually([&] { return jobPid(d, "SpringBoard") != 0; }));
    Outcome shown = sim({"ui", d.string(), "show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Settings"), std::string::npos) << shown.out;
    EXPECT_TRUE(fs::exists(marker)) << "the first start did not happen";
}

// list --json of a device whose folder name is not UTF-8.
TEST_F(DeviceLife, ListJsonOfADeviceFolderThatIsNotUtf8) {
    fs::path d = makeDevice("caf\xE9");
    boot(d);
    Outcome list = sim({"list", "--json"});
    EXPECT_EQ(list.status, 0) << list.err;
    auto parsed = json(list);
    ASSERT_TRUE(parsed.is_array()) << list.out << list.err;
    bool found = false;
    for (auto& entry : parsed) found |= entry["device"].get<std::string>().find("caf\\xe9") != std::string::npos;
    EXPECT_TRUE(found) << list.out;
}
