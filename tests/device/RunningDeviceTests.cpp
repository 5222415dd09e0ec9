// A booted device with real processes: launchd, backboardd, SpringBoard with the
// engine, sandboxed clients; morvane-sim as a user runs it.
#include "RunningDevice.h"

#include <mvtest/TestKernel.h>

#include <Foundation/Foundation.h>
#include <morvane/LMMessage.h>
#include <rocketbootstrap/rocketbootstrap.h>
#include <servers/bootstrap.h>

#include <sys/mman.h>

#include <set>

using morvane::LMMessage;

namespace {

// Matches the folder as a resolved path, because `list` is compared by exact text and a temporary
// folder may be reached through a symbolic link. The result is 0 when the device or the name is
// not listed, a value that `signalProcess` refuses, so a failed lookup cannot turn into a signal
// to a whole group.
pid_t pidOf(const nlohmann::json& list, const fs::path& device, const std::string& name) {
    for (auto& d : list)
        if (d["device"] == fs::weakly_canonical(device).string())
            for (auto& p : d["processes"])
                if (p["name"] == name) return p["pid"].get<pid_t>();
    return 0;
}

}  // namespace

TEST_F(RunningDevice, BootsListsAnswersAndShutsDown) {
    fs::path d = makeDevice("lifecycle");
    boot(d);
    // A second boot of the same folder must fail and leave the first one running; the checks that
    // follow still talk to that first boot.
    Outcome again = sim({"boot", d.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already booted"), std::string::npos) << again.err;

    auto list = json(sim({"list", "--json"}));
    pid_t springboard = pidOf(list, d, "SpringBoard");
    EXPECT_NE(pidOf(list, d, "backboardd"), 0) << list.dump();
    ASSERT_NE(springboard, 0) << list.dump();
    EXPECT_NE(sim({"list"}).out.find("SpringBoard"), std::string::npos);

    auto icons = json(sim({"icons", d.string(), "--json"}));
    ASSERT_TRUE(icons.is_object());
    EXPECT_EQ(icons["pid"].get<pid_t>(), springboard);
    EXPECT_GE(icons["icons"].size(), 20u);
    EXPECT_EQ(icons["injected"].size(), 1u);
    // A booted home screen has its own clock running, so the test expects a request for a fixed
    // moment to be turned down with an error, not answered from a separate run.
    Outcome fixedMoment = sim({"icons", d.string(), "--time", "2"});
    EXPECT_EQ(fixedMoment.status, 1);
    EXPECT_NE(fixedMoment.err.find("booted"), std::string::npos);

    fs::path png = dir / "live.png";
    ASSERT_EQ(sim({"screenshot", d.string(), png.string(), "--scale", "1"}).status, 0);
    std::string bytes = readText(png);
    ASSERT_GT(bytes.size(), 1000u);
    // A PNG begins with one non-text byte and then the letters PNG, so the comparison starts at
    // index 1.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");

    Outcome apps = sim({"applist", d.string(), "--json"});
    ASSERT_EQ(apps.status, 0) << apps.err;
    auto appList = json(apps);
    EXPECT_EQ(appList.size(), 20u);
    EXPECT_EQ(appList["com.apple.camera"], "Camera");
    EXPECT_EQ(appList["com.apple.Preferences"], "Settings");
    EXPECT_NE(sim({"applist", d.string()}).out.find("com.apple.camera  "), std::string::npos);
    // The client's log line, from the sandboxed task that asked.
    EXPECT_NE(readText(d / simdevice::kSystemLog).find("morvane-applist["), std::string::npos);

    // Taken before the shutdown: `devicePids` asks launchd for its tasks, and afterwards there is
    // no launchd to ask.
    auto pids = devicePids(d);
    ASSERT_EQ(pids.size(), 3u);  // launchd, backboardd, SpringBoard
    ASSERT_EQ(sim({"shutdown", d.string()}).status, 0);
    // The device is already down, so it leaves the list that `TearDown` walks, which would
    // otherwise ask for a second shutdown.
    booted.clear();
    for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return !alive(p); })) << p;
    EXPECT_EQ(pidOf(json(sim({"list", "--json"})), d, "SpringBoard"), 0);
    Outcome down = sim({"shutdown", d.string()});
    EXPECT_EQ(down.status, 1);
    EXPECT_NE(down.err.find("not booted"), std::string::npos);
    Outcome noList = sim({"applist", d.string()});
    EXPECT_EQ(noList.status, 1);
    EXPECT_NE(noList.err.find("not booted"), std::string::npos);
    // Not booted: icons run the home screen once, as before.
    auto once = json(sim({"icons", d.string(), "--json"}));
    // The `pid` key is what tells a live answer from a one-off run: the booted device gave
    // SpringBoard's pid above, and here there is no such process to name.
    EXPECT_FALSE(once.contains("pid"));
    EXPECT_GE(once["icons"].size(), 20u);
}

