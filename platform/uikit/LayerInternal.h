// Between the layer classes and their render bridge (layers.cpp); not installed.
#pragma once

class CAShapeLayer;
namespace plat::render {
struct Node;
}

namespace plat::ui::detail {
void fillShape(const CAShapeLayer* layer, plat::render::Node& node);
}
