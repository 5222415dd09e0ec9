// A soak of a running device, bounded in rounds: crash loops of SpringBoard,
// backboardd and the Settings app while clients keep asking, and installs and
// settings writers killed at random points. It ends with the kernel's counts and
// the device's files as they were, and no process of the device after shutdown.
#include "RunningDevice.h"

#include <mvtest/TestKernel.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

constexpr int kCrashes = 3;  // in a row, each job
constexpr int kKilledWriters = 16;

// Every file of the device with its content, but for what a running device keeps
// changing: its logs, launchd's records and sockets, and the settings file, whose
// content the writers change (its name stays).
std::map<std::string, std::string> deviceFiles(const fs::path& d) {
    std::map<std::string, std::string> out;
    const fs::path settings = "var/mobile/Library/Preferences/com.quellix.morvane.plist";
    for (auto it = fs::recursive_directory_iterator(d); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), d);
        if (*rel.begin() == ".simulator" && rel != ".simulator/device.plist") continue;
        if (it->is_directory() && !it->is_symlink()) out[rel.string()] = "(folder)";
        else out[rel.string()] = rel == settings ? "(settings)" : readText(it->path());
    }
    return out;
}

// Starts a command with its output discarded; its pid.
pid_t startQuietly(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {MORVANE_SIM};
    argv.insert(argv.end(), args.begin(), args.end());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, cargs[0], &fa, nullptr, cargs.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

}  // namespace

class Soak : public RunningDevice {};

TEST_F(Soak, CrashLoopsAndKilledWritersLeaveTheDeviceAsItWas) {
    fs::path d = makeDevice("soak");
    // The device's own themes, copied out: installing them again changes no file.
    const fs::path neon = dir / "soak-themes/Neon.theme", aurora = dir / "soak-themes/Aurora.theme";
    fs::create_directories(dir / "soak-themes");
    fs::copy(d / "var/mobile/Library/Morvane/Neon.theme", neon, fs::copy_options::recursive);
    fs::copy(d / "var/mobile/Library/Brisken/Aurora.theme", aurora, fs::copy_options::recursive);
    auto install = [&](const fs::path& theme) {
        std::vector<std::string> args = {"theme", "install", d.string(), theme.string(), "--enable"};
        if (theme == aurora) args.push_back("--second-root");
        return args;
    };
    // Each order written once, so that the settings file and both themes exist as they will at the end.
    ASSERT_EQ(sim(install(aurora)).status, 0);
    ASSERT_EQ(sim(install(neon)).status, 0);
    boot(d);
    ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::ordinary));
    // The device's own processes keep working; their ports and names stay.
    const auto before = mvtest::steadyKernelStats();
    const auto filesBefore = deviceFiles(d);

    std::atomic<bool> done{false};
    std::atomic<int> asked{0};
    std::vector<std::thread> clients;
    for (const std::vector<std::string>& ask : std::vector<std::vector<std::string>>{
             {"icons", d.string(), "--json"}, {"ui", d.string(), "show"}, {"applist", d.string()}})
        clients.emplace_back([&, ask] {
            // Answers or errors, never a hang: each command has its own bounds.
            for (int n = 0; n < 500 && !done; ++n) {
                sim(ask);
                ++asked;
            }
        });

    std::mt19937 rng(20);
    std::uniform_int_distribution<int> killAfterMs(0, 60);
    auto crashLoop = [&](const std::string& job, int crashes) {
        for (int i = 0; i < crashes; ++i) {
            pid_t pid = 0;
            if (job == "Preferences") {
                auto started = simdevice::askLaunchd(d.string(), {"start", "Preferences"});
                if (started && !started->empty()) pid = std::atoi((*started)[0].c_str());
            } else {
                ASSERT_TRUE(eventually([&] { return (pid = jobPid(d, job)) != 0; })) << job;
            }
            if (pid <= 0) continue;
            signalProcess(pid, SIGKILL);
            EXPECT_TRUE(eventually([&] { return !alive(pid); })) << job << " " << pid;
        }
    };
    // Installs and settings writes killed at random points, beside the crash loops.
    size_t leftBehind = 0;
    std::thread writers([&] {
        for (int n = 0; n < kKilledWriters; ++n) {
            pid_t writer = startQuietly(install(n % 2 ? aurora : neon));
            if (writer <= 0) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(rng)));
            signalProcess(writer, SIGKILL);
            ::waitpid(writer, nullptr, 0);
        }
        for (auto& [name, content] : deviceFiles(d)) leftBehind += !filesBefore.count(name);
    });
    crashLoop("SpringBoard", kCrashes);
    crashLoop("backboardd", kCrashes);
    crashLoop("Preferences", kCrashes);
    writers.join();
    std::printf("soak: %d clients' commands, %zu files left by killed writers before the next write\n", asked.load(),
                leftBehind);
    done = true;
    for (auto& c : clients) c.join();
    EXPECT_GT(asked.load(), 0);

    // The next install and write remove what the killed ones left.
    ASSERT_EQ(sim(install(aurora)).status, 0);
    ASSERT_EQ(sim(install(neon)).status, 0);
    // Back to where it began: the Settings app not running, the home screen up and answering.
    (void)simdevice::askLaunchd(d.string(), {"kill", "9", "Preferences"});
    EXPECT_TRUE(eventually([&] { return jobPid(d, "Preferences") == 0; }));
    ASSERT_TRUE(eventually([&] { return jobPid(d, "backboardd") != 0; }));
    EXPECT_NE(restarted(d, "SpringBoard", 0), 0);
    ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::ordinary));
    const auto after = mvtest::kernelStatsWhen([&](const msim::KernelStats& s) {
        return s.tasks == before.tasks && s.ports == before.ports && s.names == before.names &&
               s.queuedMessages == before.queuedMessages && s.memoryFiles == before.memoryFiles &&
               s.parkedCalls == before.parkedCalls;
    });
    msim::detach();
    expectSameKernelCounts(before, after);
    const auto filesAfter = deviceFiles(d);
    for (auto& [name, content] : filesAfter) EXPECT_TRUE(filesBefore.count(name)) << "left behind: " << name;
    for (auto& [name, content] : filesBefore) {
        auto it = filesAfter.find(name);
        if (it == filesAfter.end()) ADD_FAILURE() << "gone: " << name;
        else EXPECT_TRUE(it->second == content) << "changed: " << name;
    }

    Outcome down = sim({"shutdown", d.string()});
    EXPECT_EQ(down.status, 0) << down.err;
    booted.clear();
    for (pid_t p : processesOf(d)) {
        ADD_FAILURE() << "process " << p << " of the device left running";
        signalProcess(p, SIGKILL);
    }
}