TEST_F(RunningDevice, ListPrunesADeviceWhoseLaunchdDied) {
    fs::path d = makeDevice("pruned");
    boot(d);
    auto pids = devicePids(d);
    ASSERT_EQ(pids.size(), 3u);
    // Index 0 is launchd, since `devicePids` puts the pid from the pid file ahead of the spawned
    // tasks. The size check above guards this index.
    signalProcess(pids[0], SIGKILL);
    // Its processes end with it: nothing of a device outlives its launchd.
    for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return !alive(p); })) << p;
    // This call to `list` has to come before the next check: it is the step that is expected to
    // drop the dead device's entry from the state folder.
    EXPECT_EQ(pidOf(json(sim({"list", "--json"})), d, "SpringBoard"), 0);
    // An iterator over an empty folder equals the end iterator, so a distance of 0 means no entry
    // is left. The state folder is shared by the whole suite, so this also relies on earlier tests
    // having shut down their devices.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "state"), fs::directory_iterator()), 0);
    // `boot` adds the folder again, so the old entry goes first; otherwise `TearDown` would handle
    // the same device twice.
    booted.clear();
    boot(d);  // and it boots again
}

TEST_F(RunningDevice, KillallRespringsThisDeviceAndNothingElse) {
    fs::path a = makeDevice("killall-a"), b = makeDevice("killall-b");
    boot(a);
    boot(b);
    // The pids before any kill are the baseline: a changed pid means a restart, an unchanged one
    // means the job was left alone. Device b serves as the control throughout.
    pid_t aSpring = jobPid(a, "SpringBoard"), aBack = jobPid(a, "backboardd"), bSpring = jobPid(b, "SpringBoard");

    // `runOnDevice` hands back the exit status of killall itself, written to a file by the shell
    // on the device; -1 would mean the command could not be run or did not finish in time.
    EXPECT_EQ(runOnDevice(a, "killall SpringBoard"), 0);
    pid_t aSpring2 = restarted(a, "SpringBoard", aSpring);
    EXPECT_NE(aSpring2, 0);
    EXPECT_EQ(jobPid(a, "backboardd"), aBack);
    EXPECT_EQ(jobPid(b, "SpringBoard"), bSpring);
    auto icons = json(sim({"icons", a.string(), "--json"}));  // waits for the new home screen
    EXPECT_EQ(icons.value("pid", 0), aSpring2);

    // The respring: backboardd's end takes the home screen with it, and both come back.
    EXPECT_EQ(runOnDevice(a, "killall backboardd"), 0);
    EXPECT_NE(restarted(a, "backboardd", aBack), 0);
    // Compared with `aSpring2`, not `aSpring`: the home screen has already restarted once, so the
    // first pid would count as changed even if this second restart had not happened yet.
    EXPECT_NE(restarted(a, "SpringBoard", aSpring2), 0);
    EXPECT_EQ(json(sim({"applist", a.string(), "--json"})).size(), 20u);
    EXPECT_EQ(jobPid(b, "SpringBoard"), bSpring);

    // Names nobody on this device has, and processes of the host, are out of reach.
    pid_t hostSleeper = 0;
    {
        // A real process of the host with the name that killall is given below. Its 30 seconds
        // bound how long it can linger if the test stops before killing it.
        std::vector<char*> args{const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
        ASSERT_EQ(posix_spawn(&hostSleeper, "/bin/sleep", nullptr, nullptr, args.data(), environ), 0);
    }
    // The status must be exactly 1, killall's own answer for no match; -1 from `runOnDevice` would
    // be a different failure. The sleeper being alive afterwards shows that the signal did not
    // leave the device.
    EXPECT_EQ(runOnDevice(a, "killall -9 sleep"), 1);
    EXPECT_EQ(runOnDevice(a, "killall nosuchprocess"), 1);
    EXPECT_TRUE(alive(hostSleeper));
    // The sleeper is a child of the test, so it is killed and then waited for; without the wait it
    // would stay as a zombie until the test program ends.
    signalProcess(hostSleeper, SIGKILL);
    ::waitpid(hostSleeper, nullptr, 0);
    // Off the device killall refuses rather than fall back to the host's.
    Outcome offDevice = runProgram({KILLALL, "sleep"});
    EXPECT_EQ(offDevice.status, 1);
    EXPECT_NE(offDevice.err.find("not on a device"), std::string::npos);
}

TEST_F(RunningDevice, TwoDevicesNeverSeeEachOthersNamesPortsOrProcesses) {
    fs::path a = makeDevice("iso-a"), b = makeDevice("iso-b");
    boot(a);
    boot(b);
    std::set<pid_t> aPids, bPids;
    for (pid_t p : devicePids(a)) aPids.insert(p);
    for (pid_t p : devicePids(b)) bPids.insert(p);
    // Both devices are up at the same time, so a shared pid here would mean one process counted as
    // belonging to both.
    for (pid_t p : aPids) EXPECT_EQ(bPids.count(p), 0u);

    // The same name on each device is that device's own home screen.
    mach_port_t aService = MACH_PORT_NULL;
    ASSERT_TRUE(msim::attachToDevice(a.string(), msim::Privilege::ordinary));
    ASSERT_EQ(bootstrap_look_up(bootstrap_port, "com.quellix.morvane", &aService), KERN_SUCCESS);
    msim::detach();
    ASSERT_TRUE(msim::attachToDevice(b.string(), msim::Privilege::ordinary));
    // A's port name means nothing in B's kernel.
    mach_msg_header_t h{};
    // A bare header with a copied send right and no reply port is enough, because the send is
    // expected to fail at the destination before a receiver matters.
    h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    h.msgh_size = sizeof h;
    h.msgh_remote_port = aService;
    // The send has a bound of 100 ms, so a port that did exist in B with a full queue would give a
    // timeout instead of hanging the test.
    EXPECT_EQ(mach_msg(&h, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof h, 0, 0, 100, 0), MACH_SEND_INVALID_DEST);
    // The list is read while attached to B, so it shows what a task of B can see, in contrast to
    // `devicePids`, which goes through launchd.
    auto tasks = msim::tasks();
    ASSERT_TRUE(tasks);
    for (auto& t : *tasks) EXPECT_EQ(aPids.count(t.pid), 0u) << t.label;
    msim::detach();
    EXPECT_EQ(json(sim({"icons", a.string(), "--json"})).value("pid", 0), jobPid(a, "SpringBoard"));
    EXPECT_EQ(json(sim({"icons", b.string(), "--json"})).value("pid", 0), jobPid(b, "SpringBoard"));
}

TEST_F(RunningDevice, PreferencesStartsOnDemandSandboxed) {
    fs::path d = makeDevice("ondemand");
    // Any program can stand in for the Settings app; launchd starts it on request.
    // However the test ends, this device goes down with it.
    Launchd down;
    // `startLaunchd` does not add the device to `booted`, so `TearDown` will not shut it down; the
    // guard's destructor does that when the test body is left, also after a failed assertion.
    startLaunchd(d, "/bin/sleep", down);
    const pid_t launchd = down.pid;
    // launchd was only just spawned and may not answer yet. `jobPid` gives 0 both when there is no
    // answer and when the job is down, so one wait covers both.
    ASSERT_TRUE(eventually([&] { return jobPid(d, "SpringBoard") != 0; }));
    EXPECT_FALSE(simdevice::askLaunchd(d.string(), {"start", "SpringBoard"}));  // kept alive, not on demand
    EXPECT_FALSE(simdevice::askLaunchd(d.string(), {"start", "/bin/sh"}));      // not a job
    auto started = simdevice::askLaunchd(d.string(), {"start", "Preferences", "30"});
    ASSERT_TRUE(started) << started.error();
    // The reply's first line starts with the pid, and `atoi` stops at the first character that is
    // not a digit.
    pid_t pid = std::atoi((*started)[0].c_str());
    auto again = simdevice::askLaunchd(d.string(), {"start", "Preferences", "30"});
    ASSERT_TRUE(again);
    EXPECT_EQ(std::atoi((*again)[0].c_str()), pid);  // one at a time
    bool sandboxed = false;
    auto tasks = simdevice::askLaunchd(d.string(), {"tasks"});
    ASSERT_TRUE(tasks);
    for (auto& l : *tasks)
        if (std::atoi(l.c_str()) == pid) sandboxed = l.find("\tsandboxed\tPreferences\t") != std::string::npos;
    EXPECT_TRUE(sandboxed);
    EXPECT_EQ(runOnDevice(d, "killall Preferences"), 0);
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
    // For a job that is kept alive a new pid would show up here; 0 means launchd left it down.
    EXPECT_EQ(jobPid(d, "Preferences"), 0);  // not kept alive
    // The pids must be collected while launchd still answers, for the check after its end.
    auto pids = devicePids(d);
    signalProcess(launchd, SIGTERM);
    ::waitpid(launchd, nullptr, 0);
    // Once waited for, the pid may be given to another process, so the guard is disarmed;
    // otherwise its destructor would send SIGTERM to that number.
    down.pid = 0;
    for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return !alive(p); })) << p;
}

