// Thread affinity: what a platform header says is "main thread only" is checked
// in debug builds, where a call from another thread stops with a message that
// names the call, rather than corrupting state that nothing locks.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace plat {

// The process's main thread is the one whose thread id is the process id.
inline bool isMainThread() {
    thread_local const bool main = gettid() == getpid();
    return main;
}

[[noreturn]] inline void offMainThread(const char* what) {
    std::fprintf(stderr, "*** %s: main thread only, called from another thread\n", what);
    std::abort();
}

}  // namespace plat

#ifndef NDEBUG
#define MV_CHECK_MAIN_THREAD(what) (::plat::isMainThread() ? (void)0 : ::plat::offMainThread(what))
#else
#define MV_CHECK_MAIN_THREAD(what) ((void)0)
#endif
