// Every icon file under the home screen's image budget, as the device's home screen
// loads it: the home screen built with the theme in place, once in each appearance,
// the platform's loaders telling what each file took or why memory refused it
// (past what the budget gives one image, past what the icons before it left); a
// file the home screen does not show, loaded alone under an empty budget.
#include "lint/Checks.h"
#include "lint/Wording.h"

#include <plat/springboard/HomeScreen.h>

namespace simcli::theme::lint {

namespace {

const char* reasonName(plat::BudgetRefusal::Reason r) {
    switch (r) {
        case plat::BudgetRefusal::Reason::Header:
            return "header";
        case plat::BudgetRefusal::Reason::OneImage:
            return "one-image";
        case plat::BudgetRefusal::Reason::NoRoom:
            return "budget";
    }
    return "budget";
}

IconMemory recordOf(const IconName& icon, const std::string& where, const plat::ui::ImageLoad& load) {
    IconMemory m{icon.file, icon.bundleId, where, load.loaded, "", load.bytes, 0};
    if (!load.loaded && load.refusal) {
        m.reason = reasonName(load.refusal->reason);
        m.limit = load.refusal->available;
    }
    return m;
}

}  // namespace

void checkImageBudget(Context& c) {
    c.report.budgetBytes = plat::image_policy::kHomeScreenBudgetBytes;
    c.report.usedLight = c.run.light.used;
    c.report.usedDark = c.run.dark ? c.run.dark->used : 0;
    c.report.darkAppearance = c.run.dark.has_value();
    const std::string budget = megabytes(plat::image_policy::kHomeScreenBudgetBytes);
    for (auto& [bundleId, icons] : c.apps) {
        for (auto& [variant, icon] : icons.files) {
            if (icon.kind != EntryKind::File) continue;
            const std::string path = c.devicePath(icon.file);
            std::vector<std::pair<IconMemory, plat::ui::ImageLoad>> records;
            for (const auto& [where, run] : {std::pair<const char*, const AppearanceRun*>{"light", &c.run.light},
                                             {"dark", c.run.dark ? &*c.run.dark : nullptr}})
                if (run)
                    if (auto it = run->loads.find(path); it != run->loads.end())
                        records.push_back({recordOf(icon, where, it->second), it->second});
            if (records.empty()) {
                // The GIF check took each GIF's header as the loader takes it already.
                auto gif = c.aloneGifs.find(icon.file);
                auto alone = gif != c.aloneGifs.end() ? std::optional(gif->second) : loadAlone(path);
                if (alone) records.push_back({recordOf(icon, "alone", *alone), *alone});
            }
            std::vector<std::string> noRoomIn;
            const IconMemory* noRoom = nullptr;
            bool past = false;
            for (const auto& [m, load] : records) {
                c.report.icons.push_back(m);
                const std::string size = std::to_string(load.width) + "x" + std::to_string(load.height);
                if (m.reason == "budget") {
                    noRoomIn.push_back(m.where), noRoom = &m;
                } else if ((m.reason == "one-image" || (m.reason == "header" && icon.extension != "gif")) && !past) {
                    // Said once: no appearance changes what one image may take. A
                    // GIF past the decoder's limit is told by the GIF check already.
                    past = true;
                    c.add(Level::Error, "image-budget", m.file,
                          size + " would take " + megabytes(m.bytes) + ", over the " + megabytes(m.limit) +
                              (m.reason == "header" ? " the decoder takes"
                                                    : " the home screen's " + budget + " image budget gives one image"),
                          "it never loads: " + c.ownIcon(bundleId));
                }
            }
            if (!noRoom) continue;
            const std::string inWhich = noRoomIn.size() == 2     ? " in both appearances"
                                        : noRoomIn[0] == "alone" ? ""
                                                                 : " in the " + noRoomIn[0] + " appearance";
            c.add(Level::Error, "image-budget", icon.file,
                  "fits alone, but takes " + megabytes(noRoom->bytes) + " where the home screen's " + budget +
                      " image budget has " + megabytes(noRoom->limit) + " left" + inWhich +
                      ", once the wallpaper and the icons before it in the home screen's order took theirs",
                  "it does not load: " + c.ownIcon(bundleId) + inWhich);
        }
    }
}

}  // namespace simcli::theme::lint
