// The theme commands as a user runs them: exit status, the two forms of lint's
// findings, progress on a terminal only, install's advice.
#include "ThemeFixture.h"

#include <mvtest/RunCommand.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>

namespace {

using namespace themetest;

using mvtest::Outcome;

Outcome run(const std::string& args, const std::string& env = "") {
    return mvtest::runCommand(env + MORVANE_SIM + " " + args);
}

// The lines morvane-sim wrote (a sanitizer's summary may follow them).
std::string ownLines(const std::string& err) {
    // Each kept line gets its newline back, since getline drops it. The number of newlines in the
    // result is therefore the number of messages, which the install test counts. rfind with
    // position 0 accepts the prefix at the start of a line only.
    std::string out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("morvane-sim: ", 0) == 0) out += line + "\n";
    return out;
}

// Standard error on a terminal, standard output discarded.
std::string stderrOnATerminal(const std::vector<std::string>& args) {
    // forkpty gives the child a new terminal as standard input, output and error. Standard output
    // is then sent to /dev/null, so what arrives at master is standard error alone.
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        // execv wants an array of mutable char pointers ended by a null one. The pointers borrow
        // from args, which outlives the call because the child only replaces itself here.
        std::vector<char*> argv{const_cast<char*>(MORVANE_SIM)};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(MORVANE_SIM, argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and the buffered
        // output that the child inherited from the test program, which would otherwise run or
        // print twice.
        _exit(127);
    }
    std::string seen;
    char buf[4096];
    // Read first and wait afterwards: a child that fills the terminal's buffer blocks until
    // someone reads it, so waiting first could hang. Once the child's side is closed, Linux
    // reports an error here rather than end of file, so any n of 0 or less ends the loop.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
    waitpid(pid, nullptr, 0);
    close(master);
    return seen;
}

