// A command line run as a user runs it: its exit status, standard output and
// standard error kept apart.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace mvtest {

struct Outcome {
    int status;
    std::string out, err;
};

// COMMAND goes to the shell as it is; standard error lands in a fresh file of its own.
inline Outcome runCommand(const std::string& command) {
    char errPath[] = "/tmp/mv-cmd-err-XXXXXX";
    int errFd = mkstemp(errPath);
    if (errFd < 0) return {-1, "", "mkstemp failed"};
    ::close(errFd);
    std::string cmd = command + " 2>" + errPath;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    if (p) {
        std::array<char, 4096> buf{};
        while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    }
    int status = p ? pclose(p) : -1;
    std::ifstream e(errPath);
    std::string err((std::istreambuf_iterator<char>(e)), {});
    ::unlink(errPath);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, err};
}

}  // namespace mvtest