TEST_F(RunningDevice, AppListOf400AppsComesOutOfLine) {
    fs::path d = makeDevice("many");
    // The sample device brings 20 apps, as the other tests count them, and 380 more make 400. They
    // are written before the boot, so the home screen finds them when it starts.
    for (int i = 0; i < 380; ++i)
        addApp(d, "Extra" + std::to_string(i), "org.example.extra" + std::to_string(i),
               "Extra App Number " + std::to_string(i));
    boot(d);
    Outcome apps = sim({"applist", d.string(), "--json"});
    ASSERT_EQ(apps.status, 0) << apps.err;
    auto list = json(apps);
    EXPECT_EQ(list.size(), 400u);
    // The loop runs from 0 to 379, so this is the last app added; together with a sample app it
    // shows that the long list arrived with both kinds in it.
    EXPECT_EQ(list["org.example.extra379"], "Extra App Number 379");
    EXPECT_EQ(list["com.apple.mobilecal"], "Calendar");
}

// ---- failure modes -----------------------------------------------------------------------------

TEST_F(RunningDevice, HomeScreenKilledWhileAClientWaitsForItsReply) {
    fs::path d = makeDevice("killed");
    boot(d);
    // Kept for three uses: to stop the process, to kill it, and to recognise its successor by a
    // different pid.
    pid_t springboard = jobPid(d, "SpringBoard");
    // Stopped, the home screen holds the request in its queue unanswered.
    ASSERT_EQ(signalProcess(springboard, SIGSTOP), 0);
    ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::ordinary));
    fs::path out = dir / "killed.json";
    auto client = msim::spawn(
        {{APPLIST_HELPER, "--device", d.string(), "--out", out.string()}, {}, msim::Privilege::sandboxed, "client"});
    ASSERT_TRUE(client) << client.error();
    // A pidfd becomes readable when its process ends, so `poll` can both test for the exit and
    // wait for it, and the descriptor cannot come to mean another process as a reused pid could.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *client, 0));
    ASSERT_GE(pidfd, 0);
    // The client waits for the reply: the kernel holds its receive.
    EXPECT_TRUE(mvtest::parkedInKernel(*client)) << "the client should be waiting";
    pollfd p{pidfd, POLLIN, 0};
    // A timeout of 0 makes this a plain question: 0 ready descriptors means the client is still
    // running.
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the client should be waiting";
    // SIGKILL also ends a stopped process, so no SIGCONT is needed, and the home screen gets no
    // chance to answer the queued request first.
    signalProcess(springboard, SIGKILL);
    // Without the kernel's notice of the destroyed request the client would wait forever.
    ASSERT_EQ(::poll(&p, 1, -1), 1);
    ::close(pidfd);
    // The client ended without a list, so it must not have left a result file that could be taken
    // for an empty one.
    EXPECT_FALSE(fs::exists(out));
    std::string log = readText(d / simdevice::kSystemLog);
    // The client's pid is part of the text looked for, so a line logged by some other run of the
    // client does not satisfy the check.
    EXPECT_NE(log.find("morvane-applist[" + std::to_string(*client) + "]: Morvane: (null)"), std::string::npos) << log;
    msim::detach();

    EXPECT_NE(restarted(d, "SpringBoard", springboard), 0);
    Outcome apps = sim({"applist", d.string(), "--json"});
    ASSERT_EQ(apps.status, 0) << apps.err;
    EXPECT_EQ(json(apps).size(), 20u);
}

