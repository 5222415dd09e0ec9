// Running a command line through "/bin/sh", as the root page's "Respring" does.
// Exported under these plain names for whoever loads the bundle.
#pragma once

#include <cstdint>

extern "C" {

// Spawns "/bin/sh -c LINE" with this process's environment and waits for it.
// The answer is the spawn's error number when the shell cannot be started, else
// the child's wait status as the platform encodes it (exit code 2 is 512); 0 when
// the wait itself fails, which prints "waitpid: ..." on standard error.
__attribute__((visibility("default"))) int32_t run_cmd(const char* commandLine);

// run_cmd's answer, sign-extended.
__attribute__((visibility("default"))) int64_t system_nd(const char* commandLine);
}
