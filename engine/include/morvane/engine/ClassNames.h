// The names of the engine's subclasses, under which they are registered and found.
#pragma once

namespace morvane::engine {

inline constexpr const char* kMorvaneIconViewName = "SBMorvaneIconImageView";
inline constexpr const char* kMorvaneCalendarIconViewName = "SBMorvaneCalendarIconImageView";
inline constexpr const char* kMorvaneClockIconViewName = "SBMorvaneClockIconImageView";
inline constexpr const char* kMorvaneApplicationIconName = "SBMorvaneApplicationIcon";
inline constexpr const char* kMorvaneCalendarApplicationIconName = "SBMorvaneCalendarApplicationIcon";
inline constexpr const char* kMorvaneClockApplicationIconName = "SBMorvaneClockApplicationIcon";

}  // namespace morvane::engine
