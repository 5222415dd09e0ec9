#include <morvane/prefs/PageClasses.h>

namespace morvane::prefs {

void registerPageClasses() {
    (void)MorvaneTableViewCell::class_();
    (void)MorvaneBannerCell::class_();
    (void)MorvaneIconListController::class_();
    (void)MorvaneThemeListController::class_();
    (void)MorvaneListController::class_();
}

}  // namespace morvane::prefs
