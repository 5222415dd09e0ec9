// The settings file as the settings pages use it. Every writer follows one
// procedure: read the file (or start empty), change the dictionary in memory,
// write it whole, post the change notice. Nothing is cached between operations.
#pragma once

#include <Foundation/Foundation.h>

#include <functional>

namespace morvane::prefs {

enum class WriteMode { Atomic, InPlace };

// The settings dictionary, or nothing when the file is missing or unusable.
NSDictionaryRef readSettings();
// The same as a mutable deep copy, or an empty dictionary: where writers start.
NSMutableDictionaryRef readSettingsForUpdate();
// Writes the whole dictionary; a failure is not reported to the user.
bool writeSettings(const NSDictionary* settings, WriteMode mode);
// "com.quellix.morvane.prefsChanged" on the Darwin centre, after every write.
void postChangeNotice();
// The update procedure, exclusive across processes from its read to its write
// (a coordinated write of the settings file). The notice is posted whether the
// write succeeded or not.
void updateSettings(const std::function<void(NSMutableDictionary*)>& change, WriteMode mode = WriteMode::Atomic);
// The same for a change that may find, in the settings as they are now, nothing to
// do: it answers whether it changed the dictionary, and when it did not, nothing
// is written and no notice posted. Answers whether it wrote (or tried to).
bool updateSettingsIfChanged(const std::function<bool(NSMutableDictionary*)>& change,
                             WriteMode mode = WriteMode::Atomic);

}  // namespace morvane::prefs