TEST_F(RunningDevice, AThousandClientsKilledMidExchangeLeaveTheKernelAsItWas) {
    fs::path d = makeDevice("thousand");
    boot(d);
    ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::ordinary));
    // The device's own processes keep working; their ports and names stay.
    auto before = mvtest::steadyKernelStats();
    // A fixed seed gives the same sequence of random numbers in each run; where a kill lands still
    // depends on scheduling.
    std::mt19937 rng(12345);
    // Between 0 and 4 ms, so that the kills fall at different points of a client's life: while it
    // starts, sends, waits or reads.
    std::uniform_int_distribution<int> delayUs(0, 4000);
    for (int i = 0; i < 1000; ++i) {
        auto pid = msim::spawn({{CLIENT_LOOP, d.string()}, {}, msim::Privilege::sandboxed, "client"});
        ASSERT_TRUE(pid) << pid.error();
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
        signalProcess(*pid, SIGKILL);
        pollfd p{pidfd, POLLIN, 0};
        // Waiting for the exit before the next round keeps the clients from piling up, so the
        // counts below are about what was left behind and not about clients still ending.
        ASSERT_EQ(::poll(&p, 1, -1), 1);
        ::close(pidfd);
    }
    // The kernel may still be cleaning up after the last client, so the counts are read against a
    // condition that they match. `expectSameKernelCounts` then compares them one by one, so a
    // failure names the count that differs.
    expectSameKernelCounts(before, mvtest::kernelStatsWhen([&](const msim::KernelStats& s) {
                               return s.tasks == before.tasks && s.ports == before.ports && s.names == before.names &&
                                      s.queuedMessages == before.queuedMessages &&
                                      s.memoryFiles == before.memoryFiles && s.parkedCalls == before.parkedCalls;
                           }));
    msim::detach();
    EXPECT_EQ(json(sim({"applist", d.string(), "--json"})).size(), 20u);
}

