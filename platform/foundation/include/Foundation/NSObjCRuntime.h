#pragma once

#include <Foundation/NSString.h>

#include <cstdarg>

Class NSClassFromString(const NSString* name);
NSStringRef NSStringFromClass(Class cls);
NSStringRef NSStringFromSelector(SEL sel);

namespace ns {
// Writes one line to the platform log (the device's log and standard error).
void logLine(const std::string& line);
// Lines logged by this process since start (for tests).
std::vector<std::string> loggedLines();
// The name this process logs under ("SpringBoard", "Preferences", ...).
void setProcessName(const std::string& name);
const std::string& processName();
}  // namespace ns

// One line per call, formatted as stringWithFormat: formats.
template <class... A>
void NSLog(const char* format, A&&... args) {
    ns::logLine(ns::formatString(format, {ns::FormatArg(args)...}));
}
