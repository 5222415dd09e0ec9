#include <UIKit/UIApplication.h>
#include <plat/ui/ImageBudget.h>

namespace plat::ui {

MemoryBudget& imageBudget() {
    static auto* budget = new MemoryBudget();
    return *budget;
}

void postMemoryWarning() {
    CFNotificationCenterPostNotification(CFNotificationCenterGetLocalCenter(),
                                         UIApplicationDidReceiveMemoryWarningNotification, nullptr, nullptr, true);
}

}  // namespace plat::ui