TEST_F(RunningDevice, SandboxCannotImpersonateTheServiceNorReachNamesNobodyUnlocked) {
    fs::path d = makeDevice("noengine");
    // Removed from the copy before the boot, so the home screen starts without the engine and the
    // service name stays free for the attempts below.
    fs::remove(d / "Library/MobileSubstrate/DynamicLibraries/Morvane.dylib");
    boot(d);
    // Engine not loaded: no list, one line on standard error, and the client's log line.
    Outcome apps = sim({"applist", d.string(), "--json"});
    EXPECT_EQ(apps.status, 1);
    EXPECT_EQ(std::count(apps.err.begin(), apps.err.end(), '\n'), 1) << apps.err;
    EXPECT_TRUE(apps.out.empty());
    EXPECT_NE(readText(d / simdevice::kSystemLog).find("Morvane: (null)"), std::string::npos);

    ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::sandboxed));
    mach_port_t port;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
    // Allocation gives a receive right alone; registering a name hands over a send right, so one
    // is made under the same port name. Without it a refusal could be due to the missing right and
    // not to the sandbox.
    mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND);
    EXPECT_NE(rocketbootstrap_unlock("com.quellix.morvane"), KERN_SUCCESS);
    EXPECT_NE(bootstrap_register(bootstrap_port, "com.quellix.morvane", port), KERN_SUCCESS);
    EXPECT_NE(rocketbootstrap_register(bootstrap_port, "com.quellix.morvane", port), KERN_SUCCESS);
    mach_port_t found = MACH_PORT_NULL;
    // Registered by the privileged home screen, but never unlocked.
    EXPECT_NE(rocketbootstrap_look_up(bootstrap_port, "com.morvane.sim.automation.SpringBoard", &found), KERN_SUCCESS);
    EXPECT_NE(rocketbootstrap_look_up(bootstrap_port, "com.quellix.morvane", &found), KERN_SUCCESS);
    msim::detach();

    // An ordinary task may take the free name, but the sandbox still cannot reach it.
    ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::ordinary));
    // A new port for the new attachment; the one above was allocated while attached as a sandboxed
    // task.
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
    mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND);
    EXPECT_EQ(bootstrap_register(bootstrap_port, "com.quellix.morvane", port), KERN_SUCCESS);
    // The name is now registered, yet this must still fail: registering does not unlock it for
    // sandboxed clients. The registering port also does not answer, so a client that got through
    // would be left without a list.
    EXPECT_EQ(sim({"applist", d.string()}).status, 1);
    msim::detach();
}

// launchd keeps the automation services' names for their jobs from the jobs' load to
// their unload, so no process of the same user can take one: not the Settings
// app's before it ever ran, not the home screen's while it restarts. What `ui` and
// `icons` print and do is the Settings app's and the home screen's own.
TEST_F(RunningDevice, NoSameUserProcessTakesTheAutomationServicesNames) {
    fs::path d = makeDevice("squat");
    boot(d);
    const std::string settingsName = std::string(simdevice::kAutomationServicePrefix) + "Preferences";
    const std::string homeName = std::string(simdevice::kAutomationServicePrefix) + "SpringBoard";
    ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::ordinary));
    mach_port_t squat = MACH_PORT_NULL, checkedIn = MACH_PORT_NULL, found = MACH_PORT_NULL;
    // The test process itself plays the squatter, with one port that it offers under both names.
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &squat), KERN_SUCCESS);
    mach_port_insert_right(mach_task_self(), squat, squat, MACH_MSG_TYPE_MAKE_SEND);
    // The Settings app has not run yet.
    const kern_return_t settingsTaken = bootstrap_register(bootstrap_port, settingsName.c_str(), squat);
    EXPECT_EQ(settingsTaken, BOOTSTRAP_NOT_PRIVILEGED);
    // Register and check-in are two separate ways to become the owner of a name, so both have to
    // be refused for each service.
    EXPECT_EQ(bootstrap_check_in(bootstrap_port, settingsName.c_str(), &checkedIn), BOOTSTRAP_NOT_PRIVILEGED);
    // The home screen between two runs: its port is gone with it.
    const pid_t old = jobPid(d, "SpringBoard");
    ASSERT_EQ(signalProcess(old, SIGKILL), 0);
    // The lookup is repeated until the name has no port behind it, the moment a squatter would aim
    // for. A successful lookup adds a reference to a send right, so it is given back before the
    // next try.
    ASSERT_TRUE(eventually([&] {
        kern_return_t kr = bootstrap_look_up(bootstrap_port, homeName.c_str(), &found);
        if (kr == KERN_SUCCESS) mach_port_deallocate(mach_task_self(), found);
        return kr == BOOTSTRAP_UNKNOWN_SERVICE;
    }));
    const kern_return_t homeTaken = bootstrap_register(bootstrap_port, homeName.c_str(), squat);
    EXPECT_EQ(homeTaken, BOOTSTRAP_NOT_PRIVILEGED);
    EXPECT_EQ(bootstrap_check_in(bootstrap_port, homeName.c_str(), &checkedIn), BOOTSTRAP_NOT_PRIVILEGED);
    // A squatter that got a name would answer for the app (or leave it unanswered).
    if (settingsTaken == KERN_SUCCESS || homeTaken == KERN_SUCCESS) return;

    // The squatter still attached, the real hosts answer and act.
    const pid_t now = restarted(d, "SpringBoard", old);
    ASSERT_NE(now, 0);
    auto icons = json(sim({"icons", d.string(), "--json"}));
    ASSERT_TRUE(icons.is_object());
    EXPECT_EQ(icons.value("pid", 0), now);
    Outcome root = sim({"ui", d.string(), "show", "--json"});
    ASSERT_EQ(root.status, 0) << root.err;
    EXPECT_TRUE(json(root).is_object());
    // The tap opens the page that the switch and the later `show` refer to, so the order of these
    // commands matters.
    ASSERT_EQ(sim({"ui", d.string(), "tap", "Morvane"}).status, 0);
    Outcome flipped = sim({"ui", d.string(), "switch", "Enabled", "off"});
    EXPECT_EQ(flipped.status, 0) << flipped.err;
    // The page is read again by a separate command, so the value seen is what the running app
    // holds and not an echo of the `switch` command.
    auto page = json(sim({"ui", d.string(), "show", "--json"}));
    ASSERT_TRUE(page.is_object());
    EXPECT_EQ(page["title"], "Morvane");
    EXPECT_EQ(page["sections"][1]["rows"][0]["switch"], false);
    msim::detach();
}

