// The home screen's icon state, as text for a person and as JSON for tools.
#pragma once

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <plat/springboard/HomeScreen.h>
#include <nlohmann/json.hpp>

#include <string>

namespace simhost {

struct ReportContext {
    std::string systemVersion;
    double time = 0;  // seconds of the home screen's clock since start
    std::string date;
    double refreshRate = 60;
    std::vector<std::string> injected;  // libraries the loader opened
};

nlohmann::json reportJson(const sb::HomeScreen& home, const ReportContext& ctx);
std::string reportText(const sb::HomeScreen& home, const ReportContext& ctx);

nlohmann::json iconJson(const sb::IconEntry& entry);
nlohmann::json objectJson(id obj, int depth);
nlohmann::json layerJson(CALayer* layer);
nlohmann::json textLayerJson(CATextLayer* layer);
nlohmann::json animatedViewJson(FLAnimatedImageView* view);

}  // namespace simhost
