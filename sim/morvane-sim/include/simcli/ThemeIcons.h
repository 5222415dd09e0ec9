// What the names in a theme's Icons folder mean to the engine's lookup, which
// builds "<bundle identifier><suffix>.<extension>" by plain joining: which app
// and variant a name stands for, and what keeps a name from ever being asked for.
#pragma once

#include <simcli/ThemeFolder.h>

#include <map>
#include <string>
#include <vector>

namespace simcli::theme {

inline constexpr const char* kIconsFolder = "Icons";

enum class Variant { PlainGif, PlainPng, DarkGif, DarkPng };

enum class IconNameKind {
    Icon,             // "<id>.gif", "<id>-dark.png", ...: asked for by the lookup of <id>
    WrongCase,        // "<id>.GIF": the extension is not in lower case
    Hidden,           // ".DS_Store"
    NoExtension,      // "README"
    ImageExtension,   // "<id>.jpg": a picture in a format the lookup never asks for
    OtherExtension,   // "notes.txt"
    DarkSuffixTypo,   // "<id>-Dark.gif", "<id>_dark.gif"
    NotAnIdentifier,  // "my icon.gif": no bundle identifier is written so
    Subfolder,        // a folder without an icon's name; what is in it is never looked up
};

struct IconName {
    IconNameKind nameKind = IconNameKind::Icon;
    std::string file;  // "Icons/<name>"
    std::string name, stem, extension;
    bool dark = false;
    std::string bundleId;  // the app the name stands for (Icon, WrongCase, DarkSuffixTypo)
    std::string typo;      // the suffix written in place of "-dark"
    EntryKind kind = EntryKind::File;
    Variant variant() const;
};

// An entry directly inside Icons (a file, or a folder: an entry of an icon's name
// is one to the lookup, which only asks whether it exists).
IconName classifyIconName(const Entry& entry);

struct AppIcons {
    std::map<Variant, IconName> files;
    std::vector<IconName> wrongCase;
};

// The apps the theme's Icons folder names, by bundle identifier.
std::map<std::string, AppIcons> iconApps(const std::vector<Entry>& entries);

std::string lowerCase(std::string s);

}  // namespace simcli::theme
