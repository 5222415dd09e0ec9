// Method hooking on the platform's object runtime.
#pragma once

#include <objc/runtime.h>

extern "C" {

// Makes `replacement` the implementation of `sel` on `cls` (a metaclass for class
// methods) and stores in `*result`, before the hook can run, what the replacement
// should call to reach the previous behaviour:
//  - `cls` defines `sel` itself: its old implementation;
//  - `cls` inherits it: a stub that looks the superclass's implementation up on every
//    call, so hooks later installed on the superclass are still reached. The
//    superclass is left untouched.
// When nothing in the class chain answers `sel`, nothing is hooked and `*result`
// becomes nullptr; the same holds for a null argument and for an inherited method
// whose type encoding has no libffi form (unions, bitfields, incomplete structs),
// which is reported on stderr. `result` may be null.
//
// A replacement that already is the implementation `cls` answers `sel` with (its
// own or inherited, as after the same hook was installed before) is refused, with
// a line on stderr: it would become its own previous implementation. Nothing
// changes then, and `*result` is left as it is, so a caller that installs the same
// hook twice into one slot keeps the previous implementation it had.
//
// The replacement calls through `*result` with its own signature:
// objc::call<R>(orig, self, _cmd, args...). Installation is serialised; the
// forwarders live for the rest of the process.
void MSHookMessageEx(Class cls, SEL sel, IMP replacement, IMP* result);
}
