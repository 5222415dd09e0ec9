// `morvane-sim create|erase|delete|settings|boot|shutdown|respring|list|log|applist|ui`:
// a device's life, as simctl users know it, and the commands that reach a running one.
#pragma once

#include <simcli/Device.h>
#include <simcli/SettingsApp.h>

#include <CLI/CLI.hpp>

#include <string>

namespace simcli {

struct DeviceCommands {
    CLI::App *create = nullptr, *erase = nullptr, *remove = nullptr, *settings = nullptr, *boot = nullptr,
             *shutdown = nullptr, *respring = nullptr, *list = nullptr, *log = nullptr, *applist = nullptr,
             *ui = nullptr;

    std::string device;
    CreateOptions createOptions;
    std::string createFolder;
    bool shutdownFirst = false;  // delete --shutdown
    bool all = false;            // shutdown --all
    bool json = false;
    bool follow = false;
    std::string locale, zone, date;
    double refresh = 0;
    UiOptions uiOptions;
    long uiSection = -1, uiRow = -1;
};

void addDeviceCommands(CLI::App& app, DeviceCommands& commands);
// The exit status of the command given, or -1 when it is none of these.
int runDeviceCommand(DeviceCommands& commands);

}  // namespace simcli
