// The kernel with real tasks: a task's death, names in another task, the sandbox, churn, spawning and the end of tasks.
#include "MachMessages.h"

namespace {

using Mach = KernelFixture;
using namespace machtest;

// ---- death ---------------------------------------------------------------------------------

TEST_F(Mach, AKilledServiceWakesTheClientWaitingForItsReply) {
    // The request either still queued at the service, or taken and held there.
    for (const char* mode : {"ignore", "hold"}) {
        SCOPED_TRACE(mode);
        std::string name = std::string("test.killed.") + mode;
        pid_t pid = spawnHelper({"serve", name, mode, out(name)}, sim::Privilege::privileged);
        ASSERT_EQ(results(out(name), "register")["register"], "0");
        mach_port_t service;
        ASSERT_EQ(bootstrap_look_up(bootstrap_port, name.c_str(), &service), KERN_SUCCESS);
        mach_port_t replyPort = newPort();
        // The kill comes once the request is where the mode puts it: still queued at
        // the service, or taken there and the service waiting for the next; and this
        // task waits for the reply.
        const uint32_t queued = stats().queuedMessages;
        std::thread killer([&] {
            const uint32_t service = std::string(mode) == "ignore" ? 0 : 1;
            const uint32_t queue = queued + (service ? 0 : 1);
            mvtest::eventually([&] {
                return mvtest::parkedCallsOf(::getpid()) == 1 && mvtest::parkedCallsOf(pid) == service &&
                       stats().queuedMessages == queue;
            });
            ::kill(pid, SIGKILL);
        });
        Buffer m{};
        m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
        m.header.msgh_remote_port = service;
        m.header.msgh_local_port = replyPort;
        m.header.msgh_id = 0x1111;
        // Without the notification this would wait for ever; the timeout only bounds a failing test.
        mach_msg_return_t r = mach_msg(&m.header, MACH_SEND_MSG | MACH_RCV_MSG | MACH_RCV_TIMEOUT, 32, sizeof m,
                                       replyPort, mvtest::kFailingTestBound.count(), MACH_PORT_NULL);
        killer.join();
        ASSERT_EQ(r, MACH_MSG_SUCCESS);
        EXPECT_EQ(m.header.msgh_id, MACH_NOTIFY_SEND_ONCE);
        EXPECT_EQ(m.header.msgh_size, sizeof(mach_msg_header_t));
        EXPECT_EQ(m.header.msgh_remote_port, MACH_PORT_NULL);
        EXPECT_EQ(m.header.msgh_local_port, replyPort);
        EXPECT_EQ(MACH_MSGH_BITS_LOCAL(m.header.msgh_bits), uint32_t{MACH_MSG_TYPE_PORT_SEND_ONCE});
        // The service's port died with it: our send right is a dead name now.
        EXPECT_TRUE(mvtest::eventually([&] { return typeOf(service) == MACH_PORT_TYPE_DEAD_NAME; }));
        EXPECT_EQ(sendHeader(service, MACH_MSG_TYPE_COPY_SEND), MACH_SEND_INVALID_DEST);
    }
}

TEST_F(Mach, ANameIsFreedWhenItsPortDiesAndCanBeRegisteredAgain) {
    pid_t first = spawnHelper({"serve", "test.restart", "reply", out("first")}, sim::Privilege::privileged);
    ASSERT_EQ(results(out("first"), "register")["register"], "0");
    mach_port_t own = newPort(true);
    EXPECT_EQ(bootstrap_register(bootstrap_port, "test.restart", own), BOOTSTRAP_NAME_IN_USE);
    mach_port_t found;
    EXPECT_EQ(bootstrap_check_in(bootstrap_port, "test.restart", &found), BOOTSTRAP_SERVICE_ACTIVE);
    killAndWait(first);
    kern_return_t kr = KERN_SUCCESS;
    mvtest::eventually(
        [&] { return (kr = bootstrap_look_up(bootstrap_port, "test.restart", &found)) != KERN_SUCCESS; });
    EXPECT_EQ(kr, BOOTSTRAP_UNKNOWN_SERVICE);

    spawnHelper({"serve", "test.restart", "reply", out("second")}, sim::Privilege::privileged);
    ASSERT_EQ(results(out("second"), "register")["register"], "0");
    ASSERT_EQ(bootstrap_look_up(bootstrap_port, "test.restart", &found), KERN_SUCCESS);
    // And it answers.
    mach_port_t replyPort = newPort();
    Buffer m{};
    m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
    m.header.msgh_remote_port = found;
    m.header.msgh_local_port = replyPort;
    uint32_t asked = 64;
    std::memcpy(&m.body, &asked, 4);
    ASSERT_EQ(mach_msg(&m.header, MACH_SEND_MSG | MACH_RCV_MSG | MACH_RCV_TIMEOUT, 32, sizeof m, replyPort,
                       mvtest::kFailingTestBound.count(), 0),
              KERN_SUCCESS);
    EXPECT_EQ(m.ool.size, 64u);
    mach_msg_destroy(&m.header);
}

TEST_F(Mach, NamesMeanNothingInAnotherTask) {
    std::vector<std::string> args = {"guess", out("guess")};
    std::vector<mach_port_t> mine;
    for (int i = 0; i < 4; ++i) {
        mine.push_back(newPort(true));
        args.push_back(std::to_string(mine.back()));
    }
    args.push_back(std::to_string(bootstrap_port));
    spawnHelper(args);
    auto r = results(out("guess"));
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(r["send" + std::to_string(i)], std::to_string(MACH_SEND_INVALID_DEST)) << i;
        EXPECT_EQ(r["refs" + std::to_string(i)], std::to_string(KERN_INVALID_NAME)) << i;
        EXPECT_EQ(typeOf(mine[i]), MACH_PORT_TYPE_SEND_RECEIVE);
    }
}

