#pragma once

#include <Foundation/NSString.h>

Class NSClassFromString(const NSString* name);
NSStringRef NSStringFromClass(Class cls);
NSStringRef NSStringFromSelector(SEL sel);

namespace ns {
// Writes one line to the platform log (NSLog's end).
void logLine(const std::string& line);
}  // namespace ns

// One line per call, formatted as stringWithFormat: formats.
template <class... A>
void NSLog(const char* format, A&&... args) {
    ns::logLine(ns::formatString(format, {ns::FormatArg(args)...}));
}
