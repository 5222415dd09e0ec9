// The main thread: the one the process started with, whose thread id is the
// process id.
#include <objc/runtime.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace objc {

// Asked afresh each time: a forked child's only thread is its main thread,
// whichever thread forked it.
bool isMainThread() { return syscall(SYS_gettid) == getpid(); }

void offMainThread(const char* what) {
    std::fprintf(stderr, "objc: %s must run on the main thread\n", what ? what : "this code");
    std::abort();
}

}  // namespace objc
