/*
 * Keeps the bundle identifiers and display names of a device's apps, and finds the app a mistyped
 * name most likely meant. The table is filled from the shared application controller: installed()
 * makes it load the apps first, while loaded() takes what it already holds. Lookups then work on
 * that copy.
 */
#include <simcli/DeviceApps.h>

#include <simcli/ThemeIcons.h>

#include <SpringBoard/SpringBoard.h>

#include <algorithm>
#include <vector>

namespace simcli::theme {

namespace {

std::string withoutSpaces(std::string s) {
    std::erase(s, ' ');
    return s;
}

}  // namespace

DeviceApps DeviceApps::installed() {
    SBApplicationController::sharedInstance()->loadInstalledApplications();
    return loaded();
}

DeviceApps DeviceApps::loaded() {
    DeviceApps apps;
    auto* controller = SBApplicationController::sharedInstance();
    for (auto& a : *controller->applications()) {
        auto* app = static_cast<SBApplication*>(static_cast<objc_object*>(a.get()));
        if (!app->bundleIdentifier()) continue;
        // An app without a display name is still stored, with an empty one, so it counts as
        // installed and name() falls back to its identifier.
        apps.names_.emplace(app->bundleIdentifier()->str(), app->displayName() ? app->displayName()->str() : "");
    }
    return apps;
}

std::string DeviceApps::name(const std::string& bundleId) const {
    auto it = names_.find(bundleId);
    return it != names_.end() && !it->second.empty() ? it->second : bundleId;
}

std::string DeviceApps::described(const std::string& bundleId) const {
    return has(bundleId) && name(bundleId) != bundleId ? name(bundleId) + " (" + bundleId + ")" : bundleId;
}

// Returns an empty string when written is already an identifier, or when nothing is close enough.
// The passes run from strict to loose, and the first match wins.
std::string DeviceApps::nearest(const std::string& written) const {
    if (has(written) || written.empty()) return {};
    const std::string w = lowerCase(written);
    // An identifier in another case; an app's name; an identifier's last part.
    for (auto& [id, name] : names_)
        if (lowerCase(id) == w) return id;
    for (auto& [id, name] : names_)
        if (!name.empty() &&
            (lowerCase(name) == w || lowerCase(withoutSpaces(name)) == lowerCase(withoutSpaces(written))))
            return id;
    // Without a dot, rfind gives npos, and adding 1 wraps to 0, so the whole identifier is
    // compared.
    for (auto& [id, name] : names_)
        if (lowerCase(id.substr(id.rfind('.') + 1)) == w) return id;
    // A letter or two off: the closest, the first in order on a tie.
    const size_t most = std::max<size_t>(2, w.size() / 10);
    std::string best;
    size_t bestDistance = most + 1;
    for (auto& [id, name] : names_) {
        const size_t apart = id.size() > w.size() ? id.size() - w.size() : w.size() - id.size();
        if (apart >= bestDistance) continue;  // as many edits at the least
        // The strict comparison keeps the earlier app on a tie.
        if (size_t d = editDistance(lowerCase(id), w); d < bestDistance) best = id, bestDistance = d;
    }
    return best;
}

// d[i][j] is the fewest edits that turn the first i bytes of a into the first j of b.
size_t editDistance(const std::string& a, const std::string& b) {
    // Two letters swapped count as one edit, the commonest slip of the hand.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // "camrea" is thus 1 away from "camera", not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace simcli::theme