// ---- raw messages to the running service ---------------------------------------------------------

namespace {

// The result of one round trip. When `ret` is not success both vectors stay empty; `region` is
// filled just for a reply that carries one out-of-line descriptor.
struct Exchange {
    mach_msg_return_t ret = 0;
    std::vector<uint8_t> reply;  // the received message, msgh_size bytes
    std::vector<uint8_t> region;
};

// One raw request to `service` and its reply, read back whole.
Exchange exchange(mach_port_t service, std::vector<uint8_t> request, uint32_t sendSize, bool complex = false,
                  size_t regionSize = 0) {
    Exchange e;
    mach_port_t reply;
    // A fresh port per exchange, so a late answer to an earlier request cannot be taken for the
    // reply to this one.
    mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply);
    // The buffer is brought up to 4208 bytes because that many are copied into `in` below,
    // whatever `sendSize` says.
    request.resize(std::max<size_t>(request.size(), 4208));
    auto* m = reinterpret_cast<LMMessage*>(request.data());
    // Copying the send right leaves `service` usable for further calls. The reply right is made
    // from the receive right and is good for one message.
    m->head.msgh_bits =
        MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE) | (complex ? MACH_MSGH_BITS_COMPLEX : 0);
    // The size sent is independent of the buffer, which lets a test cut a message short: with 24
    // the service gets the header alone although the fields behind it are filled in.
    m->head.msgh_size = sendSize;
    m->head.msgh_remote_port = service;
    m->head.msgh_local_port = reply;
    void* region = nullptr;
    if (regionSize) {
        region = ::mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Writing to the region makes its pages real memory with known content, not untouched zero
        // pages.
        std::memset(region, 0x5a, regionSize);
        m->body.msgh_descriptor_count = 1;
        // Clearing the descriptor first wipes what the inline form wrote to the same bytes and
        // leaves the deallocate flag at 0, so the region remains the caller's and is unmapped here
        // after the send.
        m->data.outOfLine = {};
        m->data.outOfLine.address = region;
        m->data.outOfLine.size = static_cast<mach_msg_size_t>(regionSize);
        m->data.outOfLine.copy = MACH_MSG_VIRTUAL_COPY;
        m->data.outOfLine.type = MACH_MSG_OOL_DESCRIPTOR;
    }
    alignas(8) uint8_t in[4208] = {};
    std::memcpy(in, request.data(), 4208);
    auto* r = reinterpret_cast<LMMessage*>(in);
    // Request and reply share the buffer `in`. The timeout applies to the receive, so a service
    // that does not answer fails the test instead of blocking it.
    e.ret = mach_msg(&r->head, MACH_SEND_MSG | MACH_RCV_MSG | MACH_RCV_TIMEOUT, sendSize, sizeof in, reply,
                     mvtest::kFailingTestBound.count(), 0);
    if (region) ::munmap(region, regionSize);
    if (e.ret == MACH_MSG_SUCCESS) {
        // The claimed size is capped at the buffer, and bytes of the trailer that follows the
        // message are left out, so replies can be compared directly.
        e.reply.assign(in, in + std::min<size_t>(r->head.msgh_size, sizeof in));
        if ((r->head.msgh_bits & MACH_MSGH_BITS_COMPLEX) && r->body.msgh_descriptor_count == 1) {
            auto* p = static_cast<uint8_t*>(r->data.outOfLine.address);
            e.region.assign(p, p + r->data.outOfLine.size);
            // Received out-of-line memory is mapped into this process and belongs to the receiver,
            // so it is released once copied; the 1 MiB exchanges would add up otherwise.
            vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(p), r->data.outOfLine.size);
        }
    }
    // Dropping the receive right destroys the port together with a reply that might still be
    // queued on it.
    mach_port_mod_refs(mach_task_self(), reply, MACH_PORT_RIGHT_RECEIVE, -1);
    return e;
}

// Builds the full 4208 bytes, zeroed, with the count at offset 24, the length at 28 and the text
// at 32. The fields are written as given, even when they contradict each other, because the tests
// need such requests.
std::vector<uint8_t> request(uint32_t count, uint32_t length, int32_t id = 4369) {
    std::vector<uint8_t> r(4208, 0);
    auto* m = reinterpret_cast<LMMessage*>(r.data());
    m->head.msgh_id = id;
    m->body.msgh_descriptor_count = count;
    m->data.inlineForm.length = length;
    std::memcpy(r.data() + 32, "lol wtf", 8);
    return r;
}