// ---- the sandbox ---------------------------------------------------------------------------

TEST_F(Mach, TheSandboxReachesOnlyWhatAPrivilegedTaskUnlocked) {
    mach_port_t open = newPort(true);
    ASSERT_EQ(rocketbootstrap_unlock("test.unlocked"), KERN_SUCCESS);
    ASSERT_EQ(bootstrap_register(bootstrap_port, "test.unlocked", open), KERN_SUCCESS);
    mach_port_t locked = newPort(true);
    ASSERT_EQ(bootstrap_register(bootstrap_port, "test.locked", locked), KERN_SUCCESS);

    const std::string no = std::to_string(BOOTSTRAP_NOT_PRIVILEGED);
    struct Case {
        sim::Privilege privilege;
        const char* probeName;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {sim::Privilege::sandboxed,
         "test.locked",
         {{"register", no},
          {"check_in", no},
          {"unlock", no},
          {"look_up_locked", no},
          {"rocket_locked", no},
          {"look_up_unlocked", no},
          {"rocket_unlocked", "0"},
          {"rocket_unlocked_type", std::to_string(MACH_PORT_TYPE_SEND)}}},
        // A sandboxed task cannot take a name before its service does.
        {sim::Privilege::sandboxed, "test.free", {{"register", no}, {"check_in", no}}},
        {sim::Privilege::ordinary,
         "test.ordinary",
         {{"register", "0"},
          {"check_in", std::to_string(BOOTSTRAP_SERVICE_ACTIVE)},
          {"unlock", no},
          {"look_up_locked", "0"},
          {"rocket_locked", "0"},
          {"look_up_unlocked", "0"},
          {"rocket_unlocked", "0"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probeName);
        std::string file = out("probe" + std::to_string(n++));
        spawnHelper({"probe", c.probeName, "test.unlocked", file}, c.privilege);
        auto r = results(file);
        for (auto& [key, value] : c.expected) EXPECT_EQ(r[key], value) << key;
    }
    mach_port_t found;
    EXPECT_EQ(bootstrap_look_up(bootstrap_port, "test.free", &found), BOOTSTRAP_UNKNOWN_SERVICE);
}

TEST_F(Mach, AnUnlockEndsWithTheTaskThatMadeIt) {
    pid_t service = spawnHelper({"serve", "test.svc", "reply", out("svc")}, sim::Privilege::privileged);
    ASSERT_EQ(results(out("svc"), "register")["register"], "0");
    spawnHelper({"probe", "test.x", "test.svc", out("p1")}, sim::Privilege::sandboxed);
    EXPECT_EQ(results(out("p1"))["rocket_unlocked"], "0");
    killAndWait(service);
    // An ordinary task takes the freed name; its unlock fails, so the sandbox cannot reach it.
    spawnHelper({"serve", "test.svc", "reply", out("svc2")}, sim::Privilege::ordinary);
    for (int i = 0; i < 200 && results(out("svc2"), "register")["register"] != "0"; ++i) {
        std::filesystem::remove(out("svc2"));
        spawnHelper({"serve", "test.svc", "reply", out("svc2")}, sim::Privilege::ordinary);
    }
    spawnHelper({"probe", "test.x", "test.svc", out("p2")}, sim::Privilege::sandboxed);
    EXPECT_EQ(results(out("p2"))["rocket_unlocked"], std::to_string(BOOTSTRAP_NOT_PRIVILEGED));
}

TEST_F(Mach, NoOrdinaryTaskStandsInForAnUnlockedService) {
    // Taken before the unlock: the sandbox still cannot reach it.
    spawnHelper({"serve", "test.squat", "reply", out("squat")}, sim::Privilege::ordinary);
    ASSERT_EQ(results(out("squat"), "register")["register"], "0");
    ASSERT_EQ(rocketbootstrap_unlock("test.squat"), KERN_SUCCESS);
    spawnHelper({"probe", "test.x", "test.squat", out("p")}, sim::Privilege::sandboxed);
    EXPECT_EQ(results(out("p"))["rocket_unlocked"], std::to_string(BOOTSTRAP_NOT_PRIVILEGED));
    // Unlocked first: an ordinary task cannot take it; a privileged one can.
    ASSERT_EQ(rocketbootstrap_unlock("test.reserved"), KERN_SUCCESS);
    spawnHelper({"serve", "test.reserved", "reply", out("reserved")}, sim::Privilege::ordinary);
    EXPECT_EQ(results(out("reserved"), "register")["register"], std::to_string(BOOTSTRAP_NOT_PRIVILEGED));
    mach_port_t own = newPort(true);
    EXPECT_EQ(bootstrap_register(bootstrap_port, "test.reserved", own), KERN_SUCCESS);
}

TEST_F(Mach, PrivilegeComesOnlyFromLaunchd) {
    EXPECT_FALSE(sim::attachToDevice(root.string(), sim::Privilege::privileged));
    auto spawned = sim::spawn({{MACH_HELPER, "probe", "a", "b", out("never")}, {}, sim::Privilege::privileged, ""});
    EXPECT_TRUE(spawned);  // the test task is privileged; an ordinary one could not
}

// ---- churn -----------------------------------------------------------------------------

TEST_F(Mach, ClientsKilledMidExchangeLeaveNothingBehind) {
    pid_t service = spawnHelper({"serve", "test.churn", "reply", out("churn")}, sim::Privilege::privileged);
    ASSERT_EQ(results(out("churn"), "register")["register"], "0");
    ASSERT_TRUE(mvtest::parkedInKernel(service));  // the service waits for requests
    sim::KernelStats before = stats();
    std::mt19937 rng(12345);
    for (int i = 0; i < 1000; ++i) {
        pid_t pid = spawnHelper({"client", "test.churn"});
        // Killed at a moment of its exchange that varies from one client to the next.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
        killAndWait(pid);
    }
    sim::KernelStats after = statsBackTo(before);
    EXPECT_EQ(after.tasks, before.tasks);
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.names, before.names);
    EXPECT_EQ(after.queuedMessages, before.queuedMessages);
    EXPECT_EQ(after.memoryFiles, before.memoryFiles);
    EXPECT_EQ(after.parkedCalls, before.parkedCalls);
    EXPECT_EQ(after.queuedBytes, before.queuedBytes);
}

// ---- spawning and the end of tasks ------------------------------------------------------

// Turns a kernel of this process's own until `done` holds.
template <class F>
void runUntil(launchd::Kernel& k, F done) {
    mvtest::eventually([&] {
        k.runOnce(10);
        return done();
    });
}

TEST_F(Mach, SpawnedTasksAreListedWithTheirPrivilege) {
    pid_t pid = spawnHelper({"serve", "test.listed", "ignore", out("listed")});
    ASSERT_EQ(results(out("listed"), "register")["register"], "0");
    auto list = sim::tasks();
    ASSERT_TRUE(list) << list.error();
    std::map<pid_t, sim::TaskInfo> byPid;
    for (auto& t : *list) byPid[t.pid] = t;
    ASSERT_TRUE(byPid.count(pid));
    EXPECT_EQ(byPid[pid].label, "mach_helper");
    EXPECT_EQ(byPid[pid].privilege, sim::Privilege::ordinary);
    ASSERT_TRUE(byPid.count(getpid()));
    EXPECT_EQ(byPid[getpid()].privilege, sim::Privilege::privileged);
    killAndWait(pid);
    EXPECT_TRUE(mvtest::eventually([&] { return sim::tasks()->size() == list->size() - 1; }));
}

TEST(KernelSpawn, ATasksEndIsReportedWithItsStatus) {
    auto k = launchd::Kernel::create("");
    ASSERT_TRUE(k) << k.error();
    std::vector<launchd::TaskExit> ended;
    (*k)->onTaskExit([&](const launchd::TaskExit& e) { ended.push_back(e); });
    // The channel is named in the task's environment.
    auto a = (*k)->spawn(
        {{"/bin/sh", "-c", "test -n \"$MV_KERNEL_FD\" && exit 3"}, {}, launchd::Privilege::sandboxed, "exits"});
    ASSERT_TRUE(a) << a.error();
    auto b = (*k)->spawn({{"/bin/sh", "-c", "kill -9 $$"}, {"EXTRA=1"}, launchd::Privilege::privileged, ""});
    ASSERT_TRUE(b) << b.error();
    EXPECT_FALSE((*k)->spawn({{"/nonexistent/program"}, {}, launchd::Privilege::ordinary, ""}));
    runUntil(**k, [&] { return ended.size() >= 2; });
    ASSERT_EQ(ended.size(), 2u);
    for (auto& e : ended) {
        EXPECT_TRUE(e.reaped);
        if (e.pid == *a) {
            EXPECT_EQ(e.label, "exits");
            EXPECT_EQ(e.privilege, launchd::Privilege::sandboxed);
            EXPECT_TRUE(WIFEXITED(e.status));
            EXPECT_EQ(WEXITSTATUS(e.status), 3);
        } else {
            EXPECT_EQ(e.pid, *b);
            EXPECT_EQ(e.label, "sh");
            EXPECT_TRUE(WIFSIGNALED(e.status));
            EXPECT_EQ(WTERMSIG(e.status), SIGKILL);
        }
    }
    EXPECT_EQ((*k)->stats().tasks, 0u);
}

// The loop takes events in batches. A handler that ends one watch and whose next
// descriptor takes the ended one's number (a task dies, the next spawn's channel
// reuses its descriptor) must not see the old descriptor's event from the same batch
// handed to the new watch: a new task would be taken for hung up and cut off.
TEST(KernelLoop, AnEventOfAnEndedWatchIsNotGivenToTheOneReusingItsDescriptor) {
    auto k = launchd::Kernel::create("");
    ASSERT_TRUE(k) << k.error();
    int first[2], ended[2], fresh[2];
    ASSERT_EQ(::pipe(first), 0);
    ASSERT_EQ(::pipe(ended), 0);
    ASSERT_EQ(::pipe(fresh), 0);
    const int reused = ended[0];
    bool freshCalled = false, endedCalled = false;
    (*k)->watch(first[0], [&] {
        char c;
        ASSERT_EQ(::read(first[0], &c, 1), 1);
        (*k)->unwatch(reused);
        ASSERT_EQ(::dup2(fresh[0], reused), reused);  // the descriptor's number, now another's
        (*k)->watch(reused, [&] { freshCalled = true; });
    });
    (*k)->watch(reused, [&] { endedCalled = true; });
    // Both ready before the loop looks: one batch, the first watch's event ahead.
    ASSERT_EQ(::write(first[1], "x", 1), 1);
    ASSERT_EQ(::write(ended[1], "x", 1), 1);
    (*k)->runOnce(0);
    EXPECT_FALSE(endedCalled);
    EXPECT_FALSE(freshCalled) << "the new watch's pipe holds nothing";
    ASSERT_EQ(::write(fresh[1], "y", 1), 1);
    runUntil(**k, [&] { return freshCalled; });
    (*k)->unwatch(reused);
    for (int fd : {first[0], first[1], ended[1], fresh[0], fresh[1], reused}) ::close(fd);
}

// A job's own service name (launchd's MachServices), reserved from the job's load
// to its unload: its task checks it in, even from the sandbox, and no other task
// registers or checks it in, whether the job is running or not, nor a task that a
// tool starts under the job's label.
TEST(KernelSpawn, AJobsServiceNameIsItsTasksAloneFromLoadToUnload) {
    auto k = launchd::Kernel::create("");
    ASSERT_TRUE(k) << k.error();
    std::vector<pid_t> ended;
    (*k)->onTaskExit([&](const launchd::TaskExit& e) { ended.push_back(e.pid); });
    auto dir = std::filesystem::temp_directory_path() / ("mvjob-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto waitEnd = [&](pid_t pid) {
        runUntil(**k, [&] { return std::find(ended.begin(), ended.end(), pid) != ended.end(); });
    };
    auto probe = [&](const std::string& name, const std::string& file, launchd::Privilege privilege,
                     const std::string& job) {
        auto pid = (*k)->spawn({{MACH_HELPER, "probe", name, "test.none", (dir / file).string()}, {}, privilege, job});
        EXPECT_TRUE(pid) << pid.error();
        if (pid) waitEnd(*pid);
        std::map<std::string, std::string> r;
        std::ifstream in(dir / file);
        for (std::string line; std::getline(in, line);)
            if (auto eq = line.find('='); eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
        return r;
    };
    const std::string no = std::to_string(BOOTSTRAP_NOT_PRIVILEGED);
    (*k)->reserveServices("probe", {"test.job"});
    (*k)->reserveServices("holder", {"test.held"});
    // The job checks its name in from the sandbox; registering a right of its own is still refused.
    auto own = probe("test.job", "own", launchd::Privilege::sandboxed, "probe");
    EXPECT_EQ(own["register"], no);
    EXPECT_EQ(own["check_in"], "0");
    // Before its job ever ran, while it runs and after it ended, not even a privileged task takes it.
    auto before = probe("test.held", "before", launchd::Privilege::privileged, "other");
    EXPECT_EQ(before["register"], no);
    EXPECT_EQ(before["check_in"], no);
    auto holder = (*k)->spawn({{"/bin/sleep", "30"}, {}, launchd::Privilege::sandboxed, "holder"});
    ASSERT_TRUE(holder) << holder.error();
    auto during = probe("test.held", "during", launchd::Privilege::privileged, "other");
    EXPECT_EQ(during["register"], no);
    EXPECT_EQ(during["check_in"], no);
    EXPECT_EQ((*k)->signalSpawned("holder", SIGKILL), std::vector<pid_t>{*holder});
    waitEnd(*holder);
    auto after = probe("test.held", "after", launchd::Privilege::privileged, "other");
    EXPECT_EQ(after["register"], no);
    EXPECT_EQ(after["check_in"], no);
    // Unloaded, the name is anybody's.
    (*k)->releaseServices("holder");
    auto freed = probe("test.held", "freed", launchd::Privilege::privileged, "other");
    EXPECT_EQ(freed["register"], "0");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
