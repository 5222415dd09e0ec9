#include <morvane/prefs/RunCommand.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

extern "C" int32_t run_cmd(const char* commandLine) {
    char sh[] = "sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(commandLine), nullptr};
    pid_t pid = 0;
    int status = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ);
    if (status == 0) {
        // Only a child this call made is waited for; pid is positive after a spawn that succeeded.
        if (waitpid(pid, &status, 0) == -1) {
            perror("waitpid");
            status = 0;
        }
    }
    return status;
}

extern "C" int64_t system_nd(const char* commandLine) { return static_cast<int64_t>(run_cmd(commandLine)); }