// A reply's bytes but the receiver's own name of its reply port (offset 12).
std::vector<uint8_t> sameAcrossReplies(std::vector<uint8_t> b) {
    // The header is four-byte fields: bits at 0, size at 4, remote port at 8, local port at 12.
    // The size check keeps an empty reply from a failed exchange within bounds.
    if (b.size() >= 16) std::memset(b.data() + 12, 0, 4);
    return b;
}

// Copies the bytes instead of casting, so `at` need not be aligned. The caller must have checked
// that `at + 4` lies within the message.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The figure is in kB and starts after the seven characters of the label; `atol` skips the blanks.
// -1 means the process is gone or has no such line.
long vmSizeKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) return std::atol(line.c_str() + 7);
    return -1;
}

}  // namespace

TEST_F(RunningDevice, RawRequestsToTheRunningServiceByteForByte) {
    fs::path d = makeDevice("raw");
    boot(d);
    ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::ordinary));
    mach_port_t service = MACH_PORT_NULL;
    ASSERT_EQ(bootstrap_look_up(bootstrap_port, "com.quellix.morvane", &service), KERN_SUCCESS);
    // A well-formed request whose reply is the yardstick for the rest of the test: later replies
    // are compared with it byte for byte.
    Exchange full = exchange(service, request(0, 8), 52);
    ASSERT_EQ(full.ret, MACH_MSG_SUCCESS);
    ASSERT_GE(full.reply.size(), 44u);

    enum Want { empty, list, refused };
    // The expected outcomes follow from the layout. The text starts at 32, so 40 bytes leave room
    // for 8: length 8 fits and length 9 does not. With a count of 1 the message needs 28 bytes
    // plus a 16-byte descriptor, which is 44.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t size;
        Want want;
        mach_msg_return_t refusal = 0;
    } cases[] = {
        {"header alone (24 < 28)", request(0, 0), 24, empty},
        {"40 bytes, length 9", request(0, 9), 40, empty},
        {"40 bytes, length 8", request(0, 8), 40, list},
        {"count 1, 44 bytes, not complex", request(1, 0), 44, list},
        {"id 0 and another payload", request(0, 8, 0), 52, list},
        // The kernel refuses sizes that are not a multiple of 4, as XNU does; the
        // handler's own check of 27 and 43 bytes is tested in-process.
        {"27 bytes", request(0, 0), 27, refused, MACH_SEND_MSG_TOO_SMALL},
        {"count 1, 43 bytes", request(1, 0), 43, refused, MACH_SEND_MSG_TOO_SMALL},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Exchange e = exchange(service, c.bytes, c.size);
        if (c.want == refused) {
            EXPECT_EQ(e.ret, c.refusal);
            continue;
        }
        ASSERT_EQ(e.ret, MACH_MSG_SUCCESS);
        if (c.want == empty) {
            // 44 bytes are the 32 before the data, no data, and 12 more. Those last bytes must be
            // zero, so nothing left in the sender's memory travels along.
            ASSERT_EQ(e.reply.size(), 44u);
            EXPECT_EQ(u32(e.reply, 24), 0u);  // inline
            EXPECT_EQ(u32(e.reply, 28), 0u);  // length 0
            for (size_t i = 32; i < 44; ++i) EXPECT_EQ(e.reply[i], 0) << i;
        } else {
            EXPECT_EQ(sameAcrossReplies(e.reply), sameAcrossReplies(full.reply));  // the whole list, the same bytes
        }
    }

    // Requests carrying 1 MiB out-of-line each: the home screen unmaps every one.
    pid_t springboard = jobPid(d, "SpringBoard");
    // One exchange whose result is not used, so that memory the home screen sets aside on its
    // first large request is not counted as growth.
    exchange(service, request(1, 0), 44, true, 1u << 20);
    long vmBefore = vmSizeKb(springboard);
    for (int i = 0; i < 64; ++i) {
        Exchange e = exchange(service, request(1, 0), 44, true, 1u << 20);
        ASSERT_EQ(e.ret, MACH_MSG_SUCCESS);
        EXPECT_EQ(sameAcrossReplies(e.reply), sameAcrossReplies(full.reply));
    }
    // If the regions stayed mapped, the size would grow by 64 times 1024 kB, or 65536 kB. The
    // limit of 16384 kB is well below that and still leaves room for ordinary changes in the heap.
    EXPECT_LT(vmSizeKb(springboard) - vmBefore, 16 * 1024) << "64 MiB of requests stayed mapped";

    // No reply port: no reply; the next request gets exactly its own.
    {
        auto r = request(0, 8);
        auto* m = reinterpret_cast<LMMessage*>(r.data());
        // The second argument is 0, so the message names no reply right and the service has
        // nowhere to send an answer.
        m->head.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
        m->head.msgh_size = 52;
        m->head.msgh_remote_port = service;
        ASSERT_EQ(mach_msg(&m->head, MACH_SEND_MSG, 52, 0, 0, 0, 0), MACH_MSG_SUCCESS);
        // A reply wrongly kept back from the request before would show up here as a difference or
        // a failed exchange.
        EXPECT_EQ(sameAcrossReplies(exchange(service, request(0, 8), 52).reply), sameAcrossReplies(full.reply));
    }

    // The stale port: the home screen restarts and the old right is a dead name.
    msim::detach();
    ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::ordinary));
    // Looked up again for the new attachment and before the kill, so that `service` holds a right
    // that was valid and then went stale.
    ASSERT_EQ(bootstrap_look_up(bootstrap_port, "com.quellix.morvane", &service), KERN_SUCCESS);
    signalProcess(springboard, SIGKILL);
    ASSERT_NE(restarted(d, "SpringBoard", springboard), 0);
    EXPECT_EQ(exchange(service, request(0, 8), 52).ret, MACH_SEND_INVALID_DEST);
    // The lookup overwrites the dead right with one to the new home screen. It is retried because
    // the service may not be registered yet.
    ASSERT_TRUE(
        eventually([&] { return bootstrap_look_up(bootstrap_port, "com.quellix.morvane", &service) == KERN_SUCCESS; }));
    EXPECT_EQ(sameAcrossReplies(exchange(service, request(0, 8), 52).reply), sameAcrossReplies(full.reply));
    msim::detach();
}

