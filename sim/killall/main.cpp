// killall on a device's PATH: signals the device's processes by name, through the
// device's launchd, which knows its tasks. Nothing else on the host is reachable.
//   killall [-SIGNAL | -s SIGNAL] NAME...
#include <simdevice/DeviceHost.h>

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns the text after the dash into a signal number, or -1 when it names none. Text that begins
// with a digit must be a whole number from 0 to 64. Other text is matched in any case, with or
// without SIG, so "sigusr1" becomes "SIGUSR1" and then "USR1".
int signalNumber(std::string s) {
    if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0]))) {
        char* end = nullptr;
        long n = std::strtol(s.c_str(), &end, 10);
        return (*end || n < 0 || n > 64) ? -1 : static_cast<int>(n);
    }
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (s.rfind("SIG", 0) == 0) s = s.substr(3);
    static const std::pair<const char*, int> kNames[] = {
        {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL}, {"TERM", SIGTERM},
        {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"STOP", SIGSTOP}, {"CONT", SIGCONT}, {"ABRT", SIGABRT}};
    for (auto& [name, number] : kNames)
        if (s == name) return number;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int sig = SIGTERM;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Folds the two-word form into the one-word form, so "-s HUP" goes on as "-HUP".
        if (a == "-s" && i + 1 < argc) a = std::string("-") + argv[++i];
        // Signals are read only until the first name; after that a word with a dash counts as a
        // name. A lone "-" is too short to be a signal and is taken as a name too.
        if (a.size() > 1 && a[0] == '-' && names.empty()) {
            sig = signalNumber(a.substr(1));
            if (sig < 0) {
                std::fprintf(stderr, "killall: unknown signal %s\n", a.c_str() + 1);
                return 1;
            }
            continue;
        }
        names.push_back(a);
    }
    if (names.empty()) {
        std::fprintf(stderr, "usage: killall [-SIGNAL] NAME...\n");
        return 1;
    }
    const char* device = std::getenv(simdevice::kDeviceRootVariable);
    if (!device || !*device) {
        std::fprintf(stderr, "killall: not on a device (%s is not set)\n", simdevice::kDeviceRootVariable);
        return 1;
    }
    int status = 0;
    for (auto& name : names) {
        auto pids = simdevice::askLaunchd(device, {"kill", std::to_string(sig), name});
        if (!pids) {
            std::fprintf(stderr, "killall: %s\n", pids.error().c_str());
            return 1;
        }
        // A name that matches nothing sets the exit status, but the names after it are still
        // signalled. A failed request to launchd, above, ends the run at once.
        if (pids->empty()) {
            std::fprintf(stderr, "%s: no process found\n", name.c_str());
            status = 1;
        }
    }
    return status;
}
