/*
 * Holds the one image memory budget of the process and reports how image loads went. A loader
 * hands its outcome to reportImageLoad, which logs a refusal in the words of describeRefusal and
 * then passes the load to the observer, if one is set. The observer and the set of refused paths
 * share one mutex. Both the budget and this state are made on first use and never deleted, so they
 * outlast static destruction.
 */
#include <UIKit/UIApplication.h>
#include <plat/ui/ImageBudget.h>

#include <cstdio>
#include <mutex>
#include <set>

namespace plat::ui {

MemoryBudget& imageBudget() {
    static auto* budget = new MemoryBudget();
    return *budget;
}

namespace {

struct LoadReports {
    std::mutex m;
    std::function<void(const ImageLoad&)> observer;
    std::set<std::string> refusedOnce;  // files whose refusal the log has said
};
LoadReports& reports() {
    static auto* r = new LoadReports;
    return *r;
}

// A megabyte here is 1 << 20 bytes, so 1572864 bytes read "1.5 MB".
std::string megabytes(size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

}  // namespace

std::string describeRefusal(const BudgetRefusal& r, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    switch (r.reason) {
        case BudgetRefusal::Reason::Header:
            return "its header declares " + size + ", a canvas of " + megabytes(r.bytes) + ", beyond the " +
                   megabytes(r.available) + " the decoder takes";
        case BudgetRefusal::Reason::OneImage:
            return size + ": it would take " + megabytes(r.bytes) + ", over the " + megabytes(r.available) +
                   " the image budget gives one image";
        case BudgetRefusal::Reason::NoRoom:
            return size + ": it would take " + megabytes(r.bytes) + ", and the image budget has " +
                   megabytes(r.available) + " left";
    }
    return "";
}

void reportImageLoad(const ImageLoad& load) {
    auto& r = reports();
    std::function<void(const ImageLoad&)> observer;
    bool first = false;
    {
        std::lock_guard g(r.m);
        observer = r.observer;
        // insert().second is true only for a path new to the set, so a file refused again and
        // again is logged once. A failure without a refusal is neither recorded nor logged.
        if (!load.loaded && load.refusal) first = r.refusedOnce.insert(load.path).second;
    }
    if (first)
        NSLog("%s: %s not loaded: %s", load.loader, load.path.c_str(),
              describeRefusal(*load.refusal, load.width, load.height).c_str());
    // Runs on a copy after the lock is gone, so an observer may replace itself or report another
    // load without deadlocking on the mutex.
    if (observer) observer(load);
}

void setImageLoadObserver(std::function<void(const ImageLoad&)> observer) {
    auto& r = reports();
    std::lock_guard g(r.m);
    r.observer = std::move(observer);
}

// Delivery is synchronous: the local centre's observers have run when this returns.
void postMemoryWarning() {
    CFNotificationCenterPostNotification(CFNotificationCenterGetLocalCenter(),
                                         UIApplicationDidReceiveMemoryWarningNotification, nullptr, nullptr, true);
}

}  // namespace plat::ui