TEST_F(RunningDevice, ListsOf4096And4097EncodedBytesGoInlineAndOutOfLine) {
    // Apps whose list encodes to exactly the size wanted, measured with the same encoder.
    auto encodedSize = [](int apps, int pad) {
        // Uses the same identifiers and names as the apps written to the device below; a
        // difference in either would make the measured size wrong.
        auto dict = NSMutableDictionary::dictionary();
        for (int i = 0; i < apps; ++i)
            dict->setObject(NSString::string("App " + std::to_string(i) + (i == 0 ? std::string(pad, 'x') : "")),
                            "org.example.app" + std::to_string(i));
        return NSPropertyListSerialization::dataWithPropertyList(dict.get(), NSPropertyListBinaryFormat_v1_0, 0)
            ->length();
    };
    for (unsigned target : {4096u, 4097u}) {
        SCOPED_TRACE(target);
        // The number of apps is the coarse step: it grows while one more unpadded app still fits
        // in the target. `pad` is the fine step and stays at -1 until a padding gives the exact
        // size.
        int apps = 1, pad = -1;
        while (encodedSize(apps + 1, 0) <= target) ++apps;
        // Lengthens the first app's name one letter at a time and stops at the first exact hit.
        // The size can jump by more than one byte where a longer string needs a longer length
        // field, which is why the result is asserted next.
        for (int p = 0; p < 400 && pad < 0; ++p)
            if (encodedSize(apps, p) == target) pad = p;
        ASSERT_GE(pad, 0);
        // Made without the sample apps, since those would add to the list and spoil the size.
        fs::path d = makeDevice("exact" + std::to_string(target), false);
        for (int i = 0; i < apps; ++i)
            addApp(d, "App" + std::to_string(i), "org.example.app" + std::to_string(i),
                   "App " + std::to_string(i) + (i == 0 ? std::string(pad, 'x') : ""));
        boot(d);
        ASSERT_TRUE(msim::attachToDevice(d.string(), msim::Privilege::ordinary));
        mach_port_t service = MACH_PORT_NULL;
        ASSERT_EQ(bootstrap_look_up(bootstrap_port, "com.quellix.morvane", &service), KERN_SUCCESS);
        Exchange e = exchange(service, request(0, 8), 52);
        // `e` holds copies of the message and the region, so the test can detach before it checks
        // them.
        msim::detach();
        ASSERT_EQ(e.ret, MACH_MSG_SUCCESS);
        if (target == 4096) {
            // 32 bytes before the data, 4096 of data and 12 of zeros make 4140; the zeros
            // therefore run from 4128 up to 4140.
            ASSERT_EQ(e.reply.size(), 4140u);
            EXPECT_EQ(u32(e.reply, 0) & MACH_MSGH_BITS_COMPLEX, 0u);
            EXPECT_EQ(u32(e.reply, 24), 0u);
            EXPECT_EQ(u32(e.reply, 28), 4096u);
            EXPECT_EQ(std::string(e.reply.begin() + 32, e.reply.begin() + 40), "bplist00");
            for (size_t i = 4128; i < 4140; ++i) EXPECT_EQ(e.reply[i], 0) << i;
        } else {
            // One byte more and the message holds just a descriptor: 28 bytes of header and count
            // plus 16 make 44. Within it the type is the byte at 39 and the size the four bytes at
            // 40.
            ASSERT_EQ(e.reply.size(), 44u);
            EXPECT_EQ(u32(e.reply, 0) & MACH_MSGH_BITS_COMPLEX, MACH_MSGH_BITS_COMPLEX);
            EXPECT_EQ(u32(e.reply, 24), 1u);
            EXPECT_EQ(u32(e.reply, 40), 4097u);
            EXPECT_EQ(e.reply[39], MACH_MSG_OOL_DESCRIPTOR);
            EXPECT_EQ(e.region.size(), 4097u);
        }
        // The regular client must read both forms alike, so the list is also fetched through it
        // and its entries counted.
        EXPECT_EQ(json(sim({"applist", d.string(), "--json"})).size(), static_cast<size_t>(apps));
    }
}
