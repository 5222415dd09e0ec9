/*
 * Judges the entries of a theme's icons folder by name alone and groups the usable ones by app.
 * classifyIconName splits a path into stem, extension and bundle identifier and gives it one kind;
 * iconApps runs it over the folder's direct entries and files each result under its app, by
 * variant or in a list of wrong-case names.
 */
#include <simcli/ThemeIcons.h>

#include <morvane/Shared.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace simcli::theme {

namespace {

// Characters a bundle identifier is made of.
bool isBundleIdentifierText(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        // The cast matters: isalnum is undefined for a negative char, which a UTF-8 name can hold.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
}

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Variant IconName::variant() const {
    const bool gif = lowerCase(extension) == "gif";
    return dark ? (gif ? Variant::DarkGif : Variant::DarkPng) : (gif ? Variant::PlainGif : Variant::PlainPng);
}

IconName classifyIconName(const Entry& entry) {
    IconName icon;
    icon.file = entry.path;
    icon.kind = entry.kind;
    icon.name = entry.path.substr(entry.path.rfind('/') + 1);
    const std::string& name = icon.name;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) icon.stem = name.substr(0, dot), icon.extension = name.substr(dot + 1);
    const std::string ext = lowerCase(icon.extension);
    const bool iconExtension = ext == "gif" || ext == "png";
    // Returns a copy of icon as filled so far, so the early returns below leave bundleId empty.
    auto as = [&](IconNameKind k) {
        icon.nameKind = k;
        return icon;
    };
    if (name[0] == '.') return as(IconNameKind::Hidden);
    // A folder named like an icon, such as "a.b.png", passes on and is judged as one.
    if (entry.kind == EntryKind::Folder && !iconExtension) return as(IconNameKind::Subfolder);
    if (dot == std::string::npos) return as(IconNameKind::NoExtension);
    if (!iconExtension) {
        static const std::set<std::string> kImages = {"jpg",  "jpeg", "heic", "heif", "webp",
                                                      "apng", "tif",  "tiff", "bmp",  "svg"};
        return as(kImages.count(ext) ? IconNameKind::ImageExtension : IconNameKind::OtherExtension);
    }
    // The dark suffix is "-dark" exactly; these are what authors write instead.
    const std::string stemLower = lowerCase(icon.stem);
    for (const std::string wrong : {"-dark", "_dark", ".dark", " dark"}) {
        // Compared in lower case, so "a.b-Dark" gives typo "-Dark" and bundleId "a.b", while the
        // exact suffix is let through.
        if (icon.stem.size() > wrong.size() && endsWith(stemLower, wrong) &&
            !endsWith(icon.stem, morvane::kDarkSuffix)) {
            icon.typo = icon.stem.substr(icon.stem.size() - wrong.size());
            icon.bundleId = icon.stem.substr(0, icon.stem.size() - wrong.size());
            return as(IconNameKind::DarkSuffixTypo);
        }
    }
    // A stem that is nothing but the suffix is not dark: it would leave an empty bundle
    // identifier.
    icon.dark =
        endsWith(icon.stem, morvane::kDarkSuffix) && icon.stem.size() > std::string(morvane::kDarkSuffix).size();
    icon.bundleId =
        icon.dark ? icon.stem.substr(0, icon.stem.size() - std::string(morvane::kDarkSuffix).size()) : icon.stem;
    if (!isBundleIdentifierText(icon.bundleId)) return as(IconNameKind::NotAnIdentifier);
    // "a.b.PNG" ends here as WrongCase, with its bundleId set.
    return as(icon.extension == ext ? IconNameKind::Icon : IconNameKind::WrongCase);
}

std::map<std::string, AppIcons> iconApps(const std::vector<Entry>& entries) {
    std::map<std::string, AppIcons> apps;
    const std::string prefix = std::string(kIconsFolder) + "/";
    for (const Entry& e : entries) {
        // Skips what lies outside the icons folder and anything deeper than its direct entries.
        if (e.path.rfind(prefix, 0) != 0 || e.path.find('/', prefix.size()) != std::string::npos) continue;
        if (e.kind != EntryKind::File && e.kind != EntryKind::Folder) continue;
        IconName icon = classifyIconName(e);
        if (icon.nameKind == IconNameKind::Icon) apps[icon.bundleId].files[icon.variant()] = icon;
        else if (icon.nameKind == IconNameKind::WrongCase) apps[icon.bundleId].wrongCase.push_back(icon);
    }
    return apps;
}

}  // namespace simcli::theme
