// MorvanePrefs, the settings bundle's executable. The Settings app opens it with
// dlopen and then asks for its principal class by name, so every class is in the
// runtime's table before dlopen returns.
#include <morvane/prefs/PageClasses.h>

__attribute__((constructor)) static void MorvanePrefsLoaded() { morvane::prefs::registerPageClasses(); }
