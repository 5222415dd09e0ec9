/*
 * Saves a list of processes to a file, loads it again, and signals those that are still the
 * processes recorded. The pid and the start time from /proc together identify a process, so
 * startTimeOf underlies both stillRuns and signalRecorded. Loading skips lines it cannot parse,
 * and a file that cannot be opened gives an empty list.
 */
#include <simdevice/ProcessRecord.h>

#include <plat/StateFolder.h>
#include <plat/WriterTemporary.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace simdevice {

uint64_t startTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    // Fields after the command's name, which may hold spaces and parentheses.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field, state;
    rest >> state;
    // A zombie keeps its pid until it is reaped, but it no longer runs, so it counts as gone.
    if (state == "Z" || state == "X") return 0;
    // starttime is field 22; state is field 3.
    for (int i = 4; i < 22 && rest >> field;) ++i;
    // The loop has read fields 4 to 21, so the next number is field 22. A line that ends early
    // leaves 0, the same answer as for no process.
    uint64_t start = 0;
    rest >> start;
    return start;
}

bool writeProcessRecord(int folder, const std::vector<RecordedProcess>& processes) {
    std::string text;
    for (auto& p : processes) text += std::to_string(p.pid) + "\t" + std::to_string(p.start) + "\t" + p.label + "\n";
    plat::temporary::removeAbandoned(folder, kProcessRecord, "tmp");
    std::string temporary;
    int fd = plat::temporary::createTemporaryFile(folder, kProcessRecord, "tmp", temporary, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close comes first in the expression so that the descriptor is released even after a short
    // write.
    ok = ::close(fd) == 0 && ok;
    // The rename swaps the file in one step: a reader finds the old record or the new one, not
    // half of either.
    if (ok && ::renameat(folder, temporary.c_str(), folder, kProcessRecord) == 0) return true;
    ::unlinkat(folder, temporary.c_str(), 0);
    return false;
}

std::vector<RecordedProcess> readProcessRecord(const std::string& deviceRoot) {
    std::vector<RecordedProcess> out;
    int fd = plat::state::openFile(deviceRoot, kProcessRecord, O_RDONLY);
    if (fd < 0) return out;
    std::string text;
    char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20);)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        RecordedProcess p;
        char* end = nullptr;
        long pid = std::strtol(line.c_str(), &end, 10);
        // "12\t345\tApp" passes with pid 12. Zero and negative pids are refused because kill-style
        // calls give them other meanings, such as a whole process group.
        if (!end || *end != '\t' || pid <= 0 || pid > (1L << 30)) continue;
        p.pid = static_cast<pid_t>(pid);
        p.start = std::strtoull(end + 1, &end, 10);
        // startTimeOf gives 0 for a process that has gone, so a recorded 0 would make stillRuns
        // true for a dead one.
        if (!end || *end != '\t' || p.start == 0) continue;
        p.label = end + 1;
        out.push_back(p);
    }
    return out;
}

bool stillRuns(const RecordedProcess& p) { return p.pid > 0 && startTimeOf(p.pid) == p.start; }

size_t signalRecorded(const std::vector<RecordedProcess>& processes, int signal) {
    size_t n = 0;
    for (auto& p : processes) {
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
        if (pidfd < 0) continue;
        // Checked after the pidfd is held: the pid cannot go to another process in between.
        if (stillRuns(p) && ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0) ++n;
        ::close(pidfd);
    }
    return n;
}

}  // namespace simdevice
