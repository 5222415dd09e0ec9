// morvane-applist: a sandboxed task of a running device that asks the home screen
// for the app list exactly as the Settings app does (the settings bundle's own
// client procedure) and hands the result to the tool that started it.
//   morvane-applist --device DEVICE --out FILE
// FILE gets the list as a JSON object (bundle identifier to display name); exit 0.
// With no list nothing is written and the exit status is 3.
#include <Foundation/Foundation.h>
#include <morvane/prefs/AppListClient.h>
#include <plat/sim/Environment.h>
#include <simdevice/DeviceHost.h>
#include <simout/JsonText.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::string device, out;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--device") == 0) device = argv[i + 1];
        else if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
    }
    if (device.empty() || out.empty()) {
        std::fprintf(stderr, "usage: morvane-applist --device DEVICE --out FILE (a task of a running device)\n");
        return 2;
    }
    plat::sim::Environment env;
    env.deviceRoot = device;
    env.processName = "morvane-applist";
    if (auto r = plat::sim::configure(env); !r) {
        std::fprintf(stderr, "morvane-applist: %s\n", r.error().c_str());
        return 2;
    }
    if (auto r = simdevice::attachFromLaunchd(); !r) {
        std::fprintf(stderr, "morvane-applist: %s\n", r.error().c_str());
        return 2;
    }
    void* pool = objc_autoreleasePoolPush();
    NSDictionaryRef list = morvane::prefs::requestAppList();
    if (!list) return 3;
    nlohmann::json apps = nlohmann::json::object();
    for (auto& [key, value] : list->entries()) apps[ns::describe(key.get())] = ns::describe(value.get());
    objc_autoreleasePoolPop(pool);
    // Whole or not at all: the tool reads the file once this task has ended.
    std::string tmp = out + ".part";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << simout::jsonText(apps);
        if (!f.flush()) return 4;
    }
    return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 4;
}