TEST(ThemeCommands, LintExitStatusAndForms) {
    const SampleDevice& device = sampleDevice();
    ASSERT_TRUE(device.ok);
    Outcome good = run("theme lint " + device.neon().string());
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_EQ(good.err.find("lint:"), std::string::npos) << good.err;  // no progress where no person watches
    EXPECT_NE(good.out.find("Neon.theme (first theme root): 0 errors"), std::string::npos) << good.out;

    ThemeDir t("Broken.theme");
    // One upper-case extension is enough to make an error, and with it exit status 1 in both the
    // text and the JSON form.
    t.info(dict({{"displayName", "Broken"}})).file("Icons/com.apple.Maps.GIF", gif(180, 180));
    Outcome bad = run("theme lint " + t.folder.string());
    EXPECT_EQ(bad.status, 1);
    // Position 0 pins the finding to the very start of standard output: no banner may come before
    // it.
    EXPECT_EQ(bad.out.rfind("error: Icons/com.apple.Maps.GIF: ", 0), 0u) << bad.out;
    Outcome json = run("theme lint " + t.folder.string() + " --json");
    EXPECT_EQ(json.status, 1);
    // parse throws on anything that is not a single JSON document, so this also shows that --json
    // prints nothing else on standard output.
    auto j = nlohmann::json::parse(json.out);
    for (const char* key : {"theme", "folder", "root", "errors", "warnings", "notes", "gifs", "findings"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j["theme"], "Broken.theme");
    EXPECT_EQ(j["root"], "first");
    // An ASSERT, because the lines below index element 0.
    ASSERT_FALSE(j["findings"].empty());
    for (const char* key : {"level", "kind", "file", "message", "consequence"})
        EXPECT_TRUE(j["findings"][0].contains(key)) << key;
    EXPECT_EQ(j["findings"][0]["kind"], "extension-case");

    // The parent folder exists and none.theme was not made in it, so only the last part of the
    // path is missing.
    Outcome missing = run("theme lint " + (t.parent / "none.theme").string());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(ownLines(missing.err), "morvane-sim: no such folder: " + (t.parent / "none.theme").string() + "\n");
}

// File names are bytes: the JSON form escapes those that are not UTF-8 (\xNN)
// and ends as the text form does, whatever a theme's files are called.
TEST(ThemeCommands, LintJsonOfFileNamesThatAreNotUtf8) {
    ThemeDir t("Bytes.theme");
    t.info(dict({{"displayName", "Bytes"}}))
        .file("Icons/com.apple.Maps.gif", gif(180, 180))
        .file("Icons/caf\xE9.gif", gif(180, 180))
        .file("Icons/\xFF\xFE.png", bytesOf("not a PNG"));
    Outcome text = run("theme lint " + t.folder.string());
    Outcome json = run("theme lint " + t.folder.string() + " --json");
    EXPECT_EQ(json.status, text.status) << json.err;
    auto j = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << json.out << json.err;
    std::string files;
    for (auto& f : j["findings"]) files += f.value("file", std::string()) + "\n";
    EXPECT_NE(files.find("Icons/caf\\xe9.gif"), std::string::npos) << files;
    EXPECT_NE(files.find("Icons/\\xff\\xfe.png"), std::string::npos) << files;
}

TEST(ThemeCommands, ProgressOnATerminal) {
    const SampleDevice& device = sampleDevice();
    ASSERT_TRUE(device.ok);
    std::string seen = stderrOnATerminal({"theme", "lint", device.neon().string()});
    // 18 is the number of GIFs the linter decodes in the sample Neon theme; it has to follow any
    // change to that sample. The search runs over everything written, so earlier progress may
    // stand before it.
    EXPECT_NE(seen.find("lint: decoding GIFs 18/18"), std::string::npos) << seen;
}

TEST(ThemeCommands, PreviewWritesTheSheets) {
    const SampleDevice& device = sampleDevice();
    ASSERT_TRUE(device.ok);
    // Used here as a plain scratch folder for the output files, not as a theme.
    ThemeDir out("out");
    Outcome r = run("theme preview " + device.neon().string() + " " + (out.folder / "neon.png").string() +
                    " --dark --date 2025-12-24 --gif " + (out.folder / "neon.gif").string() + " --seconds 0.2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("11 apps, 11 with a dark variant beside it"), std::string::npos) << r.out;
    // Loading the PNG proves more than its existence: it has to decode. The GIF is only checked to
    // be there.
    EXPECT_TRUE(plat::render::Bitmap::loadPNG((out.folder / "neon.png").string()));
    EXPECT_TRUE(fs::exists(out.folder / "neon.gif"));
    // The parent folders no/such do not exist, and preview must refuse rather than create them.
    Outcome noFolder =
        run("theme preview " + device.neon().string() + " " + (out.folder / "no/such/sheet.png").string());
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_NE(noFolder.err.find("no such folder"), std::string::npos) << noFolder.err;
}

// Past the bound of tiles a sheet shows, preview says how many apps it left out.
TEST(ThemeCommands, PreviewSaysHowManyAppsItLeftOut) {
    ThemeDir t("Many.theme");
    const auto picture = gif(60, 60);
    for (int i = 0; i < 405; ++i) t.file("Icons/org.example.app" + std::to_string(1000 + i) + ".gif", picture);
    ThemeDir out("out");
    Outcome r = run("theme preview " + t.folder.string() + " " + (out.folder / "many.png").string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("400 apps"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5 more apps are left out: a sheet shows at most 400 icons"), std::string::npos) << r.out;
}

TEST(ThemeCommands, InstallSaysWhatToDoNext) {
    ThemeDir device("device");
    ASSERT_EQ(run("create " + device.folder.string()).status, 0);
    ThemeDir t("Mine.theme");
    t.file("Icons/com.apple.Maps.gif", gif(180, 180)).link("Icons/com.apple.Music.gif", "/etc/hostname");
    Outcome plain = run("theme install " + device.folder.string() + " " + t.folder.string());
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("installed Mine.theme at /var/mobile/Library/Morvane/Mine.theme"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("--enable"), std::string::npos);
    EXPECT_NE(plain.err.find("skipped Icons/com.apple.Music.gif: a symbolic link"), std::string::npos) << plain.err;

    // A running device is told to respring.
    ThemeDir state("state");
    const std::string env = "MORVANE_SIM_STATE=" + state.folder.string() + " ";
    struct Shutdown {
        std::string command;
        ~Shutdown() { (void)std::system(command.c_str()); }
    } shutdown{env + MORVANE_SIM + " shutdown " + device.folder.string() + " >/dev/null 2>&1"};
    Outcome booted = run("boot " + device.folder.string(), env);
    ASSERT_EQ(booted.status, 0) << booted.err;
    Outcome enabled = run("theme install " + device.folder.string() + " " + t.folder.string() + " --enable", env);
    Outcome again = run("theme install " + device.folder.string() + " " + t.folder.string() + " --enable", env);
    EXPECT_EQ(enabled.status, 0) << enabled.err;
    EXPECT_NE(enabled.out.find("replaced Mine.theme"), std::string::npos) << enabled.out;
    EXPECT_NE(enabled.out.find("the device is running: respring it"), std::string::npos) << enabled.out;
    EXPECT_NE(enabled.out.find("morvane-sim respring " + device.folder.string()), std::string::npos) << enabled.out;
    EXPECT_NE(again.out.find("already has the highest priority"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("respring"), std::string::npos) << again.out;

    Outcome refused = run("theme install " + device.folder.string() + " " + t.parent.string());
    EXPECT_EQ(refused.status, 1);
    const std::string said = ownLines(refused.err);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << refused.err;
}

}  // namespace
