// Must not compile: kept strings are found by the text's address, so a text that
// is only known at run time is refused by the parameter's type. (Literals and
// constants compile: the engine passes them everywhere.)
#include <morvane/engine/KeptString.h>

NSString* keepRuntimeText(const char* text) { return morvane::engine::keptString(text); }
